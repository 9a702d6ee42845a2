#!/usr/bin/env bash
# Runs the executor's SQL benchmark beside its reference: installs DuckDB's
# library from the npm registry into the release tree (once) and runs
# bench_executor with VYK_DUCKDB_LIB pointing at it. Extra arguments go to
# the benchmark program (say --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
prefix=$build/node-duckdb
lib=$prefix/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so
if [[ ! -f $lib ]]; then
  npm install --prefix "$prefix" --no-audit --no-fund --no-save @duckdb/node-api@1.5.6-r.1 >/dev/null
fi
cmake --build "$build" --target bench_executor >/dev/null
VYK_DUCKDB_LIB=$PWD/$lib "$build/bench/bench_executor" "$@"
