/* Loads libvyk.so with dlopen, as a host would, and checks the interface's
 * shape: exactly the 45 vyk_* names are exported and resolve, nothing else of
 * ours is exported, and every export answers a NULL argument with its failure
 * shape (-1, NULL or 0) without touching its out-parameters.
 *
 * Usage: c_exports_test /path/to/libvyk.so */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "host.h"
#include "vyk.h"

/* The names the library must export; their order is irrelevant, since every lookup scans the whole
   list. */
static const char *const kExports[] = {
    "vyk_open", "vyk_open_in_memory", "vyk_close", "vyk_last_error", "vyk_free_value",
    "vyk_insert", "vyk_insert_batch", "vyk_insert_versioned", "vyk_get", "vyk_get_snapshot",
    "vyk_delete", "vyk_count", "vyk_scan", "vyk_range", "vyk_scan_zero_copy",
    "vyk_scan_result_count", "vyk_scan_result_key", "vyk_scan_result_value",
    "vyk_scan_result_free", "vyk_zero_copy_result_count", "vyk_zero_copy_result_data",
    "vyk_zero_copy_result_free", "vyk_begin_transaction", "vyk_transaction_insert",
    "vyk_transaction_delete", "vyk_transaction_commit", "vyk_transaction_rollback",
    "vyk_allocate_commit_ts", "vyk_current_timestamp", "vyk_gc", "vyk_execute_sql",
    "vyk_drop_table", "vyk_list_tables", "vyk_table_names", "vyk_table_exists",
    "vyk_string_list_count", "vyk_string_list_get", "vyk_string_list_free",
    "vyk_create_index", "vyk_drop_index", "vyk_has_index", "vyk_flush", "vyk_save_to_file",
    "vyk_load_from_file", "vyk_is_encrypted"};
#define EXPORT_COUNT (sizeof kExports / sizeof kExports[0])

static int is_export(const char *name) {
    for (size_t i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(kExports[i], name) == 0) return 1;
    return 0;
}

/* Every defined dynamic symbol must be one of the 45 (the loader's own
 * bookkeeping symbols aside). */
static void check_dynamic_symbols(const char *path) {
    char command[4096];
    /* nm -D --defined-only prints the library's defined dynamic symbols one per line, with the
       name last. */
    snprintf(command, sizeof command, "nm -D --defined-only '%s'", path);
    FILE *nm = popen(command, "r");
    CHECK(nm != NULL);
    if (nm == NULL) return;
    char line[1024];
    size_t ours = 0;
    while (fgets(line, sizeof line, nm)) {
        char *name = strrchr(line, ' ');
        /* The name is the text after the line's last space; a line without one is skipped. */
        if (name == NULL) continue;
        ++name;
        /* Cutting at '@' drops a symbol-version suffix, so a versioned name still matches the
           list; the newline goes too. */
        name[strcspn(name, "\n@")] = '\0';
        if (is_export(name)) {
            ++ours;
        } else {
            fprintf(stderr, "unexpected exported symbol: %s\n", name);
            /* Counted straight into failures rather than through CHECK, so the passed total is
               unchanged while the exit status still becomes 1. */
            ++failures;
        }
    }
    /* Nonzero when nm could not run or exited with an error. */
    CHECK(pclose(nm) == 0);
    CHECK(ours == EXPORT_COUNT);
}

