#!/usr/bin/env bash
# Builds the library in release mode and runs the demo host program over an
# in-memory and a file-based database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target vyk_demo
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
build/release/examples/vyk_demo "$dir/demo-db"
