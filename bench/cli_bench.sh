#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# brevak-pcm against the copy floor and its peers, side by side. Run by
# hand (after scripts/install-deps.sh and a build); not a test, not a gate.
# The figures are only as quiet as the machine: run it with nothing else
# going on.
#
#   bench/cli_bench.sh [BUILD_DIR] [ROUNDS]     defaults: build, 5
#   SIZE_MIB=1024 SMALL_MIB=256 WORK=DIR        input sizes, scratch directory
#   BATCH_MIB=16                                each input of the batch row
#
# It makes its own inputs in WORK (default: a new directory under
# /var/tmp, a disk rather than tmpfs): a SIZE_MIB 48 kHz stereo 16-bit WAV,
# and SMALL_MIB inputs for the resampling (44.1 kHz), conversion, 24-bit
# and 5.1 and 7.1 rows. They sound like music at ordinary levels: tones
# and a little noise, peaks near -9 dBFS (ten seconds made by ffmpeg's
# aevalsrc, repeated). Full-scale white noise sends ffmpeg and sox down slow
# clipping paths; the noise rows show that beside the others. Every command runs once per round, in a new order each round;
# the figure is the median over the rounds, in GB/s of input. Each row's
# ratio is to the floor of its group:
#   file     dd bs=1M conv=fsync  (as durable as brevak-pcm's own output)
#   scratch  dd bs=1M             (through user space; --no-sync)
#   null     dd bs=1M conv=swab to /dev/null
#   pipe     cat | cat | cat
#   resample ffmpeg -af aresample=resampler=soxr at 20-bit precision (libsoxr HQ)
#   convert  sox -b 16 with its default dither
#   speed    sox relabelled to 50 kHz, then rate -v to 48 kHz (film to PAL, 25/24)
#   film     ffmpeg -i IN -map 0:a:0 -f s32le /dev/null (decoding alone: a film's track)
#   loudness ffmpeg -af ebur128=peak=true -f null - (R128 with true peak, no output)
# cp copies inside the kernel (or shares blocks), so it is shown, not a floor.
# Last, a batch: 32 equal inputs resampled with -j set to the CPUs, against
# one of them alone times ceil(32 / CPUs) (the batch's ideal).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-5}
size_mib=${SIZE_MIB:-1024}
small_mib=${SMALL_MIB:-256}
tool=$(realpath "$build/tools/brevak-pcm/brevak-pcm")
[[ -x $tool ]] || { echo "no $tool: build first (scripts/test.sh)" >&2; exit 2; }
for t in ffmpeg sox dd cp; do
    command -v $t >/dev/null || { echo "$t is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work=${WORK:-$(mktemp -d /var/tmp/brevak-bench-XXXXXX)}
mkdir -p "$work"
[[ -n ${WORK:-} ]] || trap 'rm -rf "$work"' EXIT
cd "$work"

# Ten seconds of tones and a little noise, each channel its own chord.
music_block() {  # file rate channels bits
    local exprs=() c
    for ((c = 0; c < $3; c++)); do
        exprs+=("0.18*sin(2*PI*$((220 + 55 * c))*t)+0.1*sin(2*PI*$((330 + 40 * c))*t+1)+0.05*sin(2*PI*$((1250 + 100 * c))*t)+0.02*sin(2*PI*5100*t)+0.004*(2*random($c)-1)")
    done
    local IFS='|'
    ffmpeg -v error -y -f lavfi -i "aevalsrc=${exprs[*]}:s=$2:d=10" -c:a "pcm_s$4le" -f "s$4le" "$1"
}

# A canonical 44-byte WAV header, then the samples: random ones (nothing
# compresses) or music-like ones.
make_wav() {  # name rate channels bits mib [noise|music]
    local name=$1 rate=$2 ch=$3 bits=$4 bytes=$(($5 << 20)) kind=${6:-music}
    local align=$((ch * bits / 8))
    bytes=$((bytes / align * align))
    le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
    {
        printf 'RIFF'; printf "$(le32 $((bytes + 36)))"; printf 'WAVEfmt '
        printf "$(le32 16)$(le16 1)$(le16 "$ch")$(le32 "$rate")$(le32 $((rate * align)))"
        printf "$(le16 $align)$(le16 "$bits")"; printf 'data'; printf "$(le32 $bytes)"
        if [[ $kind == noise ]]; then
            head -c "$bytes" /dev/urandom
        else
            music_block block.raw "$rate" "$ch" "$bits"
            local block_bytes repeats
            block_bytes=$(stat -c %s block.raw)
            repeats=$(((bytes + block_bytes - 1) / block_bytes))
            # head closes the pipe once it has its bytes: the loop's SIGPIPE is no failure.
            { for ((i = 0; i < repeats; i++)); do cat block.raw; done; } | head -c "$bytes" || (($? == 141))
            rm -f block.raw
        fi
    } > "$name"
}
[[ -f in.wav ]] || make_wav in.wav 48000 2 16 "$size_mib"
[[ -f cd.wav ]] || make_wav cd.wav 44100 2 16 "$small_mib"
[[ -f in24.wav ]] || make_wav in24.wav 48000 2 24 "$small_mib"
# 6 and 8 channels with no declared layout: 5.1 and 7.1, reordered for BDAV.
[[ -f in51.wav ]] || make_wav in51.wav 48000 6 16 "$small_mib"
[[ -f in71.wav ]] || make_wav in71.wav 48000 8 16 "$small_mib"
[[ -f cd-noise.wav ]] || make_wav cd-noise.wav 44100 2 16 "$small_mib" noise
[[ -f in24-noise.wav ]] || make_wav in24-noise.wav 48000 2 24 "$small_mib" noise
# A film's track: the 7.1 input as FLAC in Matroska.
[[ -f film.mkv ]] || ffmpeg -v error -y -i in71.wav -c:a flac film.mkv

b="$tool encode -q"
# group@label@input@command (run by bash in WORK; outputs go to out.*)
commands=(
  "file@dd bs=1M conv=fsync@in.wav@dd if=in.wav of=out.raw bs=1M conv=fsync status=none"
  "file@brevak-pcm DVD@in.wav@$b in.wav out.pcm"
  "file@brevak-pcm BDAV@in.wav@$b --format bdav in.wav out.bdav"
  "file@brevak-pcm WAV@in.wav@$b in.wav out.wav"
  "file@brevak-pcm DVD --header@in.wav@$b --header in.wav out.lpcm"
  "file@brevak-pcm HDMV@in.wav@$b --format hdmv in.wav out.pcm"
  "file@brevak-pcm M2TS@in.wav@$b in.wav out.m2ts"
  "scratch@dd bs=1M@in.wav@dd if=in.wav of=out.raw bs=1M status=none"
  "scratch@cp@in.wav@cp in.wav out.raw"
  "scratch@dd bs=1M conv=swab@in.wav@dd if=in.wav of=out.raw bs=1M conv=swab status=none"
  "scratch@ffmpeg -f s16be@in.wav@ffmpeg -v error -y -i in.wav -f s16be out.raw"
  "scratch@ffmpeg -c:a pcm_dvd -f vob@in.wav@ffmpeg -v error -y -i in.wav -c:a pcm_dvd -f vob out.vob"
  "scratch@sox -t s16 -B@in.wav@sox in.wav -t s16 -B out.raw"
  "scratch@brevak-pcm DVD --no-sync@in.wav@$b --no-sync in.wav out.pcm"
  "scratch@brevak-pcm BDAV --no-sync@in.wav@$b --no-sync --format bdav in.wav out.bdav"
  "scratch@brevak-pcm WAV --no-sync@in.wav@$b --no-sync in.wav out.wav"
  "scratch@brevak-pcm DVD --header --no-sync@in.wav@$b --no-sync --header in.wav out.lpcm"
  "scratch@brevak-pcm DVD --no-sync --units@in.wav@$b --no-sync --units out.csv in.wav out.pcm"
  "scratch@brevak-pcm BDAV 5.1 --no-sync@in51.wav@$b --no-sync --format bdav in51.wav out.bdav"
  "scratch@brevak-pcm HDMV 5.1 --no-sync@in51.wav@$b --no-sync --format hdmv in51.wav out.pcm"
  "scratch@brevak-pcm M2TS 5.1 --no-sync@in51.wav@$b --no-sync in51.wav out.m2ts"
  "scratch@brevak-pcm BDAV 7.1 --no-sync@in71.wav@$b --no-sync --format bdav in71.wav out.bdav"
  "scratch@brevak-pcm DVD 24-bit --no-sync@in24.wav@$b --no-sync --bits 24 in24.wav out.pcm"
  "scratch@brevak-pcm BDAV 24-bit --no-sync@in24.wav@$b --no-sync --bits 24 --format bdav in24.wav out.bdav"
  "scratch@brevak-pcm WAV 24-bit --no-sync@in24.wav@$b --no-sync --bits 24 in24.wav out.wav"
  "scratch@ffmpeg -c:a pcm_dvd 24-bit -f vob@in24.wav@ffmpeg -v error -y -i in24.wav -c:a pcm_dvd -f vob out.vob"
  "null@dd bs=1M conv=swab@in.wav@dd if=in.wav of=/dev/null bs=1M conv=swab status=none"
  "null@brevak-pcm DVD@in.wav@$b in.wav /dev/null"
  "null@brevak-pcm BDAV@in.wav@$b --format bdav in.wav /dev/null"
  "null@brevak-pcm BDAV 5.1@in51.wav@$b --format bdav in51.wav /dev/null"
  "null@brevak-pcm BDAV 7.1@in71.wav@$b --format bdav in71.wav /dev/null"
  "null@brevak-pcm WAV@in.wav@$b --format wav in.wav /dev/null"
  "null@brevak-pcm DVD --header@in.wav@$b --header in.wav /dev/null"
  "pipe@cat | cat | cat@in.wav@cat in.wav | cat | cat > /dev/null"
  "pipe@brevak-pcm DVD@in.wav@cat in.wav | $b - - | cat > /dev/null"
  "pipe@brevak-pcm BDAV@in.wav@cat in.wav | $b --format bdav - - | cat > /dev/null"
  "pipe@brevak-pcm WAV@in.wav@cat in.wav | $b --format wav - - | cat > /dev/null"
  "pipe@brevak-pcm DVD --header@in.wav@cat in.wav | $b --header - - | cat > /dev/null"
  "resample@ffmpeg aresample=soxr@cd.wav@ffmpeg -v error -y -i cd.wav -af aresample=resampler=soxr:precision=20 -ar 48000 -f s16be out.raw"
  "resample@brevak-pcm --resample 48000@cd.wav@$b --no-sync --resample 48000 cd.wav out.lpcm"
  "resample@ffmpeg aresample=soxr, noise@cd-noise.wav@ffmpeg -v error -y -i cd-noise.wav -af aresample=resampler=soxr:precision=20 -ar 48000 -f s16be out.raw"
  "resample@brevak-pcm --resample 48000, noise@cd-noise.wav@$b --no-sync --resample 48000 cd-noise.wav out.lpcm 2>/dev/null"
  "convert@sox -b 16 (dither)@in24.wav@sox in24.wav -b 16 out.wav"
  "convert@brevak-pcm --convert@in24.wav@$b --no-sync --convert in24.wav out.lpcm"
  "convert@sox -b 16 (dither), noise@in24-noise.wav@sox in24-noise.wav -b 16 out.wav"
  "convert@brevak-pcm --convert, noise@in24-noise.wav@$b --no-sync --convert in24-noise.wav out.lpcm"
  "speed@sox -r 50000 ... rate -v 48k@in.wav@sox -r 50000 in.wav out.wav rate -v 48k"
  "speed@brevak-pcm --speed 25/24@in.wav@$b --no-sync --speed 25/24 in.wav out.wav"
  "film@ffmpeg -map 0:a:0 -f s32le@film.mkv@ffmpeg -v error -y -i film.mkv -map 0:a:0 -f s32le /dev/null"
  "film@brevak-pcm BDAV 7.1 from MKV (FLAC)@film.mkv@$b --format bdav film.mkv /dev/null"
  "loudness@ffmpeg ebur128=peak=true 7.1@in71.wav@ffmpeg -nostdin -v error -i in71.wav -af ebur128=peak=true -f null -"
  "loudness@brevak-pcm BDAV 7.1 --loudness@in71.wav@$b --no-sync --format bdav --loudness in71.wav out.bdav"
)
n=${#commands[@]}
declare -A times

# Warm the page cache: the inputs are read from memory.
cat in.wav cd.wav in24.wav in51.wav in71.wav cd-noise.wav in24-noise.wav film.mkv > /dev/null

# A fresh order each round (the same on every run of the script), so that
# no command always follows the same neighbour: what one leaves behind (the
# page cache to reclaim, blocks to discard) weighs on the next.
order_for_round() { seq 0 $((n - 1)) | shuf --random-source=<(yes "$1"); }
for ((r = 0; r < rounds; r++)); do
    mapfile -t order < <(order_for_round "$r")
    for i in "${order[@]}"; do
        IFS='@' read -r group label input cmd <<<"${commands[$i]}"
        rm -f out.*
        sync
        start=$(date +%s%N)
        bash -c "$cmd"
        end=$(date +%s%N)
        times[$i]+="$((end - start)) "
    done
    echo "round $((r + 1)) of $rounds done" >&2
done
rm -f out.*

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A floor
for ((i = 0; i < n; i++)); do
    IFS='@' read -r group label input _ <<<"${commands[$i]}"
    bytes=$(stat -c %s "$input")
    ns=$(echo "${times[$i]}" | median)
    gbs[$i]=$(awk -v b="$bytes" -v t="$ns" 'BEGIN { printf "%.3f", b / t }')
    [[ -n ${floor[$group]:-} ]] || floor[$group]=${gbs[$i]}
done

echo
echo "brevak-pcm $("$tool" --version | cut -d' ' -f2), $(nproc) CPUs, ${size_mib} MiB input (resample, convert, 24-bit: ${small_mib} MiB), median of $rounds rounds"
printf '| %-8s | %-36s | %6s | %8s |\n' group command "GB/s" "× floor"
printf '|%s|%s|%s|%s|\n' ---------- -------------------------------------- -------: ---------:
for ((i = 0; i < n; i++)); do
    IFS='@' read -r group label _ _ <<<"${commands[$i]}"
    ratio=$(awk -v a="${gbs[$i]}" -v f="${floor[$group]}" 'BEGIN { printf "%.2f", a / f }')
    printf '| %-8s | %-36s | %6s | %8s |\n' "$group" "$label" "${gbs[$i]}" "$ratio"
done

# The batch: 32 equal inputs (in the page cache, --no-sync, resampled).
batch_mib=${BATCH_MIB:-16}
cpus=$(nproc)
mkdir -p batch batch-out
[[ -f batch/b00.wav ]] || make_wav batch/b00.wav 44100 2 16 "$batch_mib"
for i in $(seq -w 1 31); do [[ -f batch/b$i.wav ]] || cp batch/b00.wav "batch/b$i.wav"; done
cat batch/*.wav > /dev/null
one=() all=()
for ((r = 0; r < rounds; r++)); do
    rm -f batch-out/*
    start=$(date +%s%N)
    $b --no-sync --resample 48000 batch/b00.wav batch-out/one.lpcm
    mid=$(date +%s%N)
    $b --no-sync --resample 48000 -j "$cpus" -o batch-out batch/*.wav
    end=$(date +%s%N)
    one+=("$((mid - start))") all+=("$((end - mid))")
done
rm -rf batch-out
one_ns=$(echo "${one[*]}" | median) all_ns=$(echo "${all[*]}" | median)
waves=$(((32 + cpus - 1) / cpus))
echo
echo "batch: 32 inputs of ${batch_mib} MiB, --resample 48000, -j $cpus: $(awk -v t="$all_ns" 'BEGIN { printf "%.3f", t / 1e9 }') s;" \
     "one input $(awk -v t="$one_ns" 'BEGIN { printf "%.3f", t / 1e9 }') s x $waves = $(awk -v t="$one_ns" -v w="$waves" 'BEGIN { printf "%.3f", t * w / 1e9 }') s;" \
     "ratio $(awk -v a="$all_ns" -v o="$one_ns" -v w="$waves" 'BEGIN { printf "%.2f", a / (o * w) }') (at most 1.25 on an idle machine)"
