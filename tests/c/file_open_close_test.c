/* Opens and closes file-based databases through the C interface, as a host
 * would: every bad path and a second open of an open directory give NULL; a
 * database whose threads cannot start gives NULL and leaves the directory
 * free to open; the threads a large flush starts end with the last database;
 * a child forked after it was closed, or while a database is open, uses a
 * database of its own, and keeps none of its parent's open; and 200 opens and closes leave no thread behind and
 * the process's descriptor count where it was.
 *
 * Usage: c_file_open_close_test /path/to/libvyk.so */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

static char root[] = "/tmp/vyk-c-file-XXXXXX";

static void path_in_root(char *out, size_t size, const char *name) { snprintf(out, size, "%s/%s", root, name); }

/* In a child whose threads get a 1 TiB stack, which the system refuses. Exit
 * 0: NULL as expected; 3: a handle came back; 77: the system granted the
 * stacks after all. */
static void check_thread_start_failure(const char *lib_path, const char *db_path) {
    pid_t child = fork();
    if (child == 0) {
        setenv("VYK_THREAD_STACK_SIZE", "1099511627776", 1);
        void *handle = load(lib_path);
        if (handle == NULL) _exit(2);
        DatabaseHandle *(*open)(const char *) = (DatabaseHandle * (*)(const char *)) dlsym(handle, "vyk_open");
        _exit(open(db_path) == NULL ? 0 : 77);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77));
    /* The failed open left nothing holding the directory. */
    DatabaseHandle *db = FN(vyk_open)(db_path);
    CHECK(db != NULL);
    FN(vyk_close)(db);
}

static void check_bad_paths(void) {
    char file_path[256];
    path_in_root(file_path, sizeof file_path, "plain-file");
    FILE *f = fopen(file_path, "w");
    CHECK(f != NULL);
    if (f) fclose(f);
    CHECK(FN(vyk_open)(file_path) == NULL);
    CHECK(FN(vyk_open)("/proc/vyk-no-such-dir/db") == NULL);
    CHECK(FN(vyk_open)(NULL) == NULL);
    CHECK(FN(vyk_open)("\xff") == NULL);
}

static void check_second_open(const char *db_path) {
    DatabaseHandle *first = FN(vyk_open)(db_path);
    CHECK(first != NULL);
    CHECK(FN(vyk_open)(db_path) == NULL);
    const uint8_t key[] = "k", value[] = "v";
    CHECK(FN(vyk_insert)(first, "t", key, 1, value, 1) == 0);
    FN(vyk_close)(first);

    DatabaseHandle *again = FN(vyk_open)(db_path);
    CHECK(again != NULL);
    uint8_t *out = NULL;
    size_t len = 0;
    CHECK(FN(vyk_get)(again, "t", key, 1, &out, &len) == 0 && len == 1 && out[0] == 'v');
    FN(vyk_free_value)(out, len);
    FN(vyk_close)(again);
}

/* Two tables of some thousand rows each, below the flush threshold
 * together, so that the one flush drains them side by side on the
 * library's shared flush threads; then one row read back. 0 when every
 * call answered as it should. */
static int fill_flush_and_read(DatabaseHandle *db) {
    enum { kRows = 4000 };
    static char key_text[kRows][8];
    static const uint8_t *keys[kRows];
    static size_t lens[kRows];
    for (int i = 0; i < kRows; ++i) {
        lens[i] = (size_t)snprintf(key_text[i], sizeof key_text[i], "%d", i);
        keys[i] = (const uint8_t *)key_text[i];
    }
    if (FN(vyk_insert_batch)(db, "a", keys, lens, keys, lens, kRows) != 0) return 1;
    if (FN(vyk_insert_batch)(db, "b", keys, lens, keys, lens, kRows) != 0) return 2;
    if (FN(vyk_flush)(db) != 0) return 3;
    uint8_t *out = NULL;
    size_t len = 0;
    if (FN(vyk_get)(db, "b", keys[kRows - 1], lens[kRows - 1], &out, &len) != 0) return 4;
    const int same = len == lens[kRows - 1] && memcmp(out, keys[kRows - 1], len) == 0;
    FN(vyk_free_value)(out, len);
    return same ? 0 : 5;
}

/* The threads of this process whose name begins with `prefix`. */
static int threads_named(const char *prefix) {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == NULL) return -1;
    int n = 0;
    struct dirent *task;
    while ((task = readdir(tasks)) != NULL) {
        if (task->d_name[0] == '.') continue;
        char comm_path[300], name[32] = "";
        snprintf(comm_path, sizeof comm_path, "/proc/self/task/%s/comm", task->d_name);
        FILE *comm = fopen(comm_path, "r");
        if (comm == NULL) continue;
        if (fgets(name, sizeof name, comm) != NULL && strncmp(name, prefix, strlen(prefix)) == 0) ++n;
        fclose(comm);
    }
    closedir(tasks);
    return n;
}

/* The threads running once a first database has come and gone: whatever a
 * sanitizer's runtime starts beside the process's first threads is among
 * them. Every later check asks that the threads a database started end
 * with it, which is that no thread outside this set is left. */
static ThreadIds baseline;

/* Forks a child that fills, flushes and closes a database of its own,
 * `name` in the root, and exits; the alarm ends one that hangs instead. 1
 * when the child exited with 0. */
