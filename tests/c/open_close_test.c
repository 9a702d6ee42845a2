/* Opens and closes in-memory databases through the C interface, as a host
 * would: a handle comes back and closes cleanly; a database whose threads
 * cannot start gives NULL instead of stopping the process; and 200 opens and
 * closes leave the process's thread count where it was.
 *
 * Usage: c_open_close_test /path/to/libvyk.so */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "vyk.h"

static void *lib;

#define FN(name) ((__typeof__(&name))dlsym(lib, #name))

static void *load(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) fprintf(stderr, "dlopen: %s\n", dlerror());
    return handle;
}

static int thread_count(void) {
    DIR *dir = opendir("/proc/self/task");
    if (dir == NULL) return -1;
    int n = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL)
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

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

static void check_no_thread_leak(void) {
    /* The detached workers of databases closed earlier end on their own;
     * give them a moment before counting. */
    sleep_ms(1000);
    const int before = thread_count();
    CHECK(before > 0);
    for (int i = 0; i < 200; ++i) {
        DatabaseHandle *db = FN(vyk_open_in_memory)();
        CHECK(db != NULL);
        FN(vyk_close)(db);
    }
    sleep_ms(1000);
    const int after = thread_count();
    if (after != before) fprintf(stderr, "threads before: %d, a second after: %d\n", before, after);
    CHECK(after == before);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /path/to/libvyk.so\n", argv[0]);
        return 2;
    }
    check_thread_start_failure(argv[1]);
    lib = load(argv[1]);
    if (lib == NULL) return 1;
    check_open_close();
    check_no_thread_leak();
    dlclose(lib);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
