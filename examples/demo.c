/* The vyk demo: a C host program that drives the library through its C
 * interface, first over an in-memory database, then over a file-based one
 * rooted in the directory given as the first argument.
 *
 * Usage: vyk_demo DIRECTORY */
#include <stdio.h>
#include <string.h>

#include "vyk.h"

/* Casts a C string to the byte pointer that key and value parameters take; each call passes the
   length separately (strlen or a literal count), so no terminating NUL is stored. */
static const uint8_t *bytes(const char *text) { return (const uint8_t *)text; }

/* Maps the interface's status codes to short text; any other code prints as "?". */
static const char *meaning(int32_t status) {
    switch (status) {
        case 0: return "ok";
        case -1: return "a required pointer was NULL";
        case -2: return "a name was not UTF-8";
        case -3: return "the engine reported an error";
        case -4: return "not found";
        default: return "?";
    }
}

/* Pads the label to 34 columns so the arrows line up, e.g. "  get fruit/banana ... -> 0 (ok)". */
static void show_status(const char *what, int32_t status) {
    printf("  %-34s -> %d (%s)\n", what, status, meaning(status));
}

static void key_value_tour(DatabaseHandle *db) {
    const char *fruits[][2] = {{"apple", "red"}, {"banana", "yellow"}, {"cherry", "dark red"}};
    for (size_t i = 0; i < 3; ++i) {
        /* Lengths come from strlen, so "cherry" is stored as 6 key bytes with the 8-byte value
           "dark red". */
        int32_t st = vyk_insert(db, "fruit", bytes(fruits[i][0]), strlen(fruits[i][0]),
                                bytes(fruits[i][1]), strlen(fruits[i][1]));
        /* snprintf cuts a label longer than 63 characters instead of overflowing the buffer. */
        char label[64];
        snprintf(label, sizeof label, "insert fruit/%s", fruits[i][0]);
        show_status(label, st);
    }

    /* vyk_get writes value and len only on success, so the buffer is printed and freed only when
       st is 0; it has no NUL, hence %.*s with the returned length. */
    uint8_t *value = NULL;
    size_t len = 0;
    int32_t st = vyk_get(db, "fruit", bytes("banana"), 6, &value, &len);
    show_status("get fruit/banana", st);
    if (st == 0) {
        printf("    banana is %.*s\n", (int)len, (const char *)value);
        vyk_free_value(value, len);
    }

    size_t count = 0;
    st = vyk_count(db, "fruit", &count);
    show_status("count fruit", st);
    if (st == 0) printf("    %zu entries\n", count);

    /* The key and value pointers point inside the scan result and are used before
       vyk_scan_result_free releases it. */
    ScanResult *scan = NULL;
    st = vyk_scan(db, "fruit", &scan);
    show_status("scan fruit", st);
    if (st == 0) {
        for (size_t i = 0; i < vyk_scan_result_count(scan); ++i) {
            const uint8_t *k, *v;
            size_t kl, vl;
            vyk_scan_result_key(scan, i, &k, &kl);
            vyk_scan_result_value(scan, i, &v, &vl);
            printf("    %.*s = %.*s\n", (int)kl, (const char *)k, (int)vl, (const char *)v);
        }
        vyk_scan_result_free(scan);
    }

    show_status("delete fruit/apple", vyk_delete(db, "fruit", bytes("apple"), 5));
    /* Apple was just deleted, so this get is expected to answer -4; on failure value and len stay
       untouched and nothing needs freeing. */
    show_status("get fruit/apple after delete", vyk_get(db, "fruit", bytes("apple"), 5, &value, &len));
    show_status("flush", vyk_flush(db));
}

