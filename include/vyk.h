/*
 * vyk: an embedded database engine.
 *
 * The C interface of libvyk.so: 45 functions, all named vyk_*.
 *
 * Status codes (int32_t results):
 *    0  success
 *   -1  a required pointer argument is NULL
 *   -2  a C string argument is not valid UTF-8
 *   -3  the engine reported an error (no text is kept)
 *   -4  not found: the key has no live value, or an index is at or beyond the
 *       element count of a result object
 *
 * Conventions shared by every function:
 *  - NULL checks come first, then each C string is checked for UTF-8 in
 *    parameter order, then the engine is called.
 *  - Key and value pointers must be non-NULL even when their length is 0.
 *  - Out-parameters come last and are written only on success.
 *  - Everything handed to the host is a copy on the C heap that stays valid
 *    after vyk_close, until its own release function is called. A zero-length
 *    buffer is reported as length 0 with a non-NULL placeholder pointer that
 *    must not be dereferenced.
 *  - Pointer-returning functions return NULL on every failure; predicates
 *    return 1 or 0 (0 also for bad arguments); counts and timestamps return 0
 *    for a NULL argument; release functions ignore NULL.
 *  - Calls on one handle may run concurrently from several threads, except
 *    vyk_close, which must overlap no other call on that handle.
 *
 * Versions. vyk_insert_versioned stores a version of a key beside the plain
 * data of its table: under the key's bytes followed by 10 more bytes (the
 * bitwise complement of the commit timestamp, 8 bytes big-endian, then
 * C4 7A), with the value 00 01 followed by the payload, or exactly 00 02 for
 * a deleted version. Readers recognise versions by those shapes alone,
 * whoever wrote the entry:
 *  - vyk_scan and vyk_scan_zero_copy leave out an entry whose value begins
 *    00 02, strip the first two bytes of a value that begins 00 01, and give
 *    a key of 10 or more bytes that ends C4 7A as its first (length - 10)
 *    bytes;
 *  - vyk_get answers the value stored under the plain key in full, whatever
 *    it begins with; only when the plain key is not found does it read the
 *    version at a freshly allocated commit timestamp;
 *  - vyk_range and vyk_count take entries as stored.
 * So a host that stores values beginning 00 01 or 00 02, or keys of 10 or
 * more bytes ending C4 7A, sees them changed or left out by vyk_scan.
 *
 * Catalogue tables. A file-based database loads its catalogue at open from
 * the tables "__meta__/schemas", "__meta__/indexes", "__meta__/triggers",
 * "__meta__/procedures" and "__meta__/schedules", one JSON record per key;
 * the key-value calls may write them (a schedule is added by storing its
 * record). A write of a value that is not a valid record of its table, or,
 * in the schemas, indexes and schedules tables, under a key that is not
 * UTF-8, is refused with -3 before anything changes, in every kind of
 * database. These tables hold no versions: vyk_insert_versioned into one
 * answers -3, and vyk_delete removes a record without a deleted version.
 * The table "__meta__/dropped_tables", where a file-based database records
 * the table drops it has yet to finish, is the engine's own: every
 * key-value write into it (insert, batch, transaction, delete, version)
 * answers -3 and changes nothing.
 */
#ifndef VYK_H
#define VYK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VYK_API __attribute__((visibility("default")))
#else
#define VYK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open database. Made by vyk_open, vyk_open_in_memory or
 * vyk_load_from_file; released by vyk_close. */
typedef struct DatabaseHandle DatabaseHandle;

/* The pairs of a scan or range scan; released by vyk_scan_result_free. */
typedef struct ScanResult ScanResult;

/* The pairs of a scan packed into one buffer; released by
 * vyk_zero_copy_result_free. */
typedef struct ZeroCopyResult ZeroCopyResult;

/* A buffer of inserts and deletes applied at commit; released by
 * vyk_transaction_commit or vyk_transaction_rollback. */
typedef struct Transaction Transaction;

