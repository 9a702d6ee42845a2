/* What the C host tests share: libvyk.so, named by the program's one
 * argument, loaded with dlopen as a host loads it; its exports called by
 * name through FN; and the counts of the process's threads and open file
 * descriptors that show a leak. */
#ifndef VYK_TESTS_C_HOST_H
#define VYK_TESTS_C_HOST_H

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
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

static inline int thread_count(void) { return entries_in("/proc/self/task"); }

/* Counted while the directory itself is open, so one more than the
 * descriptors the process holds otherwise; comparing two counts is exact. */
static inline int descriptor_count(void) { return entries_in("/proc/self/fd"); }

static inline void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

#endif