static void versions_tour(DatabaseHandle *db) {
    /* Each version gets a freshly allocated timestamp, so t1 < t2; a snapshot read takes the
       newest version at or below its timestamp, giving "100" at t1 and "250" at t2. */
    uint64_t t1 = vyk_allocate_commit_ts(db);
    vyk_insert_versioned(db, "accounts", bytes("alice"), 5, bytes("100"), 3, t1);
    uint64_t t2 = vyk_allocate_commit_ts(db);
    vyk_insert_versioned(db, "accounts", bytes("alice"), 5, bytes("250"), 3, t2);
    printf("  versions of accounts/alice written at %llu and %llu\n", (unsigned long long)t1,
           (unsigned long long)t2);
    uint64_t at[2] = {t1, t2};
    for (int i = 0; i < 2; ++i) {
        uint8_t *value = NULL;
        size_t len = 0;
        int32_t st = vyk_get_snapshot(db, "accounts", bytes("alice"), 5, at[i], &value, &len);
        if (st == 0) {
            printf("    as of %llu: %.*s\n", (unsigned long long)at[i], (int)len, (const char *)value);
            vyk_free_value(value, len);
        } else {
            show_status("snapshot read", st);
        }
    }
}

static void sql_tour(DatabaseHandle *db) {
    const char *statements[] = {
        "CREATE TABLE city (name VARCHAR, population INT)",
        "INSERT INTO city VALUES ('Lyon', 522000), ('Nantes', 320000), ('Lille', 236000)",
        "SELECT name FROM city WHERE population > 300000",
    };
    for (size_t i = 0; i < 3; ++i) {
        size_t rows = 0;
        int32_t st = vyk_execute_sql(db, statements[i], &rows);
        show_status(statements[i], st);
        if (st == 0) printf("    %zu row(s)\n", rows);
    }
}

static void transaction_tour(DatabaseHandle *db) {
    /* Nothing reaches the database before commit, and commit frees txn whatever its outcome, so
       txn is not touched afterwards. */
    Transaction *txn = vyk_begin_transaction(db);
    vyk_transaction_insert(txn, "fruit", bytes("damson"), 6, bytes("purple"), 6);
    vyk_transaction_insert(txn, "veg", bytes("leek"), 4, bytes("green"), 5);
    vyk_transaction_delete(txn, "fruit", bytes("cherry"), 6);
    show_status("commit of 2 inserts and 1 delete", vyk_transaction_commit(txn));
    ScanResult *scan = NULL;
    /* After the commit the fruit list should show damson added and cherry gone. */
    if (vyk_scan(db, "fruit", &scan) == 0) {
        printf("    fruit now holds:");
        for (size_t i = 0; i < vyk_scan_result_count(scan); ++i) {
            const uint8_t *k;
            size_t kl;
            vyk_scan_result_key(scan, i, &k, &kl);
            printf(" %.*s", (int)kl, (const char *)k);
        }
        printf("\n");
        vyk_scan_result_free(scan);
    }
}

static void snapshot_tour(DatabaseHandle *db, const char *dir) {
    char path[4096];
    /* The snapshot sits beside the directory, e.g. "data" gives "data.snapshot.json"; for the
       file-based database the save answers -3, the load gives NULL, and vyk_close ignores NULL. */
    snprintf(path, sizeof path, "%s.snapshot.json", dir);
    show_status("save_to_file", vyk_save_to_file(db, path));
    DatabaseHandle *copy = vyk_load_from_file(path);
    printf("  load_from_file                     -> %s\n", copy ? "a new in-memory database" : "NULL");
    vyk_close(copy);
    remove(path);
}

/* A NULL handle skips every tour; the SQL tour runs last, and the handle is closed only after all
   tours are done. */
static void tour(const char *title, DatabaseHandle *db, const char *dir) {
    printf("\n== %s\n", title);
    if (db == NULL) {
        printf("  could not open the database (vyk_open answered NULL)\n");
        return;
    }
    key_value_tour(db);
    transaction_tour(db);
    versions_tour(db);
    snapshot_tour(db, dir);
    sql_tour(db);
    vyk_close(db);
}

/* Exits with 2 unless exactly one argument is given; argv[1] is the file-based database's
   directory and the prefix of both snapshot paths. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    printf("vyk demo; vyk_last_error() answers \"%s\"\n", vyk_last_error());
    tour("in-memory database", vyk_open_in_memory(), argv[1]);
    tour("file-based database", vyk_open(argv[1]), argv[1]);
    return 0;
}
