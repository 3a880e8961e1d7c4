#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seeds of readers_fuzzer into fuzz/corpus/readers/: small files
of every form the readers meet, each a few KB. The RIFF family, AIFF and CAF
with their channel layout chunks are written here (WAV by the CLI tests' own
writer); MPEG audio, FLAC, Ogg and the containers an FFmpeg reader takes
(Matroska, MP4, MPEG-TS and MPEG-PS) by ffmpeg, where it is installed.

    fuzz/make_reader_seeds.py [OUT_DIR]

The output is the same on every run with the same ffmpeg (bit-exact flags,
no metadata); what ffmpeg cannot write is left out with a note.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "cli"))
from clitest import KSDATAFORMAT_TAIL, wav_bytes  # noqa: E402

MAX_SEED = 8 << 10


def tone(frames, channels, bits=16, rate=48000, big_endian=False):
    """A quiet sine per channel, as integer PCM of `bits` bits."""
    width = bits // 8
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = int(0.25 * math.sin(2 * math.pi * (440 + 110 * c) * i / rate) * (1 << (bits - 1)))
            out += (v & ((1 << bits) - 1)).to_bytes(width, "big" if big_endian else "little")
    return bytes(out)


def float_tone(frames, channels):
    return b"".join(struct.pack("<f", 0.25 * math.sin(2 * math.pi * 440 * i / 48000))
                    for i in range(frames) for _ in range(channels))


def chunk(cid, body, big_endian=False):
    """A RIFF (or AIFF) chunk, with its pad byte when odd."""
    return cid + struct.pack(">I" if big_endian else "<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def extensible_fmt(channels, rate, bits, mask, valid=None, tag=1):
    align = channels * bits // 8
    return (struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * align, align, bits) +
            struct.pack("<HHI", 22, valid or bits, mask) + struct.pack("<H", tag) + KSDATAFORMAT_TAIL)


def wide_wav(magic, channels, bits, mask, data, frames):
    """RF64 or BW64: both 32-bit sizes all ones, the real ones in ds64."""
    fmt = chunk(b"fmt ", extensible_fmt(channels, 48000, bits, mask))
    riff = 4 + 36 + len(fmt) + 8 + len(data)
    ds64 = chunk(b"ds64", struct.pack("<QQQI", riff, len(data), frames, 0))
    return (magic + b"\xff\xff\xff\xff" + b"WAVE" + ds64 + fmt + b"data\xff\xff\xff\xff" + data)


W64_RIFF = bytes([0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00])
W64_TAIL = bytes([0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A])


def w64_guid(name):
    return name + W64_TAIL


def wave64(channels, bits, mask, data, extra=b""):
    """Sony Wave64: GUID chunk ids, 64-bit sizes that count their 24-byte
    header, 8-byte alignment."""
    def c(name, body):
        pad = (-len(body)) % 8
        return w64_guid(name) + struct.pack("<Q", 24 + len(body)) + body + bytes(pad)
    body = w64_guid(b"wave") + extra + c(b"fmt ", extensible_fmt(channels, 48000, bits, mask)) + c(b"data", data)
    return W64_RIFF + struct.pack("<Q", 24 + len(body)) + body


def extended80(rate):
    """AIFF's 80-bit float sample rate."""
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


# CoreAudio's AudioChannelLayout, as AIFF's CHAN and CAF's chan carry it:
# a tag, a bitmap, then channel descriptions (label, flags, three floats).
def channel_layout(tag=0, bitmap=0, labels=()):
    return struct.pack(">III", tag, bitmap, len(labels)) + b"".join(
        struct.pack(">IIfff", label, 0, 0, 0, 0) for label in labels)


LAYOUT_5_1_A = (121 << 16) | 6  # L R C LFE Ls Rs
LAYOUT_BITMAP = 1 << 16
LABELS_5_1 = (1, 2, 3, 4, 5, 6)  # L R C LFE Ls Rs


