#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh              release build with the default compiler, in build/
#   scripts/test.sh --sanitize   clang with AddressSanitizer + UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
args=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBREVAK_SANITIZE=ON
        -DCMAKE_BUILD_TYPE=Debug)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" "${args[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
