/* Forks while a thread of the parent writes, and checks that each child can
 * open and write a database of its own.
 *
 * Each round runs in a process of its own that loads the library afresh
 * (this driver never loads it), so that the fork meets the library's first
 * work: the round opens a database, starts a thread that writes to it
 * (key-value rows one by one and in a batch, a flush, SQL, versions and
 * gc), and forks at a random moment within the first 40 ms of those writes.
 * The child opens a directory of its own and does the same work under a
 * watchdog: a child that has not finished by the deadline is killed, and
 * its round fails naming the call it was in. Such a hang comes from a lock
 * (an allocator's, a cache's) that a parent thread held at the fork: the
 * child has no copy of that thread to release it. A fork catches a thread
 * inside such a lock only now and then, hence the many rounds, several at
 * a time; the first failed round ends the test.
 *
 * Usage: c_fork_while_writing_test /path/to/libvyk.so */
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

enum {
    kRounds = 100,
    kRoundsAtOnce = 4,
    kForkWithinUs = 40000,
    kChildDeadlineSeconds = 30,
    /* A round's own backstop, for a parent that hangs. */
    kRoundDeadlineSeconds = 2 * kChildDeadlineSeconds + 30,
    kRows = 12000,
    kBatchRows = 2000,
    kVersions = 200,
};

/* The exports the work calls, resolved once after the load: the child then
 * calls no dlsym, whose lock is not the library's to answer for. */
typedef struct {
    __typeof__(&vyk_open) open;
    __typeof__(&vyk_close) close;
    __typeof__(&vyk_insert) insert;
    __typeof__(&vyk_insert_batch) insert_batch;
    __typeof__(&vyk_insert_versioned) insert_versioned;
    __typeof__(&vyk_allocate_commit_ts) allocate_commit_ts;
    __typeof__(&vyk_get) get;
    __typeof__(&vyk_free_value) free_value;
    __typeof__(&vyk_flush) flush;
    __typeof__(&vyk_execute_sql) execute_sql;
    __typeof__(&vyk_gc) gc;
} Exports;

static Exports exports;

/* 1 when every export resolved. */
static int resolve_exports(void) {
#define RESOLVE(field, name) \
    if ((exports.field = FN(name)) == NULL) return 0
    RESOLVE(open, vyk_open);
    RESOLVE(close, vyk_close);
    RESOLVE(insert, vyk_insert);
    RESOLVE(insert_batch, vyk_insert_batch);
    RESOLVE(insert_versioned, vyk_insert_versioned);
    RESOLVE(allocate_commit_ts, vyk_allocate_commit_ts);
    RESOLVE(get, vyk_get);
    RESOLVE(free_value, vyk_free_value);
    RESOLVE(flush, vyk_flush);
    RESOLVE(execute_sql, vyk_execute_sql);
    RESOLVE(gc, vyk_gc);
#undef RESOLVE
    return 1;
}

/* Where a worker is in its work, in memory that a round shares with its
 * child, so that the round can say where a killed child stood. */
typedef struct {
    char call[48];
    int row;
} Progress;

static void report(Progress *progress, const char *call, int row) {
    size_t i = 0;
    for (; call[i] != '\0' && i + 1 < sizeof progress->call; ++i) progress->call[i] = call[i];
    progress->call[i] = '\0';
    progress->row = row;
}

static size_t row_key(int i, uint8_t *out) { return (size_t)snprintf((char *)out, 16, "k%07d", i); }

/* Values of 16 to 215 bytes, so that the write tier's buffers vary. */
static size_t row_value(int i, uint8_t *out) {
    const size_t len = 16 + (size_t)(i * 37 % 200);
    memset(out, 'a' + i % 26, len);
    return len;
}