def aiff(channels, bits, frames, chan=None, compressed=None):
    """AIFF (or AIFF-C with `compressed`, e.g. b"sowt"): COMM, CHAN, SSND."""
    little = compressed == b"sowt"
    data = tone(frames, channels, bits, big_endian=not little)
    comm = struct.pack(">hIh", channels, frames, bits) + extended80(48000)
    kind = b"AIFF"
    chunks = b""
    if compressed is not None:
        kind = b"AIFC"
        comm += compressed + b"\x00"  # an empty Pascal name, padded
        chunks += chunk(b"FVER", struct.pack(">I", 0xA2805140), True)
    chunks += chunk(b"COMM", comm, True)
    if chan is not None:
        chunks += chunk(b"CHAN", chan, True)
    chunks += chunk(b"SSND", struct.pack(">II", 0, 0) + data, True)
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + kind + chunks


def caf(channels, bits, frames, chan=None, data_size=None):
    """CAF: desc, chan, data (its size -1 when `data_size` says so)."""
    def c(cid, body, size=None):
        return cid + struct.pack(">q", len(body) if size is None else size) + body
    desc = struct.pack(">d4sIIIII", 48000.0, b"lpcm", 0, channels * bits // 8, 1, channels, bits)
    out = b"caff" + struct.pack(">HH", 1, 0) + c(b"desc", desc)
    if chan is not None:
        out += c(b"chan", chan)
    return out + c(b"data", struct.pack(">I", 0) + tone(frames, channels, bits, big_endian=True), data_size)


def python_seeds():
    pcm = tone(64, 2)
    junk = chunk(b"JUNK", bytes(28))
    odd = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"seed\0")  # odd size: a pad byte
    return {
        "plain_16_stereo.wav": wav_bytes(pcm, 48000, 2, 16),
        "plain_unknown_size.wav": wav_bytes(pcm, 48000, 2, 16, announced=0xFFFFFFFF, riff=0xFFFFFFFF),
        "plain_cut.wav": wav_bytes(pcm, 48000, 2, 16, announced=len(pcm) + 64),
        "chunks_around.wav": wav_bytes(pcm, 44100, 2, 16, extra_chunks=junk + odd, trailer=odd),
        "extensible_24_5.1.wav": wav_bytes(tone(32, 6, 24), 48000, 6, 24, mask=0x3F),
        "extensible_20_in_24.wav": wav_bytes(tone(32, 2, 24), 96000, 2, 24, mask=0x3, valid_bits=20),
        "extensible_no_positions.wav": wav_bytes(tone(16, 10, 16), 48000, 10, 16, mask=0),
        "float_32.wav": wav_bytes(float_tone(64, 1), 48000, 1, 32, tag=3),
        "float_64_extensible.wav": wav_bytes(bytes(8 * 32 * 2), 48000, 2, 64, tag=3, mask=0x3),
        "mulaw_fact.wav": wav_bytes(bytes(range(128)), 8000, 1, 8, tag=7,
                                    extra_chunks=chunk(b"fact", struct.pack("<I", 128))),
        "rf64_24_stereo.wav": wide_wav(b"RF64", 2, 24, 0x3, tone(64, 2, 24), 64),
        "bw64_16_5.1.wav": wide_wav(b"BW64", 6, 16, 0x3F, tone(32, 6), 32),
        "wave64_24_stereo.w64": wave64(2, 24, 0x3, tone(64, 2, 24)),
        "wave64_junk.w64": wave64(1, 16, 0x4, tone(64, 1), extra=w64_guid(b"junk") + struct.pack("<Q", 32) + bytes(8)),
        "chan_tag.aiff": aiff(6, 16, 32, channel_layout(tag=LAYOUT_5_1_A)),
        "chan_bitmap.aiff": aiff(6, 24, 32, channel_layout(tag=LAYOUT_BITMAP, bitmap=0x3F)),
        "chan_labels.aiff": aiff(6, 16, 32, channel_layout(labels=LABELS_5_1)),
        "sowt.aifc": aiff(2, 16, 64, compressed=b"sowt"),
        "chan_tag.caf": caf(6, 16, 32, channel_layout(tag=LAYOUT_5_1_A)),
        "chan_labels_24.caf": caf(6, 24, 32, channel_layout(labels=LABELS_5_1)),
        "open_data.caf": caf(2, 16, 32, data_size=-1),  # written by a stream: to the end
    }


