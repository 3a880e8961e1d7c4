#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and runs every test, with warnings as errors.
#   scripts/test.sh              optimised build with debug info, default compiler, in build/
#                                (the benchmark is built too: build/bench/)
#   scripts/test.sh --sanitize   clang with AddressSanitizer + UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
args=(-DBREVAK_WERROR=ON -DBREVAK_BUILD_TESTS=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBREVAK_SANITIZE=ON
         -DCMAKE_BUILD_TYPE=Debug)
else
  args+=(-DBREVAK_BUILD_BENCH=ON)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" "${args[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
