#!/usr/bin/env bash
# Kills a writer of a file-based database with SIGKILL 200 times at random
# moments and checks every acknowledged write after each reopen
# (tests/crash/crash_check.cpp). Prints "N runs, M lost writes, K failed
# opens, H half-dropped tables"; exits non-zero unless M, K and H are 0.
#
# Usage: scripts/crash_test.sh [runs] [max-kill-ms] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
max_kill_ms=${2:-1000}
seed=${3:-$RANDOM}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 3 --target crash_check >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vyk-crash-XXXXXX")
echo "kills within ${max_kill_ms} ms of each start, scratch $scratch" >&2
build/release/tests/crash_check "$scratch" "$runs" "$max_kill_ms" "$seed"
