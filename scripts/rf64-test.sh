#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A WAV past 4 GiB: 7.1, 24-bit, 96 kHz raw PCM from a pipe, a little more
# than 4 GiB of it, through brevak-pcm into an extensible WAV on disk (the
# tool turns RIFF/JUNK into RF64/ds64 when it patches the sizes). ffprobe,
# libsndfile and sox must read it to its last sample. Needs about 5 GiB
# free where it writes (WORK, default a new folder under /var/tmp); under
# CI=true a lack of space is a failure, elsewhere a skip.
#   scripts/rf64-test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
tool=$build/tools/brevak-pcm/brevak-pcm
[[ -x $tool ]] || { echo "rf64 test: no $tool (build first)" >&2; exit 1; }
for t in ffprobe sox python3; do
  command -v $t >/dev/null || { echo "rf64 test: $t is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=${WORK:-$(mktemp -d /var/tmp/brevak-rf64-XXXXXX)}
trap 'rm -rf "$work"' EXIT
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kib < 5 * 1024 * 1024)); then
  echo "rf64 test: $((free_kib / 1024)) MiB free in $work, 5 GiB needed" >&2
  [[ ${CI:-} == true ]] && exit 1
  echo "rf64 test: SKIP" >&2
  exit 0
fi

frame=24                                # 8 channels of 3 bytes
frames=$(((4 * 1024 * 1024 * 1024 + 96 * 1000 * 1000) / frame))
data=$((frames * frame))
# Silence, then a last frame whose samples count 1 to 8.
last=$(printf '\\x%02x\\x00\\x00' 1 2 3 4 5 6 7 8)
{ head -c $((data - frame)) /dev/zero; printf "$last"; } |
  "$tool" encode --raw --rate 96000 --channels 8 --bits 24 --format wav --no-sync -q - "$work/big.wav"

fail() { echo "rf64 test: FAILED: $*" >&2; exit 1; }
[[ $(head -c 4 "$work/big.wav") == RF64 ]] || fail "the header is not RF64"
[[ $(stat -c %s "$work/big.wav") == $((data + 104)) ]] || fail "the file is not its header and the data"

# ffprobe: the length from ds64.
got=$(ffprobe -v error -select_streams a -show_entries stream=duration_ts,channels,channel_layout \
      -of default=nw=1 "$work/big.wav" | tr '\n' ' ')
[[ $got == *"channels=8"* && $got == *"channel_layout=7.1"* && $got == *"duration_ts=$frames"* ]] ||
  fail "ffprobe sees: $got (want $frames frames of 7.1)"
# ffmpeg decodes the last sample frame.
tail_bytes=$(ffmpeg -v error -sseof -0.001 -i "$work/big.wav" -f s24le - | tail -c $frame | od -An -tx1 | tr -d ' \n')
[[ $tail_bytes == 010000020000030000040000050000060000070000080000 ]] || fail "ffmpeg's last frame: $tail_bytes"
# sox: the sample count.
[[ $(sox --i -s "$work/big.wav") == "$frames" ]] || fail "sox counts $(sox --i -s "$work/big.wav") frames"
# libsndfile: the count, and the last frame after a seek.
python3 - "$work/big.wav" "$frames" <<'PY' || fail "libsndfile"
import ctypes, ctypes.util, sys
lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
class Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]
lib.sf_open.restype = ctypes.c_void_p
lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
lib.sf_seek.restype = ctypes.c_int64
lib.sf_seek.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
lib.sf_readf_int.restype = ctypes.c_int64
lib.sf_readf_int.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
info = Info()
f = lib.sf_open(sys.argv[1].encode(), 0x10, ctypes.byref(info))
assert f, "cannot open"
assert info.frames == int(sys.argv[2]), f"{info.frames} frames"
assert lib.sf_seek(f, info.frames - 1, 0) == info.frames - 1
buf = (ctypes.c_int32 * 8)()
assert lib.sf_readf_int(f, buf, 1) == 1
assert [v >> 8 for v in buf] == [1, 2, 3, 4, 5, 6, 7, 8], list(buf)
PY
echo "rf64 test: $frames frames ($data bytes of 7.1 24-bit) read back by ffprobe, ffmpeg, sox and libsndfile"
