#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The threads test under ThreadSanitizer (clang), in build-tsan/: 16 threads
# with objects of their own must give what one thread gives, with no report.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBREVAK_WERROR=ON -DBREVAK_TSAN=ON -DBREVAK_BUILD_TESTS=ON -DBREVAK_BUILD_TOOLS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target threads_test
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build-tsan --output-on-failure --no-tests=error \
  -R '^threads_test$'
