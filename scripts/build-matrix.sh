#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the whole tree (library, tests, tool, benchmark) in every CMake
# build type with g++ and with clang, warnings as errors, one build tree
# each in build-matrix/<compiler>-<type>/. It only builds: the tests run in
# one type (scripts/test.sh). gcc-lto is RelWithDebInfo linked with g++'s
# link-time optimiser, the one build that sees every translation unit of a
# program at once: a type defined differently in two of them (-Wodr) fails it.
#   scripts/build-matrix.sh [COMPILER-TYPE...]   e.g. gcc-Release, gcc-lto (default: all nine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
combos=("$@")
if ((${#combos[@]} == 0)); then
  for compiler in gcc clang; do
    for type in Debug Release RelWithDebInfo MinSizeRel; do combos+=("$compiler-$type"); done
  done
  combos+=(gcc-lto)
fi

mkdir -p "$root/build-matrix"
failed=()
for combo in "${combos[@]}"; do
  compiler=${combo%%-*} type=${combo#*-}
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "build matrix: unknown compiler in '$combo'" >&2; exit 2 ;;
  esac
  extra=()
  if [[ "$type" == lto ]]; then
    # Clang's LTO has no ODR check. -Werror=odr on the link lines too: that
    # is where lto1 compares the types.
    [[ "$compiler" == gcc ]] || { echo "build matrix: lto is a g++ build, not '$combo'" >&2; exit 2; }
    type=RelWithDebInfo
    extra=(-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_CXX_FLAGS=-Werror=odr
           -DCMAKE_EXE_LINKER_FLAGS=-Werror=odr -DCMAKE_SHARED_LINKER_FLAGS=-Werror=odr)
  fi
  build=$root/build-matrix/$combo
  start=$SECONDS
  if cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
       -DCMAKE_CXX_COMPILER="$cxx" -DBREVAK_WERROR=ON -DBREVAK_BUILD_TESTS=ON \
       -DBREVAK_BUILD_TOOLS=ON -DBREVAK_BUILD_BENCH=ON "${extra[@]}" >"$build.log" 2>&1 \
     && cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1; then
    echo "== $combo: built in $((SECONDS - start)) s"
  else
    echo "== $combo: FAILED (log: $build.log)"
    grep -E 'error|Error' "$build.log" | head -10 || true
    failed+=("$combo")
  fi
done
if ((${#failed[@]})); then
  echo "build matrix: failed: ${failed[*]}" >&2
  exit 1
fi
echo "build matrix: ${#combos[@]} builds passed"