static int child_uses_a_database_of_its_own(const char *name) {
    char path[256];
    path_in_root(path, sizeof path, name);
    pid_t child = fork();
    if (child == 0) {
        alarm(120);
        DatabaseHandle *own = FN(vyk_open)(path);
        if (own == NULL) _exit(10);
        const int failed = fill_flush_and_read(own);
        FN(vyk_close)(own);
        _exit(failed);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    fprintf(stderr, "forked child: status %d\n", status);
    return 0;
}

/* Opens the database `name` in the root, then fills and flushes it, which
 * starts the library's shared flush threads. NULL when the open failed. */
static DatabaseHandle *open_with_flush_threads(const char *name) {
    char path[256];
    path_in_root(path, sizeof path, name);
    DatabaseHandle *db = FN(vyk_open)(path);
    CHECK(db != NULL);
    if (db == NULL) return NULL;
    CHECK(fill_flush_and_read(db) == 0);
    CHECK(threads_named("vyk-flush-") > 0);
    return db;
}

static void check_shared_threads_end_with_the_last_database(void) {
    DatabaseHandle *db = open_with_flush_threads("large");
    if (db == NULL) return;
    FN(vyk_close)(db);
    const int left = wait_for_threads_started_since(&baseline);
    if (left != 0) fprintf(stderr, "%d threads outlived the last database\n", left);
    CHECK(left == 0);
    CHECK(threads_named("vyk-flush-") == 0 && threads_named("vyk-prefault") == 0);

    /* A child that inherited no thread of the library starts its own. */
    CHECK(child_uses_a_database_of_its_own("child"));
}

/* ThreadSanitizer, as gcc (__SANITIZE_THREAD__) or clang (__has_feature)
 * says it. */
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif

/* A fork while a database is open and the library's shared threads run
 * (a pre-fork server's): the child, which has none of them, starts its
 * own, and the parent goes on with its database. */
static void check_fork_with_a_database_open(void) {
#if defined(UNDER_THREAD_SANITIZER)
    /* ThreadSanitizer still counts the parent's threads in the child and
     * refuses the child's new ones that reuse their ids. */
    printf("fork with a database open: skipped under ThreadSanitizer\n");
#else
    DatabaseHandle *db = open_with_flush_threads("forking");
    if (db == NULL) return;
    CHECK(child_uses_a_database_of_its_own("forked"));
    CHECK(fill_flush_and_read(db) == 0);
    FN(vyk_close)(db);
#endif
}

/* A child forked while a database is open keeps none of it: the parent
 * still holds the directory, closes and reopens it while the child lives,
 * and the child opens it once the parent has closed it; the threads the
 * child's own database starts end with it. */
static void check_fork_leaves_the_directory_to_the_parent(void) {
    char path[256];
    path_in_root(path, sizeof path, "handed-on");
    DatabaseHandle *db = FN(vyk_open)(path);
    CHECK(db != NULL);
    if (db == NULL) return;
    CHECK(fill_flush_and_read(db) == 0);
    int closed[2];
    CHECK(pipe(closed) == 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(120);
        close(closed[1]);
        char byte = 0;
        if (read(closed[0], &byte, 1) != 1) _exit(20);
#if defined(UNDER_THREAD_SANITIZER)
        /* ThreadSanitizer refuses the threads of a child's database. */
        _exit(0);
#else
        ThreadIds alone;
        take_thread_ids(&alone);
        DatabaseHandle *own = FN(vyk_open)(path);
        if (own == NULL) _exit(21);
        const int failed = fill_flush_and_read(own);
        FN(vyk_close)(own);
        if (failed != 0) _exit(failed);
        _exit(wait_for_threads_started_since(&alone) == 0 ? 0 : 22);
#endif
    }
    close(closed[0]);
    CHECK(FN(vyk_open)(path) == NULL);
    FN(vyk_close)(db);
    DatabaseHandle *again = FN(vyk_open)(path);
    CHECK(again != NULL);
    if (again != NULL) {
        CHECK(fill_flush_and_read(again) == 0);
        FN(vyk_close)(again);
    }
    CHECK(write(closed[1], "c", 1) == 1);
    close(closed[1]);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "forked child: status %d\n", status);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void check_no_leaks(const char *db_path) {
    /* Counted once the threads of the databases before have ended, and with
     * them any descriptor that one of them still held. */
    CHECK(wait_for_threads_started_since(&baseline) == 0);
    const int fds_before = descriptor_count();
    for (int i = 0; i < 200; ++i) {
        DatabaseHandle *db = FN(vyk_open)(db_path);
        CHECK(db != NULL);
        FN(vyk_close)(db);
    }
    const int threads_left = wait_for_threads_started_since(&baseline);
    const int fds_after = descriptor_count();
    if (threads_left != 0 || fds_after != fds_before)
        fprintf(stderr, "%d threads left, descriptors %d -> %d\n", threads_left, fds_before, fds_after);
    CHECK(threads_left == 0);
    CHECK(fds_after == fds_before);
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    if (lib_path == NULL) return 2;
    if (mkdtemp(root) == NULL) return 1;
    char db_path[256];
    path_in_root(db_path, sizeof db_path, "db");
    lib = load(lib_path);
    if (lib == NULL) return 1;
    FN(vyk_close)(FN(vyk_open_in_memory)());
    take_thread_ids(&baseline);
    check_shared_threads_end_with_the_last_database();
    check_fork_with_a_database_open();
    check_fork_leaves_the_directory_to_the_parent();
    check_bad_paths();
    check_thread_start_failure(lib_path, db_path);
    check_second_open(db_path);
    check_no_leaks(db_path);
    dlclose(lib);
    remove_tree(root);
    return finish_checks();
}
