#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job from a fresh clone: builds the library and brevak-pcm, makes a one-second
# test tone and encodes it to DVD LPCM, BDAV LPCM and WAV with brevak-pcm.
# Output goes to demo/ (or the directory given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-demo}
jobs=$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))
# A first build leaves the tests out: the main job's set-up
# (scripts/install-main.sh) has no GoogleTest. An existing build keeps its
# configuration.
if [[ -f build/CMakeCache.txt ]]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -DBREVAK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build -j "$jobs" >/dev/null

tool=build/tools/brevak-pcm/brevak-pcm
mkdir -p "$out"
"$tool" tone --seconds 1 "$out/tone.wav"
# A .lpcm name gets plain frames, the form mplex takes; --header keeps the
# parameter header.
"$tool" encode --format dvd --units "$out/tone.dvd.csv" "$out/tone.wav" "$out/tone.dvd.lpcm"
"$tool" encode --format bdav --units "$out/tone.bdav.csv" "$out/tone.wav" "$out/tone.bdav.lpcm"
"$tool" encode --format wav "$out/tone.wav" "$out/tone.out.wav"
echo "demo: outputs in $out/"
