#!/usr/bin/env bash
# Runs the SQL benchmarks beside their reference: installs DuckDB's library
# from the npm registry into the release tree (once), then runs bench_sql
# (SQL through the C interface) at default threads and again held to one
# core. `scripts/bench_sql.sh executor [args]` runs bench_executor (the
# executor on prepared batches) instead, passing the arguments on (say
# --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
prefix=$build/node-duckdb
lib=$prefix/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so
if [[ ! -f $lib ]]; then
  npm install --prefix "$prefix" --no-audit --no-fund --no-save @duckdb/node-api@1.5.6-r.1 >/dev/null
fi
export VYK_DUCKDB_LIB=$PWD/$lib
if [[ ${1:-} == executor ]]; then
  shift
  cmake --build "$build" --target bench_executor >/dev/null
  "$build/bench/bench_executor" "$@"
else
  cmake --build "$build" --target bench_sql >/dev/null
  "$build/bench/bench_sql"
  "$build/bench/bench_sql" --one-core
fi