static int write_rows(DatabaseHandle *db, Progress *progress) {
    uint8_t key[16], value[256];
    for (int i = 0; i < kRows - kBatchRows; ++i) {
        report(progress, "vyk_insert", i);
        if (exports.insert(db, "kv", key, row_key(i, key), value, row_value(i, value)) != 0) return 1;
    }
    /* One worker per process: the parent's writer, or the child. */
    static uint8_t keys[kBatchRows][16], values[kBatchRows][256];
    static const uint8_t *key_ptrs[kBatchRows], *value_ptrs[kBatchRows];
    static size_t key_lens[kBatchRows], value_lens[kBatchRows];
    for (int i = 0; i < kBatchRows; ++i) {
        key_lens[i] = row_key(kRows - kBatchRows + i, keys[i]);
        value_lens[i] = row_value(i, values[i]);
        key_ptrs[i] = keys[i];
        value_ptrs[i] = values[i];
    }
    report(progress, "vyk_insert_batch", 0);
    return exports.insert_batch(db, "kv", key_ptrs, key_lens, value_ptrs, value_lens, kBatchRows) == 0 ? 0 : 2;
}

static int run_sql(DatabaseHandle *db, Progress *progress) {
    static const struct {
        const char *sql;
        size_t rows;
    } statements[] = {
        {"CREATE TABLE items (id INT, name TEXT, amount DOUBLE)", 1},
        {"INSERT INTO items VALUES (1, 'ann', 10.5), (2, 'bob', 20.0), (3, 'ann', 4.5)", 1},
        {"UPDATE items SET amount = 12.0 WHERE id = 2", 1},
        {"SELECT name, SUM(amount) FROM items WHERE amount > 1 GROUP BY name", 2},
    };
    for (size_t i = 0; i < sizeof statements / sizeof statements[0]; ++i) {
        report(progress, "vyk_execute_sql", (int)i);
        size_t rows = 0;
        if (exports.execute_sql(db, statements[i].sql, &rows) != 0 || rows != statements[i].rows) return 4;
    }
    return 0;
}

static int write_versions_and_collect(DatabaseHandle *db, Progress *progress) {
    uint8_t key[16], value[256];
    for (int i = 0; i < kVersions; ++i) {
        report(progress, "vyk_insert_versioned", i);
        const uint64_t ts = exports.allocate_commit_ts(db);
        if (exports.insert_versioned(db, "versions", key, row_key(i % 20, key), value, row_value(i, value), ts) != 0)
            return 5;
    }
    report(progress, "vyk_gc", 0);
    size_t removed = 0;
    return exports.gc(db, &removed) == 0 ? 0 : 6;
}

/* The whole work on an open database; 0 when every call answered as it
 * should, else which part failed. */
static int work(DatabaseHandle *db, Progress *progress) {
    int failed = write_rows(db, progress);
    if (failed) return failed;
    report(progress, "vyk_flush", 0);
    if (exports.flush(db) != 0) return 3;
    if ((failed = run_sql(db, progress))) return failed;
    if ((failed = write_versions_and_collect(db, progress))) return failed;
    report(progress, "vyk_get", 0);
    uint8_t key[16], value[256], *out = NULL;
    const size_t key_len = row_key(kRows - 1, key);
    const size_t value_len = row_value(kBatchRows - 1, value);
    size_t len = 0;
    if (exports.get(db, "kv", key, key_len, &out, &len) != 0) return 7;
    const int same = len == value_len && memcmp(out, value, len) == 0;
    exports.free_value(out, len);
    report(progress, "done", 0);
    return same ? 0 : 8;
}

typedef struct {
    DatabaseHandle *db;
    Progress progress;
    atomic_int started;
    int failed;
} Writer;

static void *write_in_parent(void *arg) {
    Writer *writer = arg;
    atomic_store(&writer->started, 1);
    writer->failed = work(writer->db, &writer->progress);
    return NULL;
}

static double elapsed_ms(const struct timespec *since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - since->tv_sec) * 1e3 + (double)(now.tv_nsec - since->tv_nsec) / 1e6;
}

/* The child's side: its own database, the same work; the exit status is
 * work's answer, or 10 when the open failed. */
static void child_round(const char *dir, Progress *progress) {
    alarm(kChildDeadlineSeconds + 10); /* a backstop, should the round watching it be gone */
    char path[300];
    snprintf(path, sizeof path, "%s/child", dir);
    report(progress, "vyk_open", 0);
    DatabaseHandle *own = exports.open(path);
    if (own == NULL) _exit(10);
    const int failed = work(own, progress);
    report(progress, "vyk_close", 0);
    exports.close(own);
    _exit(failed);
}

