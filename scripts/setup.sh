#!/usr/bin/env bash
# Installs, on Debian 12, every package that building and testing vyk needs.
# Only missing packages are installed; a machine that has them all is left
# untouched (no apt-get update either).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache binutils lld pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  liblmdb-dev librocksdb-dev                  # reference stores of bench/kv_references
  libtbb-dev nlohmann-json3-dev libflatbuffers-dev flatbuffers-compiler
  libzstd-dev libsnappy-dev libxxhash-dev libgcrypt20-dev zlib1g-dev libicu-dev
  clang-16 libclang-rt-16-dev
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# node and npm run the independent readers of the files we write; any node
# already on the PATH will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