/* A list of names; released by vyk_string_list_free. */
typedef struct StringList StringList;

/* ---- Open, close, status ------------------------------------------------ */

/* Opens, or creates, the file-based database in the directory `path`
 * (created with its missing parents; "" is the working directory): its
 * write-ahead log "wal.log" and its store directory "wos". Writes logged
 * before a crash are replayed. A log whose end is torn, as a crash or a
 * power loss leaves it, is cut back to its last whole record; the bytes cut
 * are kept in a file beside it ("<log>.cut-<n>", the log's name shortened
 * where the whole would be too long for a file name), which a line on
 * stderr names. A cut needs room for the bytes it keeps: where they cannot
 * be kept (a full disk, a directory that may not be written) nothing is
 * cut, and the open fails (for a table's log, which is read when the table
 * is first used, every call on that table fails) until there is room; a
 * line on stderr says why. Returns the handle, released by vyk_close; NULL
 * when `path` is NULL or not UTF-8, when the directory cannot be made or
 * read, when its log or catalogue is damaged, when the database is open
 * already (in this process or another), or when a thread cannot start.
 * Nothing of a failed open is left running. An open refused because the
 * files are damaged (a log record that does not read, a catalogue record
 * that does not load) prints one line on stderr, "vyk: cannot open
 * database <path>: " and the reason, which names the log and the byte where
 * a log is damaged; so does a table whose files are damaged, at the first
 * call of the session that opens it ("vyk: cannot open table '<name>'
 * (<data file>): ..."), while every call on it answers -3. A refusal that
 * is no damage (the database open already, a directory that cannot be made
 * or read, a thread that cannot start) prints nothing.
 * A handle, of any kind, belongs to the process that opened it: the child of
 * a fork has none of the database's threads, and must neither use nor close
 * the handles it inherited. It may open databases of its own, and holds none
 * of its parent's directories locked: the parent may close and reopen them,
 * and the child may open one once the parent has closed it. */
VYK_API DatabaseHandle *vyk_open(const char *path);

/* Opens a new, empty database that keeps no files. Returns a new handle, or
 * NULL on failure. */
VYK_API DatabaseHandle *vyk_open_in_memory(void);

/* Releases the handle; the database is dropped when no engine thread still
 * holds it. Nothing is flushed. NULL is ignored. The handle must not be used
 * afterwards. */
VYK_API void vyk_close(DatabaseHandle *db);

/* Always the static text "No error": the interface keeps no error text. */
VYK_API const char *vyk_last_error(void);

/* Frees a value buffer returned by vyk_get or vyk_get_snapshot, passing the
 * length that was returned with it. Does nothing when `value` is NULL or
 * `len` is 0. */
VYK_API void vyk_free_value(uint8_t *value, size_t len);

/* ---- Key-value writes and reads ----------------------------------------- */

/* Stores `value` under `key` in `table`.
 * Returns 0, -1 (db, table, key or value NULL), -2 (table), -3. */
VYK_API int32_t vyk_insert(DatabaseHandle *db, const char *table, const uint8_t *key,
                   size_t key_len, const uint8_t *value, size_t value_len);

/* Stores `count` pairs in `table` in one call; pair i is keys[i] and
 * values[i] with their lengths. An element pointer may be NULL when its length
 * is 0. Returns 0, -1 (db, table or any of the four arrays NULL), -2, -3. */
VYK_API int32_t vyk_insert_batch(DatabaseHandle *db, const char *table,
                         const uint8_t *const *keys, const size_t *key_lens,
                         const uint8_t *const *values, const size_t *value_lens,
                         size_t count);

/* Stores one version of `key` at commit timestamp `commit_ts` (not compared
 * with the database's counter, which it does not move, also after a reopen).
 * A version written below the watermark of an earlier vyk_gc may become
 * visible where a deleted version that the collection removed stood (see
 * vyk_gc). Returns 0, -1, -2, -3. */
