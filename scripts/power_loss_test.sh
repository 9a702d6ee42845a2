#!/usr/bin/env bash
# Plays power losses at random points of journaled workloads of a
# file-based database, every other one with file faults injected, and
# kills chained with later sessions and losses, and checks every write
# acknowledged as durable after each reopen
# (tests/crash/power_loss_check.cpp). Prints "N points, F failed"; exits
# non-zero unless F is 0. Each failure prints the command that plays it
# again.
#
# Usage: scripts/power_loss_test.sh [workloads] [points] [operations] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
workloads=${1:-20}
points=${2:-30}
operations=${3:-1500}
seed=${4:-$RANDOM}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 3 --target power_loss_check >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vyk-power-loss-XXXXXX")
echo "$workloads workloads of $operations operations, $points points each, scratch $scratch" >&2
build/release/tests/power_loss_check "$scratch" "$workloads" "$points" "$operations" "$seed"
