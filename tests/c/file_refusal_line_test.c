/* What a host sees on standard error when the library refuses a
 * database's files: an open refused for damage (a flipped bit in a
 * catalogue log) prints one line naming the directory, the log and the
 * byte, and so does one refused for a damaged Checkpoint of wal.log; a
 * table whose log is damaged opens lazily, answers -3 to every
 * call, and prints its one line at the first; a refusal that is no damage
 * (a directory open already or under a file, a table name whose files
 * another name owns, a log that cannot be opened) prints nothing, and
 * neither does an open or a call that succeeds.
 *
 * Usage: c_file_refusal_line_test /path/to/libvyk.so */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

static char root[] = "/tmp/vyk-c-refusal-XXXXXX";
static char db_path[256];
static char stderr_path[256];

/* A table whose name holds a line feed, which its line must not pass on. */
static const char kTable[] = "damaged\nname";

/* ---- standard error, captured around the calls under test --------------- */

static int saved_stderr = -1;
static char captured[16384];

static void capture_stderr(void) {
    fflush(stderr);
    saved_stderr = dup(STDERR_FILENO);
    int fd = open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

/* Restores standard error and answers what was written to it meanwhile. */
static const char *captured_stderr(void) {
    fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    captured[0] = '\0';
    FILE *f = fopen(stderr_path, "r");
    if (f == NULL) return captured;
    size_t n = fread(captured, 1, sizeof captured - 1, f);
    captured[n] = '\0';
    fclose(f);
    return captured;
}

static int line_count(const char *text) {
    int n = 0;
    for (; *text; ++text) n += *text == '\n';
    return n;
}

/* ---- files ---------------------------------------------------------------- */

static void path_in_db(char *out, size_t size, const char *name) { snprintf(out, size, "%s/%s", db_path, name); }

/* Flips one bit of the byte at `offset` of the file at `path`. */
static int flip_bit(const char *path, long offset) {
    FILE *f = fopen(path, "r+b");
    if (f == NULL) return 0;
    int ok = fseek(f, offset, SEEK_SET) == 0;
    int byte = ok ? fgetc(f) : EOF;
    ok = byte != EOF && fseek(f, offset, SEEK_SET) == 0 && fputc(byte ^ 1, f) != EOF;
    return fclose(f) == 0 && ok;
}

/* 30 rows of kTable and of "a/b", each log record 24 bytes (a 3-byte key,
 * an 8-byte value), and three SQL tables, flushed three times: every record
 * synced. */
static void fill(void) {
    DatabaseHandle *db = FN(vyk_open)(db_path);
    CHECK(db != NULL);
    if (db == NULL) return;
    for (int i = 0; i < 30; ++i) {
        char key[8], value[16];
        snprintf(key, sizeof key, "k%02d", i);
        snprintf(value, sizeof value, "value-%02d", i);
        CHECK(FN(vyk_insert)(db, kTable, (const uint8_t *)key, 3, (const uint8_t *)value, 8) == 0);
        CHECK(FN(vyk_insert)(db, "a/b", (const uint8_t *)key, 3, (const uint8_t *)value, 8) == 0);
        if (i % 10 == 9) {
            char sql[64];
            size_t rows = 0;
            snprintf(sql, sizeof sql, "CREATE TABLE s%d (id INT)", i);
            CHECK(FN(vyk_execute_sql)(db, sql, &rows) == 0);
            CHECK(FN(vyk_flush)(db) == 0);
        }
    }
    FN(vyk_close)(db);
}

/* The key length of the 16th record of the table's log, one bit off: the
 * table's store refuses to open, the database does not (the table is read
 * only when first used). */
static void check_a_damaged_table(void) {
    char log[512];
    path_in_db(log, sizeof log, "wos/damaged\nname.wal");
    CHECK(flip_bit(log, 15 * 24));

    capture_stderr();
    DatabaseHandle *db = FN(vyk_open)(db_path);
    const char *opened = captured_stderr();
    CHECK(db != NULL);
    CHECK(opened[0] == '\0');
    if (db == NULL) return;

    const uint8_t key[] = "k00";
    uint8_t *value = NULL;
    size_t len = 0;
    size_t count = 0;
    capture_stderr();
    const int32_t first_get = FN(vyk_get)(db, kTable, key, 3, &value, &len);
    const char *first = captured_stderr();
    CHECK(first_get == -3);
    CHECK(line_count(first) == 1);
    const char prefix[] = "vyk: cannot open table 'damaged\\nname' (";
    CHECK(strncmp(first, prefix, strlen(prefix)) == 0);
    CHECK(strstr(first, "damaged\\nname.wal is damaged at byte 360") != NULL);
    if (line_count(first) != 1) fprintf(stderr, "stderr of the first call:\n%s", first);

    /* The same refusal again prints nothing; another table's calls print
     * nothing either. */
    capture_stderr();
    const int32_t second_get = FN(vyk_get)(db, kTable, key, 3, &value, &len);
    const int32_t counted = FN(vyk_count)(db, kTable, &count);
    const int32_t other = FN(vyk_insert)(db, "other", key, 3, key, 3);
    const int32_t flushed = FN(vyk_flush)(db);
    const char *later = captured_stderr();
    CHECK(second_get == -3 && counted == -3);
    CHECK(other == 0 && flushed == 0);
    CHECK(later[0] == '\0');
    FN(vyk_close)(db);

    CHECK(flip_bit(log, 15 * 24));
    db = FN(vyk_open)(db_path);
    CHECK(db != NULL);
    if (db == NULL) return;
    CHECK(FN(vyk_get)(db, kTable, key, 3, &value, &len) == 0 && len == 8 && memcmp(value, "value-00", 8) == 0);
    if (value != NULL) FN(vyk_free_value)(value, len);
    FN(vyk_close)(db);
}

/* Damage that refuses the database's open: every open is refused, each
 * with its one line naming the directory, the file and the byte; the same
 * files mended open again, saying nothing. The key length of the first
 * schema record, one bit off; one bit of the sequence of the Checkpoint
 * that begins wal.log, which was synced (nothing is cut). */
static void check_damaged_opens(void) {
    static const struct {
        const char *file;
        long offset;
        const char *said;
    } cases[] = {
        {"wos/__meta___schemas.wal", 0, "__meta___schemas.wal is damaged at byte 0"},
        {"wal.log", 8, "wal.log: the Checkpoint at byte 0"},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        char file[512];
        path_in_db(file, sizeof file, cases[c].file);
        CHECK(flip_bit(file, cases[c].offset));
        for (int attempt = 0; attempt < 2; ++attempt) {
            capture_stderr();
            DatabaseHandle *db = FN(vyk_open)(db_path);
            const char *refused = captured_stderr();
            CHECK(db == NULL);
            CHECK(line_count(refused) == 1);
            char expected[600];
            snprintf(expected, sizeof expected, "vyk: cannot open database %s: ", db_path);
            CHECK(strncmp(refused, expected, strlen(expected)) == 0);
            CHECK(strstr(refused, cases[c].said) != NULL);
            if (line_count(refused) != 1) fprintf(stderr, "stderr of a refused open:\n%s", refused);
            if (db != NULL) FN(vyk_close)(db);
        }
        CHECK(flip_bit(file, cases[c].offset));
        capture_stderr();
        DatabaseHandle *db = FN(vyk_open)(db_path);
        const char *opened = captured_stderr();
        CHECK(db != NULL);
        CHECK(opened[0] == '\0');
        if (db != NULL) FN(vyk_close)(db);
    }
}

/* Refusals that are no damage print nothing: of the directory (open
 * already; a path under a file), of a table's name ("a:b", whose files
 * "a/b" owns) and of the system (a directory where a table's log belongs). */
static void check_other_refusals_print_nothing(void) {
    DatabaseHandle *db = FN(vyk_open)(db_path);
    CHECK(db != NULL);
    if (db == NULL) return;
    char plain_file[512], directory[512];
    path_in_db(plain_file, sizeof plain_file, "wal.log");
    path_in_db(directory, sizeof directory, "wos/u.wal");
    CHECK(mkdir(directory, 0700) == 0);
    const uint8_t key[] = "k";
    uint8_t *value = NULL;
    size_t len = 0;
    capture_stderr();
    DatabaseHandle *second = FN(vyk_open)(db_path);
    DatabaseHandle *under_a_file = FN(vyk_open)(plain_file);
    const int32_t another_tables_files = FN(vyk_get)(db, "a:b", key, 1, &value, &len);
    const int32_t no_log = FN(vyk_get)(db, "u", key, 1, &value, &len);
    const char *refused = captured_stderr();
    CHECK(second == NULL && under_a_file == NULL);
    CHECK(another_tables_files == -3 && no_log == -3);
    CHECK(refused[0] == '\0');
    FN(vyk_close)(db);
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    if (lib_path == NULL) return 2;
    if (mkdtemp(root) == NULL) return 1;
    snprintf(db_path, sizeof db_path, "%s/db", root);
    snprintf(stderr_path, sizeof stderr_path, "%s/stderr", root);
    lib = load(lib_path);
    if (lib == NULL) return 1;
    fill();
    check_a_damaged_table();
    check_damaged_opens();
    check_other_refusals_print_nothing();
    dlclose(lib);
    remove_tree(root);
    return finish_checks();
}