VYK_API int32_t vyk_insert_versioned(DatabaseHandle *db, const char *table,
                             const uint8_t *key, size_t key_len,
                             const uint8_t *value, size_t value_len,
                             uint64_t commit_ts);

/* Reads the value of `key` into a new buffer (*out_value, *out_len), owned by
 * the host and released with vyk_free_value. Returns 0, -1, -2, -3, or -4 when
 * the key has no live value. */
VYK_API int32_t vyk_get(DatabaseHandle *db, const char *table, const uint8_t *key,
                size_t key_len, uint8_t **out_value, size_t *out_len);

/* Reads `key` as of `read_ts`: the newest version at or below it. The buffer
 * is released with vyk_free_value. Returns 0, -1, -2, -3, or -4 when no
 * version is visible or the visible one is deleted. */
VYK_API int32_t vyk_get_snapshot(DatabaseHandle *db, const char *table,
                         const uint8_t *key, size_t key_len, uint64_t read_ts,
                         uint8_t **out_value, size_t *out_len);

/* Removes `key` from `table`; a key that did not exist is no error.
 * Returns 0, -1, -2, -3. */
VYK_API int32_t vyk_delete(DatabaseHandle *db, const char *table, const uint8_t *key,
                   size_t key_len);

/* Writes into *out_count the entries pending in the write tier plus those in
 * the table's write-optimized store (the tiers are not merged).
 * Returns 0, -1, -2, -3. */
VYK_API int32_t vyk_count(DatabaseHandle *db, const char *table, size_t *out_count);

/* ---- Scans and their results -------------------------------------------- */

/* Every pair of `table`, versions decoded as the conventions above say: in
 * the order of the stored keys, which is key order for plain keys, while a
 * key stored plainly and as versions appears once for each of them, so
 * decoded keys can repeat or come out of order. On success *out_result
 * receives a new ScanResult. Returns 0, -1, -2, -3. */
VYK_API int32_t vyk_scan(DatabaseHandle *db, const char *table, ScanResult **out_result);

/* The pairs with start <= key < end, in key order and exactly as stored.
 * Returns 0, -1 (also for a NULL key of length 0), -2, -3. */
VYK_API int32_t vyk_range(DatabaseHandle *db, const char *table, const uint8_t *start,
                  size_t start_len, const uint8_t *end, size_t end_len,
                  ScanResult **out_result);

/* The pairs of vyk_scan packed into one buffer: per entry a 4-byte
 * little-endian key length, the key, a 4-byte little-endian value length, the
 * value. Returns 0, -1, -2, -3 (also when a key or value is 2^32 bytes or
 * longer). */
VYK_API int32_t vyk_scan_zero_copy(DatabaseHandle *db, const char *table,
                           ZeroCopyResult **out_result);

/* Number of pairs in the result; 0 for NULL. */
VYK_API size_t vyk_scan_result_count(const ScanResult *result);

/* Points *out_key at the key of pair `index` inside the result (valid until
 * the result is freed). Returns 0, -1, or -4 when index >= count. */
VYK_API int32_t vyk_scan_result_key(const ScanResult *result, size_t index,
                            const uint8_t **out_key, size_t *out_len);

/* Points *out_value at the value of pair `index` inside the result.
 * Returns 0, -1, or -4 when index >= count. */
VYK_API int32_t vyk_scan_result_value(const ScanResult *result, size_t index,
                              const uint8_t **out_value, size_t *out_len);

/* Frees the result and every buffer in it. NULL is ignored. */
VYK_API void vyk_scan_result_free(ScanResult *result);

/* Number of packed entries; 0 for NULL. */
VYK_API size_t vyk_zero_copy_result_count(const ZeroCopyResult *result);

/* Points *out_data at the packed buffer (valid until the result is freed) and
 * writes its length in bytes. Returns 0 or -1. */
VYK_API int32_t vyk_zero_copy_result_data(const ZeroCopyResult *result,
                                  const uint8_t **out_data, size_t *out_len);