/* Waits for the child until the deadline, then kills it. 1 when it
 * finished its work; otherwise says why not. */
static int child_succeeded(int round, pid_t child, const Progress *progress, double fork_ms) {
    int status = 0;
    pid_t waited = 0;
    for (int ms = 0; (waited = waitpid(child, &status, WNOHANG)) == 0 && ms < kChildDeadlineSeconds * 1000; ms += 5)
        sleep_ms(5);
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        fprintf(stderr,
                "round %d: the child forked %.1f ms into the parent's writes hung in %s (row %d): "
                "killed after %d s\n",
                round, fork_ms, progress->call, progress->row, kChildDeadlineSeconds);
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    fprintf(stderr, "round %d: the child forked %.1f ms into the parent's writes failed in %s (row %d), status %d\n",
            round, fork_ms, progress->call, progress->row, status);
    return 0;
}

/* One round, in a fresh process; its exit status is 0 when both the parent
 * and the child did their work. */
static void run_round(const char *lib_path, const char *root, int round, unsigned seed) {
    alarm(kRoundDeadlineSeconds);
    char dir[256], path[300];
    snprintf(dir, sizeof dir, "%s/round-%d", root, round);
    snprintf(path, sizeof path, "%s/parent", dir);
    lib = load(lib_path);
    if (lib == NULL || !resolve_exports()) _exit(20);
    Progress *shared = mmap(NULL, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) _exit(21);
    static Writer writer;
    writer.db = exports.open(path);
    if (writer.db == NULL) _exit(22);
    pthread_t thread;
    if (pthread_create(&thread, NULL, write_in_parent, &writer) != 0) _exit(23);
    while (!atomic_load(&writer.started)) sched_yield();
    struct timespec writes_began;
    clock_gettime(CLOCK_MONOTONIC, &writes_began);
    const long delay_us = (long)(seed % (kForkWithinUs + 1));
    const struct timespec delay = {0, delay_us * 1000L};
    nanosleep(&delay, NULL);
    const double fork_ms = elapsed_ms(&writes_began);
    const pid_t child = fork();
    if (child == 0) child_round(dir, shared);
    int ok = child > 0 && child_succeeded(round, child, shared, fork_ms);
    pthread_join(thread, NULL);
    if (writer.failed) {
        fprintf(stderr, "round %d: the parent's writes failed in %s (row %d)\n", round,
                writer.progress.call, writer.progress.row);
        ok = 0;
    }
    exports.close(writer.db);
    _exit(ok ? 0 : 1);
}

/* Waits for one round; 1 when it succeeded. */
static int round_succeeded(void) {
    int status = 0;
    const pid_t round = wait(&status);
    if (round < 0) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        fprintf(stderr, "a round's parent hung: killed after %d s\n", kRoundDeadlineSeconds);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
        fprintf(stderr, "a round could not run: status %d\n", status);
    return 0;
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    if (lib_path == NULL) return 2;
    static char root[] = "/tmp/vyk-c-fork-XXXXXX";
    if (mkdtemp(root) == NULL) return 1;
    srand((unsigned)time(NULL) ^ (unsigned)getpid());
    int started = 0, running = 0, failed_rounds = 0;
    /* Rounds start until one fails: its message says enough, and every
     * further hang would cost its deadline. */
    while (started < kRounds && failed_rounds == 0) {
        if (running == kRoundsAtOnce) {
            failed_rounds += !round_succeeded();
            --running;
            continue;
        }
        const unsigned seed = (unsigned)rand();
        const pid_t round = fork();
        if (round == 0) run_round(lib_path, root, started, seed);
        if (round < 0) {
            perror("fork");
            ++failed_rounds;
            break;
        }
        ++started;
        ++running;
    }
    for (; running > 0; --running) failed_rounds += !round_succeeded();
    printf("%d rounds started, %d failed\n", started, failed_rounds);
    CHECK(failed_rounds == 0);
    char command[300];
    snprintf(command, sizeof command, "rm -rf '%s'", root);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
    return finish_checks();
}
