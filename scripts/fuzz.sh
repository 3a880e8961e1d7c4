#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan + UBSan, in build-fuzz/) and runs
# each for a bounded time, all at once, starting from the seed corpora in
# fuzz/corpus/. Fails on any finding; a crashing input is left in
# build-fuzz/findings/<target>/ and replays with
#   build-fuzz/fuzz/<target> build-fuzz/findings/<target>/crash-...
# (a finding of readers_fuzzer is an input file as it is: brevak-pcm check
# FILE reads it too).
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-fuzz
targets=(session_fuzzer settings_fuzzer readers_fuzzer)
# A target's own flags. The readers' memory is bounded: a header that
# states 4 GiB must not make a reader allocate it.
declare -A flags=(
  [readers_fuzzer]="-dict=fuzz/readers.dict -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=25"
)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBREVAK_FUZZ=ON -DBREVAK_BUILD_TESTS=OFF -DBREVAK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j 4 --target "${targets[@]}"

# The committed seeds stay as they are: each run works on a copy.
pids=()
for t in "${targets[@]}"; do
  work=$build/runs/$t
  rm -rf "$work" "$build/findings/$t"
  mkdir -p "$work/corpus" "$build/findings/$t"
  cp fuzz/corpus/"${t%_fuzzer}"/* "$work/corpus/"
  # shellcheck disable=SC2086 # the flags are words
  "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 ${flags[$t]:-} \
    -artifact_prefix="$build/findings/$t/" "$work/corpus" >"$work/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "== $t: no finding; $(grep -E '^#[0-9]+.*DONE' "$build/runs/$t/log" | tail -1)"
  else
    status=1
    echo "== $t: FINDING (log: $build/runs/$t/log)"
    grep -E 'check failed|ERROR:|SUMMARY' "$build/runs/$t/log" | head -5 || true
    ls "$build/findings/$t"
  fi
done
exit "$status"
