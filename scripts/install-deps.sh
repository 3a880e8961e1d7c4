#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine
# (run as root). Packages already present are left alone.
set -euo pipefail

packages=(
  abigail-tools
  cmake ninja-build g++ clang libclang-rt-14-dev binutils
  libgtest-dev libgmock-dev libbenchmark-dev sox valgrind
  libsndfile1-dev libsoxr-dev libcli11-dev pkg-config python3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