/* Frees the result and its buffer. NULL is ignored. */
VYK_API void vyk_zero_copy_result_free(ZeroCopyResult *result);

/* ---- Client-side transactions ------------------------------------------- */

/* Starts a buffer of operations on `db`. The transaction keeps the handle
 * without a reference: keep the handle open until commit or rollback.
 * Returns NULL when `db` is NULL. */
VYK_API Transaction *vyk_begin_transaction(DatabaseHandle *db);

/* Buffers an insert; nothing reaches the database before commit.
 * Returns 0, -1, -2. */
VYK_API int32_t vyk_transaction_insert(Transaction *txn, const char *table,
                               const uint8_t *key, size_t key_len,
                               const uint8_t *value, size_t value_len);

/* Buffers a delete. Returns 0, -1, -2. */
VYK_API int32_t vyk_transaction_delete(Transaction *txn, const char *table,
                               const uint8_t *key, size_t key_len);

/* Applies the buffered inserts, one batch per table, then the deletes in call
 * order, and frees the transaction whatever the outcome. Steps applied before
 * a failure stay applied; an insert that a catalogue table refuses, or any
 * write into "__meta__/dropped_tables" (see the top of this file), fails the
 * commit before anything is applied.
 * Returns 0, -1, -3. */
VYK_API int32_t vyk_transaction_commit(Transaction *txn);

/* Discards the buffered operations and frees the transaction. NULL is
 * ignored. */
VYK_API void vyk_transaction_rollback(Transaction *txn);

/* ---- Timestamps and versions -------------------------------------------- */

/* Allocates the next commit timestamp (the first on a new database is 2).
 * Returns 0 for NULL. */
VYK_API uint64_t vyk_allocate_commit_ts(DatabaseHandle *db);

/* The last timestamp handed out (1 on a new database). Returns 0 for NULL. */
VYK_API uint64_t vyk_current_timestamp(DatabaseHandle *db);

/* Collects the versions that no read at or after the watermark (the oldest
 * open snapshot's timestamp, else the current timestamp) needs: those below
 * a key's newest version at or below the watermark, then a deleted version
 * with nothing older left and no plain value beside it. *out_removed
 * receives the number of copies removed. It runs beside every other call,
 * a bounded chunk of keys at a time, and holds up no writer for longer than
 * one chunk's reads, one key's reads or one key's removal. A version
 * written later below a collected watermark may become visible where a
 * collected deleted version stood: a read at or after the delete's
 * timestamp then answers it. It collects every table vyk_table_names
 * lists, used since the open or not; a table whose files are damaged
 * fails it.
 * Returns 0, -1, -3. */
VYK_API int32_t vyk_gc(DatabaseHandle *db, size_t *out_removed);

/* ---- SQL and schema ----------------------------------------------------- */

/* Runs the first statement of the SQL text `sql` (the text's other statements
 * are parsed, so a syntax error anywhere fails the call, but not run).
 * *out_rows receives the number of rows the statement answered: the rows of
 * a query's result, or 1 for INSERT, UPDATE, DELETE and the schema
 * statements, whose one-row answer holds their count; 0 for a text without
 * a statement. The result itself stays inside the library. On failure
 * *out_rows is untouched. A table's first column is its rows' key: an
 * INSERT of a row whose first value a stored row already has replaces that
 * row, and still counts it. Views and materialized views are kept in
 * memory only, and last until the database closes. Returns 0, -1 (a NULL
 * argument), -2 (`sql` is not UTF-8), -3 (the statement failed). */
VYK_API int32_t vyk_execute_sql(DatabaseHandle *db, const char *sql, size_t *out_rows);

