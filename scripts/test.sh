#!/usr/bin/env bash
# Builds and runs every test: a release tree, a Debug tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, a ThreadSanitizer tree for
# the tests whose code starts or shares threads, and a clang tree that runs
# each libFuzzer target briefly. Exits non-zero when anything fails.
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

configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug -DVYK_SANITIZE=ON -DVYK_BUILD_BENCH=OFF
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TSAN=ON -DVYK_BUILD_BENCH=OFF -- vyk_tests

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

status=0
echo "== release tests"
ctest --test-dir build/release --output-on-failure -j "$test_jobs" || status=1
stage_done "release tests"
echo "== debug (ASan+UBSan) tests"
ctest --test-dir build/debug --output-on-failure -j "$test_jobs" || status=1
stage_done "debug tests"
echo "== ThreadSanitizer tests"
ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" || status=1
stage_done "ThreadSanitizer tests"

if compgen -G "tests/fuzz/*.cpp" >/dev/null; then
  echo "== fuzz targets (short runs)"
  configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_FUZZ=ON \
    -DVYK_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  ctest --test-dir build/fuzz --output-on-failure -j "$test_jobs" || status=1
  stage_done "fuzz runs"
fi

exit $status
