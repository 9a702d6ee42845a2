/* Opens and closes file-based databases through the C interface, as a host
 * would: every bad path and a second open of an open directory give NULL; a
 * database whose threads cannot start gives NULL and leaves the directory
 * free to open; and 200 opens and closes leave the process's thread and
 * file-descriptor counts where they were.
 *
 * Usage: c_file_open_close_test /path/to/libvyk.so */
#include <dlfcn.h>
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

static void check_no_leaks(const char *db_path) {
    sleep_ms(500);
    const int threads_before = thread_count();
    const int fds_before = descriptor_count();
    for (int i = 0; i < 200; ++i) {
        DatabaseHandle *db = FN(vyk_open)(db_path);
        CHECK(db != NULL);
        FN(vyk_close)(db);
    }
    /* The background worker is detached and ends once its channel closes. */
    int threads_after = 0;
    for (int wait = 0; wait < 50; ++wait) {
        threads_after = thread_count();
        if (threads_after == threads_before) break;
        sleep_ms(100);
    }
    const int fds_after = descriptor_count();
    if (threads_after != threads_before || fds_after != fds_before)
        fprintf(stderr, "threads %d -> %d, descriptors %d -> %d\n", threads_before, threads_after, fds_before,
                fds_after);
    CHECK(threads_after == threads_before);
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
    check_bad_paths();
    check_thread_start_failure(lib_path, db_path);
    check_second_open(db_path);
    check_no_leaks(db_path);
    dlclose(lib);
    char command[300];
    snprintf(command, sizeof command, "rm -rf '%s'", root);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
    return finish_checks();
}