/* Drops the SQL table that `table` names (taken as a name, never as SQL),
 * found as every SQL statement finds its table: a view, plain or
 * materialized, whose name is exactly `table` is meant first, and is no
 * table to drop (-3); else the table of exactly that name; else the one
 * table or view whose name equals `table` but for letter case (-3 when that
 * is a view, or when two or more do). It drops the table's schema, its
 * index definitions, its rows in every storage table and their cached
 * copies, and, on a file-based database, its catalogue records and its
 * files. The drop is whole or nothing: -3 leaves the table as it was, in
 * this session and after a reopen; once the removal of the schema record is
 * durable the drop answers 0, and any rows, files or index records it could
 * not remove then are removed at the next open (or when a table of that
 * name is created) and never come back. Returns 0, -1, -2, -3 (no such
 * table, or the drop failed). */
VYK_API int32_t vyk_drop_table(DatabaseHandle *db, const char *table);

/* The tables that have a schema (made by CREATE TABLE or a snapshot load).
 * *out_list receives a new StringList. Returns 0 or -1. */
VYK_API int32_t vyk_list_tables(DatabaseHandle *db, StringList **out_list);

/* Every table name known to the write tier and the write-optimized stores:
 * on a file-based database, every table whose files its directory holds,
 * whether or not a call used it since the open (a read of a table never
 * written makes empty files for it). Listing opens and creates nothing.
 * Returns 0, -1, -3. */
VYK_API int32_t vyk_table_names(DatabaseHandle *db, StringList **out_list);

/* 1 when a table of exactly that name has a schema, else 0. */
VYK_API int32_t vyk_table_exists(DatabaseHandle *db, const char *table);

/* Number of strings in the list; 0 for NULL. */
VYK_API size_t vyk_string_list_count(const StringList *list);

/* Points *out_str at the bytes of string `index` (not NUL-terminated; valid
 * until the list is freed). Returns 0, -1, or -4 when index >= count. */
VYK_API int32_t vyk_string_list_get(const StringList *list, size_t index,
                            const char **out_str, size_t *out_len);

/* Frees the list and its strings. NULL is ignored. */
VYK_API void vyk_string_list_free(StringList *list);

/* Registers a new, empty in-memory hash index on (table, column); existing
 * rows are not indexed and nothing is persisted. Returns 0, -1, -2, -3 (also
 * when the index exists). */
VYK_API int32_t vyk_create_index(DatabaseHandle *db, const char *table,
                         const char *column);

/* Removes the index on (table, column). An index that CREATE INDEX made
 * keeps its name, and on files its catalogue record, until DROP INDEX or
 * DROP TABLE removes them; until then CREATE INDEX refuses that column
 * under another name. Returns 0, -1, -2, -3 (also when there is no such
 * index). */
VYK_API int32_t vyk_drop_index(DatabaseHandle *db, const char *table,
                       const char *column);

/* 1 when an index on (table, column) is registered, else 0. */
VYK_API int32_t vyk_has_index(DatabaseHandle *db, const char *table,
                      const char *column);

/* ---- Durability and snapshots ------------------------------------------- */

/* Moves every pending entry of the write tier into the write-optimized
 * stores. Returns 0, -1, -3. */
VYK_API int32_t vyk_flush(DatabaseHandle *db);

/* Writes a snapshot of an in-memory database (schemas, index definitions, row
 * counters and the flushed entries of counted tables) to the file `path`,
 * replacing it in one step: 0 means the new file survives a power loss, and
 * -3 leaves the old file (or none) in place, also when the directory cannot
 * be written or synced; only where a failed sync cannot be undone (the old
 * file, or none, cannot be put back, or the file system cannot swap two
 * names) does -3 leave the new file in place. Returns 0, -1, -2, -3 (also
 * for a file-based database). */
VYK_API int32_t vyk_save_to_file(DatabaseHandle *db, const char *path);

/* Builds a new in-memory database from the snapshot file `path`. Returns a new
 * handle, or NULL on any failure. */
VYK_API DatabaseHandle *vyk_load_from_file(const char *path);

/* 1 when the database carries an encryption setting, else 0. */
VYK_API int32_t vyk_is_encrypted(DatabaseHandle *db);

#ifdef __cplusplus
}
#endif

#endif /* VYK_H */