static void check_null_arguments(void) {
    const uint8_t byte = 7;
    const uint8_t *keys[1] = {&byte};
    const size_t lens[1] = {1};
    /* The out-parameters start at sentinel values and are never dereferenced, only compared at the
       end, so a write by any failing call shows up there. */
    uint8_t *const untouched_value = (uint8_t *)0x1234;
    uint8_t *value = untouched_value;
    size_t len = 99;
    size_t count = 99;
    ScanResult *scan = (ScanResult *)0x1234;
    ZeroCopyResult *zc = (ZeroCopyResult *)0x1234;
    StringList *list = (StringList *)0x1234;
    const uint8_t *cptr = (const uint8_t *)0x1234;
    const char *sptr = (const char *)0x1234;

    CHECK(FN(vyk_open)(NULL) == NULL);
    CHECK(FN(vyk_open)("\xff/db") == NULL);
    FN(vyk_close)(NULL);
    /* Expects the failed opens to leave the last error reading "No error", and consecutive calls
       to answer the same pointer. */
    CHECK(strcmp(FN(vyk_last_error)(), "No error") == 0);
    CHECK(FN(vyk_last_error)() == FN(vyk_last_error)());
    /* Freeing NULL with a nonzero length must do nothing; for this and the other void calls, the
       only check is that they return. */
    FN(vyk_free_value)(NULL, 5);

    /* Calls that take a handle answer -1 for a NULL one, whatever their other arguments hold. */
    CHECK(FN(vyk_insert)(NULL, "t", &byte, 1, &byte, 1) == -1);
    CHECK(FN(vyk_insert_batch)(NULL, "t", keys, lens, keys, lens, 1) == -1);
    CHECK(FN(vyk_insert_versioned)(NULL, "t", &byte, 1, &byte, 1, 5) == -1);
    CHECK(FN(vyk_get)(NULL, "t", &byte, 1, &value, &len) == -1);
    CHECK(FN(vyk_get_snapshot)(NULL, "t", &byte, 1, 5, &value, &len) == -1);
    CHECK(FN(vyk_delete)(NULL, "t", &byte, 1) == -1);
    CHECK(FN(vyk_count)(NULL, "t", &count) == -1);
    CHECK(FN(vyk_scan)(NULL, "t", &scan) == -1);
    CHECK(FN(vyk_range)(NULL, "t", &byte, 1, &byte, 1, &scan) == -1);
    CHECK(FN(vyk_scan_zero_copy)(NULL, "t", &zc) == -1);
    /* Counts answer 0 for a NULL result rather than -1. */
    CHECK(FN(vyk_scan_result_count)(NULL) == 0);
    CHECK(FN(vyk_scan_result_key)(NULL, 0, &cptr, &len) == -1);
    CHECK(FN(vyk_scan_result_value)(NULL, 0, &cptr, &len) == -1);
    FN(vyk_scan_result_free)(NULL);
    CHECK(FN(vyk_zero_copy_result_count)(NULL) == 0);
    CHECK(FN(vyk_zero_copy_result_data)(NULL, &cptr, &len) == -1);
    FN(vyk_zero_copy_result_free)(NULL);
    CHECK(FN(vyk_begin_transaction)(NULL) == NULL);
    CHECK(FN(vyk_transaction_insert)(NULL, "t", &byte, 1, &byte, 1) == -1);
    CHECK(FN(vyk_transaction_delete)(NULL, "t", &byte, 1) == -1);
    CHECK(FN(vyk_transaction_commit)(NULL) == -1);
    FN(vyk_transaction_rollback)(NULL);
    /* The timestamp calls answer 0 for a NULL handle. */
    CHECK(FN(vyk_allocate_commit_ts)(NULL) == 0);
    CHECK(FN(vyk_current_timestamp)(NULL) == 0);
    CHECK(FN(vyk_gc)(NULL, &count) == -1);
    CHECK(FN(vyk_execute_sql)(NULL, "SELECT 1", &count) == -1);
    CHECK(FN(vyk_drop_table)(NULL, "t") == -1);
    CHECK(FN(vyk_list_tables)(NULL, &list) == -1);
    CHECK(FN(vyk_table_names)(NULL, &list) == -1);
    /* Yes-or-no queries answer 0, not -1, for a NULL handle. */
    CHECK(FN(vyk_table_exists)(NULL, "t") == 0);
    CHECK(FN(vyk_string_list_count)(NULL) == 0);
    CHECK(FN(vyk_string_list_get)(NULL, 0, &sptr, &len) == -1);
    FN(vyk_string_list_free)(NULL);
    CHECK(FN(vyk_create_index)(NULL, "t", "c") == -1);
    CHECK(FN(vyk_drop_index)(NULL, "t", "c") == -1);
    CHECK(FN(vyk_has_index)(NULL, "t", "c") == 0);
    CHECK(FN(vyk_flush)(NULL) == -1);
    CHECK(FN(vyk_save_to_file)(NULL, "/tmp/x") == -1);
    CHECK(FN(vyk_load_from_file)(NULL) == NULL);
    CHECK(FN(vyk_load_from_file)("\xff") == NULL);
    CHECK(FN(vyk_is_encrypted)(NULL) == 0);

    /* None of the failures above wrote an out-parameter. */
    CHECK(value == untouched_value);
    /* Checked one by one, so a failure names the parameter. */
    CHECK(len == 99);
    CHECK(count == 99);
    CHECK(scan == (ScanResult *)0x1234);
    CHECK(zc == (ZeroCopyResult *)0x1234);
    CHECK(list == (StringList *)0x1234);
    CHECK(cptr == (const uint8_t *)0x1234);
    CHECK(sptr == (const char *)0x1234);
}

int main(int argc, char **argv) {
    const char *lib_path = library_argument(argc, argv);
    /* Exit status 2 when library_argument answers NULL and 1 when the library does not load, both
       before any check runs. */
    if (lib_path == NULL) return 2;
    lib = load(lib_path);
    if (lib == NULL) return 1;
    /* Each listed name must resolve through dlsym on the loaded handle. */
    for (size_t i = 0; i < EXPORT_COUNT; ++i) {
        CHECK(dlsym(lib, kExports[i]) != NULL);
    }
    /* Pins the list at 45 names, so adding a name to kExports or dropping one fails here until
       this number changes too. */
    CHECK(EXPORT_COUNT == 45);
    check_dynamic_symbols(lib_path);
    check_null_arguments();
    dlclose(lib);
    /* The exit status is 0 only when no check failed. */
    return finish_checks();
}