# ffmpeg's seeds: (name, input options, output options). Bit-exact, no
# metadata, so that a second run writes the same bytes.
TONE = ["-f", "lavfi", "-i", "sine=f=440:d={d}:r={r}"]
FFMPEG_SEEDS = [
    ("xing.mp3", 0.2, 44100, ["-ac", "2", "-c:a", "libmp3lame", "-q:a", "6", "-id3v2_version", "0"]),
    ("no_xing.mp3", 0.2, 44100, ["-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0",
                                 "-id3v2_version", "0"]),
    ("id3_tagged.mp3", 0.1, 32000, ["-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0"]),
    ("layer2.mp2", 0.1, 48000, ["-ac", "2", "-c:a", "mp2", "-b:a", "64k", "-f", "mp2"]),
    ("stereo.flac", 0.05, 8000, ["-ac", "2", "-c:a", "flac", "-compression_level", "0"]),
    ("5.1.flac", 0.02, 8000, ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "flac"]),
    ("vorbis.ogg", 0.1, 44100, ["-c:a", "libvorbis", "-q:a", "0"]),
    ("opus.opus", 0.1, 48000, ["-c:a", "libopus", "-b:a", "16k"]),
    ("ima_adpcm.wav", 0.1, 22050, ["-c:a", "adpcm_ima_wav"]),
    ("sun.au", 0.05, 8000, ["-c:a", "pcm_mulaw"]),
    ("creative.voc", 0.05, 8000, ["-c:a", "pcm_u8"]),
    ("alac.caf", 0.05, 44100, ["-c:a", "alac"]),
    ("layout.caf", 0.02, 8000, ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le"]),
    ("layout.aiff", 0.02, 8000, ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16be"]),
    ("ffmpeg.w64", 0.01, 48000, ["-ac", "2", "-c:a", "pcm_s24le"]),
    ("ffmpeg_rf64.wav", 0.01, 48000, ["-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always"]),
    # The containers an FFmpeg reader takes.
    ("pcm.mkv", 0.01, 48000, ["-ac", "2", "-c:a", "pcm_s16le"]),
    ("aac.mp4", 0.1, 48000, ["-ac", "2", "-c:a", "aac", "-b:a", "32k"]),
    ("mp2.ts", 0.05, 48000, ["-c:a", "mp2", "-b:a", "64k"]),
    ("ac3.ts", 0.05, 48000, ["-ac", "2", "-c:a", "ac3", "-b:a", "96k"]),
    ("mp2.mpg", 0.05, 48000, ["-c:a", "mp2", "-b:a", "64k", "-f", "vob"]),
]


def without_flac_padding(data):
    """FLAC without its PADDING blocks (ffmpeg leaves 8 KiB of room for tags)."""
    if data[:4] != b"fLaC":
        return data
    blocks, at, last = [], 4, False
    while not last:
        head = data[at]
        last = head & 0x80 != 0
        size = int.from_bytes(data[at + 1:at + 4], "big")
        if head & 0x7F != 1:
            blocks.append([head & 0x7F, data[at + 4:at + 4 + size]])
        at += 4 + size
    blocks[-1][0] |= 0x80
    return b"fLaC" + b"".join(bytes([kind]) + len(body).to_bytes(3, "big") + body
                              for kind, body in blocks) + data[at:]


def ffmpeg_seeds(work):
    if shutil.which("ffmpeg") is None:
        print("ffmpeg not found: its seeds (MPEG audio, FLAC, Ogg, containers) are left out")
        return {}
    out = {}
    for name, seconds, rate, options in FFMPEG_SEEDS:
        path = os.path.join(work, name)
        args = [a.format(d=seconds, r=rate) for a in TONE]
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", *args, "-map_metadata", "-1",
               "-fflags", "+bitexact", "-flags:a", "+bitexact", *options, path]
        r = subprocess.run(cmd, capture_output=True)
        if r.returncode != 0:
            print(f"{name}: ffmpeg cannot write it here: {r.stderr.decode().strip().splitlines()[-1:]}")
            continue
        with open(path, "rb") as f:
            out[name] = without_flac_padding(f.read())
    return out


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus", "readers")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="brevak-seeds-") as work:
        seeds = {**python_seeds(), **ffmpeg_seeds(work)}
    for name, data in sorted(seeds.items()):
        if len(data) > MAX_SEED:
            sys.exit(f"{name}: {len(data)} bytes, more than a seed should hold ({MAX_SEED})")
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out_dir}")


if __name__ == "__main__":
    main()
