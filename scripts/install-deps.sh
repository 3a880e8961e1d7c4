#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests' set-up (scripts/test.sh, also --sanitize, and the benchmarks):
# the main job's packages and what the tests use, on a fresh Debian machine,
# run as root. Packages already present are left alone. Each group names who
# needs it. The other platforms and the packaging are CI's own set-up,
# scripts/install-ci.sh.
set -euo pipefail
cd "$(dirname "$0")"
./install-main.sh
packages=(
  # tests/ (BREVAK_BUILD_TESTS; scripts/cross-test.sh builds it for the
  # target from the sources this package ships)
  libgtest-dev
  # tests/cli/, tests/oracle/ (time: the peak memory of the tool alone;
  # jsonschema: the --json reports against their schema)
  python3 time python3-jsonschema
  # tests/oracle/ (real decoders as oracles), bench/cli_bench.sh, tests/cli/ (test inputs)
  ffmpeg sox
  # tests/cli/ (DVD authoring: mplex and dvdauthor)
  mjpegtools dvdauthor
  # bench/ (BREVAK_BUILD_BENCH, built by scripts/test.sh), bench/callgrind
  libbenchmark-dev valgrind
  # scripts/abi-check.sh (a test in Debug and RelWithDebInfo)
  abigail-tools
  # scripts/test.sh --sanitize, scripts/tsan-test.sh, scripts/fuzz.sh, scripts/build-matrix.sh
  clang libclang-rt-dev
)
./apt-install.sh "${packages[@]}"
