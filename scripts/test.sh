#!/usr/bin/env bash
# Builds and runs every test: a release tree; a clang Debug tree with
# AddressSanitizer and UndefinedBehaviorSanitizer whose layers also serve the
# libFuzzer targets, each run briefly as one of its tests, and the
# benchmarks, built there only to check that they compile and link with
# clang; and a ThreadSanitizer tree for the tests whose code starts or shares
# threads. Every tree treats warnings as errors (VYK_WERROR), and clang's
# also checks the lock annotations (-Wthread-safety).
# The sanitizer trees keep line tables only (-g1): all that a report's stack
# needs, at a fraction of full debug information's compile and link time.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# Many tests wait (on threads, sleeps, child processes) rather than compute,
# so CTest runs four at a time per CPU.
test_jobs=$((jobs * 4))

started=$SECONDS
stage_started=$SECONDS
# stage_done NAME: prints how long the stage that ends here took.
stage_done() {
  echo "== stage '$1' took $((SECONDS - stage_started)) s ($((SECONDS - started)) s in all)"
  stage_started=$SECONDS
}

scripts/setup.sh
stage_done setup

# configure_and_build DIR [CMAKE OPTIONS...] [-- BUILD TARGETS...]
configure_and_build() {
  local dir=$1; shift
  local options=() targets=()
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  if (($#)); then shift; targets=(--target "$@"); fi
  cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  stage_done "build $dir"
}

# A Debug tree configured before its compiler became clang starts afresh.
if [[ -f build/debug/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build/debug/CMakeCache.txt; then
  rm -rf build/debug
fi
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DVYK_WERROR=ON
configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug -DVYK_SANITIZE=ON -DVYK_FUZZ=ON -DVYK_WERROR=ON \
  -DVYK_BUILD_BENCH=ON -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TSAN=ON -DVYK_WERROR=ON -DVYK_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -- vyk_tests

# clang's sanitizer runtimes name a report's frames through an external
# symbolizer, which they do not find on their own here.
symbolizer=$(command -v llvm-symbolizer-16 llvm-symbolizer addr2line | head -n 1 || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:external_symbolizer_path=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$symbolizer
export TSAN_OPTIONS=halt_on_error=1

status=0
echo "== release tests"
ctest --test-dir build/release --output-on-failure -j "$test_jobs" || status=1
stage_done "release tests"
echo "== debug (ASan+UBSan) tests and short fuzz runs"
ctest --test-dir build/debug --output-on-failure -j "$test_jobs" || status=1
stage_done "debug tests"
echo "== ThreadSanitizer tests"
ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" || status=1
stage_done "ThreadSanitizer tests"

exit $status
