/* A reopened database knows every table its directory holds before any
 * call touches it: 1,000 keys with three versions each in a key-value
 * table, flushed, closed and reopened, are listed by vyk_table_names and
 * collected by vyk_gc (2,000 old versions) without a read first, and so
 * are a table whose name its files can only record ("a/b") and the
 * catalogue's tables. Listing opens nothing: the store's directory holds
 * the same files after it. In memory the same writes are listed and
 * collected alike.
 *
 * Usage: c_file_tables_after_reopen_test /path/to/libvyk.so */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

static char root[] = "/tmp/vyk-c-reopen-XXXXXX";

enum { kKeys = 1000, kVersions = 3 };

static int key_of(int i, char *key) { return snprintf(key, 16, "key-%04d", i); }

/* Three versions of each key at fresh commit timestamps, values "v0".."v2",
 * and one plain row in "a/b". 0 when every call succeeded. */
static int write_versions(DatabaseHandle *db) {
    for (int i = 0; i < kKeys; ++i) {
        char key[16];
        const int len = key_of(i, key);
        for (int v = 0; v < kVersions; ++v) {
            char value[4];
            snprintf(value, sizeof value, "v%d", v);
            const uint64_t ts = FN(vyk_allocate_commit_ts)(db);
            if (FN(vyk_insert_versioned)(db, "kv", (const uint8_t *)key, (size_t)len, (const uint8_t *)value, 2, ts) != 0)
                return 1;
        }
    }
    const uint8_t row[] = "row";
    return FN(vyk_insert)(db, "a/b", row, 3, row, 3);
}

/* 1 when vyk_table_names answers 0 and lists `name`. */
static int lists(DatabaseHandle *db, const char *name) {
    StringList *list = NULL;
    if (FN(vyk_table_names)(db, &list) != 0) return 0;
    int found = 0;
    for (size_t i = 0; i < FN(vyk_string_list_count)(list); ++i) {
        const char *s = NULL;
        size_t len = 0;
        if (FN(vyk_string_list_get)(list, i, &s, &len) == 0 && len == strlen(name) && memcmp(s, name, len) == 0)
            found = 1;
    }
    FN(vyk_string_list_free)(list);
    return found;
}

/* Every key reads its newest version at the current timestamp. */
static int newest_versions_read(DatabaseHandle *db) {
    const uint64_t now = FN(vyk_current_timestamp)(db);
    for (int i = 0; i < kKeys; ++i) {
        char key[16];
        const int len = key_of(i, key);
        uint8_t *value = NULL;
        size_t value_len = 0;
        if (FN(vyk_get_snapshot)(db, "kv", (const uint8_t *)key, (size_t)len, now, &value, &value_len) != 0) return 0;
        const int newest = value_len == 2 && memcmp(value, "v2", 2) == 0;
        FN(vyk_free_value)(value, value_len);
        if (!newest) return 0;
    }
    return 1;
}

static void check_collection(DatabaseHandle *db) {
    size_t removed = 0;
    CHECK(FN(vyk_gc)(db, &removed) == 0);
    CHECK(removed == kKeys * (kVersions - 1));
    if (removed != kKeys * (kVersions - 1)) fprintf(stderr, "gc removed %zu\n", removed);
    CHECK(newest_versions_read(db));
    CHECK(FN(vyk_gc)(db, &removed) == 0 && removed == 0);
}

static void check_reopened_files(void) {
    char path[256], wos[300];
    snprintf(path, sizeof path, "%s/db", root);
    snprintf(wos, sizeof wos, "%s/wos", path);
    DatabaseHandle *db = FN(vyk_open)(path);
    CHECK(db != NULL);
    if (db == NULL) return;
    CHECK(write_versions(db) == 0);
    CHECK(FN(vyk_flush)(db) == 0);
    FN(vyk_close)(db);

    db = FN(vyk_open)(path);
    CHECK(db != NULL);
    if (db == NULL) return;
    const int files_before = entries_in(wos);
    CHECK(lists(db, "kv"));
    CHECK(lists(db, "a/b"));
    CHECK(lists(db, "__meta__/schemas"));
    CHECK(entries_in(wos) == files_before);
    check_collection(db);
    FN(vyk_close)(db);
}

static void check_in_memory(void) {
    DatabaseHandle *db = FN(vyk_open_in_memory)();
    CHECK(db != NULL);
    if (db == NULL) return;
    CHECK(write_versions(db) == 0);
    CHECK(FN(vyk_flush)(db) == 0);
    CHECK(lists(db, "kv"));
    CHECK(lists(db, "a/b"));
    check_collection(db);
    FN(vyk_close)(db);
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    if (lib_path == NULL) return 2;
    if (mkdtemp(root) == NULL) return 1;
    lib = load(lib_path);
    if (lib == NULL) return 1;
    check_reopened_files();
    check_in_memory();
    dlclose(lib);
    remove_tree(root);
    return finish_checks();
}
