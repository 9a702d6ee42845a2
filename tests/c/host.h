/* What the C host tests share: libvyk.so, named by the program's one
 * argument, loaded with dlopen as a host loads it; its exports called by
 * name through FN; and the process's threads and open file descriptors,
 * whose leaks these tests look for. */
#ifndef VYK_TESTS_C_HOST_H
#define VYK_TESTS_C_HOST_H

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* The path of the library from the command line "PROGRAM /path/to/libvyk.so",
 * or NULL after printing that usage. */
static inline const char *library_argument(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /path/to/libvyk.so\n", argv[0]);
        return NULL;
    }
    return argv[1];
}

/* The library every FN call resolves in. */
static void *lib;

#define FN(name) ((__typeof__(&name))dlsym(lib, #name))

static inline void *load(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) fprintf(stderr, "dlopen: %s\n", dlerror());
    return handle;
}

/* The entries of a directory other than "." and "..", or -1 when it cannot
 * be read. */
static inline int entries_in(const char *dir_path) {
    DIR *dir = opendir(dir_path);
    if (dir == NULL) return -1;
    int n = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL)
        if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

/* Counted while the directory itself is open, so one more than the
 * descriptors the process holds otherwise; comparing two counts is exact. */
static inline int descriptor_count(void) { return entries_in("/proc/self/fd"); }

/* Removes the directory `path` with everything in it, saying so on stderr
 * when it cannot. */
static inline void remove_tree(const char *path) {
    char command[4200];
    snprintf(command, sizeof command, "rm -rf '%s'", path);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", path);
}

static inline void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

/* The ids of the process's threads at one moment. A thread's id is not
 * reused while it runs, so a thread whose id is not among them started
 * later. */
typedef struct {
    int count;
    long ids[4096];
} ThreadIds;

static inline void take_thread_ids(ThreadIds *out) {
    out->count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == NULL) return;
    struct dirent *task;
    while ((task = readdir(tasks)) != NULL)
        if (task->d_name[0] != '.' && out->count < (int)(sizeof out->ids / sizeof out->ids[0]))
            out->ids[out->count++] = atol(task->d_name);
    closedir(tasks);
}

/* The threads running now that were not running when `earlier` was taken. */
static inline int threads_started_since(const ThreadIds *earlier) {
    static ThreadIds now;
    take_thread_ids(&now);
    int started = 0;
    for (int i = 0; i < now.count; ++i) {
        int known = 0;
        for (int j = 0; j < earlier->count && !known; ++j) known = now.ids[i] == earlier->ids[j];
        started += !known;
    }
    return started;
}

/* Waits until every thread started since `earlier` has ended, and answers
 * how many are still running when it gives up. The library's detached
 * workers end on their own schedule, once their queue is drained, which on
 * a loaded machine can take seconds: the wait ends on that condition, with
 * a deadline (a minute) only for a thread that never ends. */
static inline int wait_for_threads_started_since(const ThreadIds *earlier) {
    int started = threads_started_since(earlier);
    for (int waited_ms = 0; started > 0 && waited_ms < 60000; waited_ms += 10) {
        sleep_ms(10);
        started = threads_started_since(earlier);
    }
    return started;
}

#endif
