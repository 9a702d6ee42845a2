/* Opens and closes in-memory databases through the C interface, as a host
 * would: a handle comes back and closes cleanly; a database whose threads
 * cannot start gives NULL instead of stopping the process; and 200 opens and
 * closes leave no thread behind.
 *
 * Usage: c_open_close_test /path/to/libvyk.so */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

/* In a child process whose threads get a 1 TiB stack, which the system
 * refuses: the open must answer NULL, and the child must still be running
 * to report it. Exit 0: NULL as expected; 3: a handle came back although
 * the system could not have started the threads; 77: the system granted
 * the stacks after all, so there is nothing to check. */
static void check_thread_start_failure(const char *path) {
    pid_t child = fork();
    if (child == 0) {
        setenv("VYK_THREAD_STACK_SIZE", "1099511627776", 1);
        void *handle = load(path);
        if (handle == NULL) _exit(2);
        DatabaseHandle *(*open_in_memory)(void) = (DatabaseHandle * (*)(void)) dlsym(handle, "vyk_open_in_memory");
        DatabaseHandle *db = open_in_memory();
        _exit(db == NULL ? 0 : 77);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        printf("thread start failure: skipped (the system granted 1 TiB stacks)\n");
        return;
    }
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

static void check_open_close(void) {
    DatabaseHandle *db = FN(vyk_open_in_memory)();
    CHECK(db != NULL);
    FN(vyk_close)(db);
    FN(vyk_close)(NULL);

    DatabaseHandle *a = FN(vyk_open_in_memory)();
    DatabaseHandle *b = FN(vyk_open_in_memory)();
    CHECK(a != NULL && b != NULL && a != b);
    FN(vyk_close)(b);
    FN(vyk_close)(a);
    CHECK(strcmp(FN(vyk_last_error)(), "No error") == 0);
}

/* Runs after check_open_close, whose databases let a sanitizer's runtime
 * start the threads it starts beside the process's first ones. */
static void check_no_thread_leak(void) {
    static ThreadIds before;
    take_thread_ids(&before);
    CHECK(before.count > 0);
    for (int i = 0; i < 200; ++i) {
        DatabaseHandle *db = FN(vyk_open_in_memory)();
        CHECK(db != NULL);
        FN(vyk_close)(db);
    }
    const int left = wait_for_threads_started_since(&before);
    if (left != 0) fprintf(stderr, "%d threads outlived their database\n", left);
    CHECK(left == 0);
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    if (lib_path == NULL) return 2;
    check_thread_start_failure(lib_path);
    lib = load(lib_path);
    if (lib == NULL) return 1;
    check_open_close();
    check_no_thread_leak();
    dlclose(lib);
    return finish_checks();
}
