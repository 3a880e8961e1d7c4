#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Real clients read what the module writes: ffmpeg's DVD and Blu-ray LPCM
encoders and decoders, libsndfile and ffprobe.

Run by CTest: test_oracle.py --host PATH [unittest args]

A case skips, saying why, when ffmpeg is missing; under CI=true a missing
tool fails instead: there the oracle must run. ffmpeg's pcm_bluray has no
20 bits, and its pcm_dvd encoder takes four layouts up to 9.8 Mbit/s: the
cases stay within what each can do.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import mpeg_ps  # noqa: E402
import requires  # noqa: E402

HOST = None

MODE = {ch: ch - 1 for ch in range(1, 9)}   # 1 to 8 channels: modes 0 to 7
QUANT = {16: 0, 20: 1, 24: 2}
# ffmpeg's names of the layouts its pcm_dvd encoder takes as they are, with no remix.
DVD_LAYOUT = {1: "mono", 2: "stereo", 6: "5.1(side)", 8: "7.1"}
# The most its encoder writes.
DVD_ENCODER_MAX_BITS_PER_SECOND = 9_800_000


def frame_samples(form, rate):
    if form == "dvd":
        return 80 if rate == 48000 else 160
    return rate // 200                       # BDAV: 5 ms


def noise(samples, channels, width, seed):
    """Full-scale noise: every bit of every sample takes both values."""
    rnd = random.Random(seed)
    return rnd.randbytes(samples * channels * width)


def clear_low_nibbles(pcm24):
    """24-bit little-endian samples cut to 20 bits."""
    out = bytearray(pcm24)
    out[0::3] = bytes(b & 0xF0 for b in pcm24[0::3])
    return bytes(out)


def reorder(pcm, width, channels, order):
    """Samples of each sample time put in the given channel order."""
    step = width * channels
    out = bytearray()
    for at in range(0, len(pcm), step):
        t = pcm[at:at + step]
        out += b"".join(t[c * width:(c + 1) * width] for c in order)
    return bytes(out)


def mono_to_stereo(pcm, width):
    silence = bytes(width)
    return b"".join(pcm[i:i + width] + silence for i in range(0, len(pcm), width))


def skip_or_fail(reason):
    """Skip with the reason printed; under CI the missing oracle is a failure."""
    requires.skip_or_fail(reason, prefix="oracle: SKIP")


def need(*tools):
    requires.need(*tools, prefix="oracle: SKIP")


class OracleCase(unittest.TestCase):
    tools = ("ffmpeg", "ffprobe")

    @classmethod
    def setUpClass(cls):
        need(*cls.tools)

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="brevak-oracle-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def module(self, form, rate, channels, bits, pcm, header=False, split_seed=None, mask=None):
        """What the module delivers for pcm, through the linked host: the
        frames alone unless header, in calls of random sizes if split_seed."""
        cmd = [HOST, "--type", form, "--rate", str(rate), "--mode", str(MODE[channels]),
               "--quant", str(QUANT[bits])]
        if mask is not None:
            cmd += ["--mask", str(mask)]
        if not header:
            cmd.append("--no-header")
        if split_seed is not None:
            cmd += ["--split-seed", str(split_seed)]
        r = subprocess.run(cmd, input=pcm, capture_output=True)
        err = r.stderr.decode(errors="replace").strip()
        self.assertEqual(r.returncode, 0, f"oracle_host {' '.join(cmd[1:])}: {err}")
        return r.stdout

    def ffmpeg(self, *args, quiet=False):
        """Runs ffmpeg; quiet: not even a warning (about the stream we made)."""
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning" if quiet else "error",
               "-y", *args]
        r = subprocess.run(cmd, capture_output=True)
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, 0, f"{' '.join(cmd)}: {err}")
        if quiet:
            self.assertEqual(err, "", f"{' '.join(cmd)}")
        return r

    def ffprobe_json(self, *args):
        r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def assertSameBytes(self, got, want, what, unit=1):
        """Equal bytes, or where they first differ, in units of unit bytes."""
        if got == want:
            return
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                  min(len(got), len(want)))
        start = at // unit * unit
        self.fail(f"{what}: {len(got)} bytes, expected {len(want)}; first difference at byte "
                  f"{at}: got {got[start:start + 2 * unit].hex(' ')}, "
                  f"expected {want[start:start + 2 * unit].hex(' ')}")


class DvdEncoderTest(OracleCase):
    """ffmpeg's pcm_dvd encoder, muxed by -f vob, carries the same sample bytes
    as our frames. It encodes 16 and 24 bits at 48 and 96 kHz only, for the
    layouts of DVD_LAYOUT, up to 9.8 Mbit/s."""

    CASES = [(bits, rate, ch) for bits in (16, 24) for rate in (48000, 96000) for ch in DVD_LAYOUT
             if bits * rate * ch <= DVD_ENCODER_MAX_BITS_PER_SECOND]

    def test_same_sample_bytes_as_ffmpeg(self):
        for bits, rate, ch in self.CASES:
            with self.subTest(bits=bits, rate=rate, channels=ch):
                width = 2 if bits == 16 else 3
                # A whole number of our frames and of ffmpeg's 168-sample
                # packets, so that neither pads.
                pcm = noise(3360, ch, width, seed=bits * rate + ch)
                ours = self.module("dvd", rate, ch, bits, pcm)
                self.ffmpeg("-f", "s16le" if bits == 16 else "s24le", "-ar", str(rate),
                            "-ac", str(ch), "-channel_layout", DVD_LAYOUT[ch],
                            "-i", self.write("in.pcm", pcm),
                            "-c:a", "pcm_dvd", "-f", "vob", self.path("ffmpeg.vob"))
                packets = mpeg_ps.lpcm_payloads(self.read("ffmpeg.vob"))
                self.assertTrue(packets)
                header = bytes([QUANT[bits] << 6 | mpeg_ps.FREQ[rate] << 4 | (ch - 1)])
                for sub, payload in packets:
                    self.assertEqual(sub, 0xA0)
                    self.assertEqual(payload[4:5], header, "ffmpeg's LPCM header")
                theirs = b"".join(payload[6:] for _, payload in packets)
                self.assertSameBytes(ours, theirs, f"{bits}-bit {rate} Hz {ch} ch", width * ch)


class DvdDecoderTest(OracleCase):
    """Our DVD frames, in a program stream of our own making, decode through
    ffmpeg's pcm_dvd decoder to the input (20 bits: without its low 4 bits)."""

    CASES = [(bits, rate, ch) for bits in (16, 20, 24) for rate in (48000, 96000)
             for ch in range(1, 9)]

    def decode(self, ps, bits):
        self.ffmpeg("-f", "mpeg", "-i", self.write("ours.mpg", ps),
                    "-f", "s16le" if bits == 16 else "s24le",
                    "-c:a", "pcm_s16le" if bits == 16 else "pcm_s24le", self.path("dec.pcm"),
                    quiet=True)
        return self.read("dec.pcm")

    def test_ffmpeg_decodes_our_frames_to_the_input(self):
        for bits, rate, ch in self.CASES:
            with self.subTest(bits=bits, rate=rate, channels=ch):
                width = 2 if bits == 16 else 3
                per_frame = frame_samples("dvd", rate)
                # Nine frames and a half and part of a sample: the module
                # completes the sample with zero bytes and pads the frame.
                pcm = noise(per_frame * 19 // 2, ch, width, seed=bits * rate + ch)
                pcm += pcm[:width - 1]
                frames = self.module("dvd", rate, ch, bits, pcm, split_seed=bits + ch)
                frame_bytes = per_frame * ch * bits // 8
                self.assertEqual(len(frames), 10 * frame_bytes)
                want = pcm + bytes(10 * per_frame * ch * width - len(pcm))
                if bits == 20:
                    want = clear_low_nibbles(want)
                ps = mpeg_ps.wrap_dvd_lpcm(frames, frame_bytes, rate, ch, bits)
                self.assertSameBytes(self.decode(ps, bits), want,
                                     f"{bits}-bit {rate} Hz {ch} ch", width * ch)

    def test_stream_helper_carries_ffmpeg_frames(self):
        """The helper itself: ffmpeg's own 24-bit frames, rewrapped, decode to
        the input, and every packet's time is that of its first frame, so a
        failure above is the module's."""
        pcm = noise(3360, 2, 3, seed=7)
        self.ffmpeg("-f", "s24le", "-ar", "96000", "-ac", "2", "-i", self.write("in.pcm", pcm),
                    "-c:a", "pcm_dvd", "-f", "vob", self.path("ffmpeg.vob"))
        frames = b"".join(p[6:] for _, p in mpeg_ps.lpcm_payloads(self.read("ffmpeg.vob")))
        frame_bytes = 160 * 2 * 3
        ps = mpeg_ps.wrap_dvd_lpcm(frames, frame_bytes, 96000, 2, 24)
        self.assertEqual(len(ps) % mpeg_ps.PACK_BYTES, 4)
        self.assertSameBytes(self.decode(ps, 24), pcm, "rewrapped ffmpeg frames", 6)
        # The packets ffprobe sees, their times and their first frames.
        probe = self.ffprobe_json("-f", "mpeg", "-show_packets", self.path("ours.mpg"))
        times = [int(p["pts"]) for p in probe["packets"]]
        at, want = 0, []
        for _, payload in mpeg_ps.lpcm_payloads(ps):
            count, pointer = payload[0], struct.unpack_from(">H", payload, 1)[0]
            if count:
                first = at + pointer - 4
                self.assertEqual(first % frame_bytes, 0, "first access unit pointer")
                self.assertEqual(payload[3] & 0x1F, first // frame_bytes % 20, "frame number")
                want.append(mpeg_ps.FIRST_PTS + 150 * (first // frame_bytes))
            else:       # no PTS of its own: ffprobe's time is its guess
                want.append(None)
            at += len(payload) - 6
        self.assertEqual(at, len(frames))
        self.assertEqual(len(times), len(want))
        self.assertEqual([t for t, w in zip(times, want) if w is not None],
                         [w for w in want if w is not None], "packet times")


class BdavTest(OracleCase):
    """Our BDAV frames equal the payload of ffmpeg's pcm_bluray in MPEG-TS.
    ffmpeg puts 5.1 into Blu-ray order and gives mono a silent second channel;
    the module knows no channels, so it gets input already in that shape."""

    CASES = [(bits, rate, ch) for bits in (16, 24) for rate in (48000, 96000, 192000)
             for ch in (1, 2, 6)]

    def test_same_payload_as_ffmpeg(self):
        for bits, rate, ch in self.CASES:
            with self.subTest(bits=bits, rate=rate, channels=ch):
                width = 2 if bits == 16 else 3
                # ffmpeg's packets are 5 ms at 16 bits and 7.5 ms at 24: a
                # whole number of both, so that neither pads.
                pcm = noise(frame_samples("bdav", rate) * 24, ch, width, seed=bits * rate + ch)
                if ch == 6:       # L R C LFE Ls Rs to L R C Ls Rs LFE
                    shaped = reorder(pcm, width, 6, (0, 1, 2, 4, 5, 3))
                else:
                    shaped = mono_to_stereo(pcm, width) if ch == 1 else pcm
                ours = self.module("bdav", rate, max(ch, 2), bits, shaped, split_seed=rate + ch)
                layout = {1: "mono", 2: "stereo", 6: "5.1"}[ch]
                self.ffmpeg("-f", "s16le" if bits == 16 else "s24le", "-ar", str(rate),
                            "-ac", str(ch), "-channel_layout", layout,
                            "-i", self.write("in.pcm", pcm), "-c:a", "pcm_bluray",
                            "-f", "mpegts", "-mpegts_m2ts_mode", "1", self.path("ffmpeg.m2ts"))
                theirs = b""
                for pes in mpeg_ps.ts_pes_payloads(self.read("ffmpeg.m2ts"), 0x80):
                    # One or more LPCM packets: a 4-byte header (payload size,
                    # channels and rate, bits), then the samples.
                    while pes:
                        size = struct.unpack_from(">H", pes)[0]
                        self.assertEqual(pes[3] >> 6, {16: 1, 24: 3}[bits], "bits in header")
                        theirs += pes[4:4 + size]
                        pes = pes[4 + size:]
                self.assertSameBytes(ours, theirs, f"{bits}-bit {rate} Hz {ch} ch",
                                     width * max(ch, 2))


class SndFile:
    """libsndfile through ctypes."""

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib = None

    @classmethod
    def load(cls):
        if cls.lib is None:
            name = ctypes.util.find_library("sndfile") or "libsndfile.so.1"
            try:
                lib = ctypes.CDLL(name)
            except OSError:
                skip_or_fail("libsndfile not installed (Debian: apt-get install libsndfile1)")
            lib.sf_open.restype = ctypes.c_void_p
            lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(cls.Info)]
            lib.sf_readf_int.restype = ctypes.c_int64
            lib.sf_readf_int.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
            lib.sf_strerror.restype = ctypes.c_char_p
            lib.sf_strerror.argtypes = [ctypes.c_void_p]
            lib.sf_close.argtypes = [ctypes.c_void_p]
            cls.lib = lib
        return cls.lib

    @classmethod
    def read(cls, path, width):
        """(info, samples as width-byte little-endian PCM). libsndfile gives
        ints with the sample in the high bits."""
        lib = cls.load()
        info = cls.Info()
        f = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
        if not f:
            raise AssertionError(f"libsndfile cannot open {path}: {lib.sf_strerror(None).decode()}")
        chunks = []
        buf = (ctypes.c_int32 * (4096 * info.channels))()
        while True:
            n = lib.sf_readf_int(f, buf, 4096)
            if n <= 0:
                break
            values = buf[:n * info.channels]
            chunks.append(b"".join((v >> (32 - 8 * width)).to_bytes(width, "little", signed=True)
                                   for v in values))
        lib.sf_close(f)
        return info, b"".join(chunks)

    @classmethod
    def channel_map(cls, path, channels):
        """libsndfile's SF_CHANNEL_MAP_* values for the file's channels."""
        lib = cls.load()
        info = cls.Info()
        f = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
        if not f:
            raise AssertionError(f"libsndfile cannot open {path}")
        lib.sf_command.restype = ctypes.c_int
        lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        out = (ctypes.c_int * channels)()
        got = lib.sf_command(f, 0x1100, out, ctypes.sizeof(out))  # SFC_GET_CHANNEL_MAP_INFO
        lib.sf_close(f)
        return list(out) if got else None


class WavTest(OracleCase):
    """The module's WAV reads back bit for bit through libsndfile and ffmpeg,
    and both see the format its header claims."""

    CASES = [(16, 48000, 2), (24, 48000, 2), (24, 96000, 6), (24, 192000, 1)]
    SF_FORMAT = {16: 0x010002, 24: 0x010003}     # WAV | PCM_16, WAV | PCM_24

    def test_reads_back_bit_for_bit(self):
        for bits, rate, ch in self.CASES:
            with self.subTest(bits=bits, rate=rate, channels=ch):
                width = bits // 8
                pcm = noise(1500, ch, width, seed=bits * rate + ch)
                wav = self.module("wav", rate, ch, bits, pcm, header=True, split_seed=ch)
                self.assertEqual(len(wav), 44 + len(pcm))
                path = self.write("out.wav", wav)

                info, samples = SndFile.read(path, width)
                self.assertEqual((info.samplerate, info.channels, info.format, info.frames),
                                 (rate, ch, self.SF_FORMAT[bits], 1500), "libsndfile's view")
                self.assertSameBytes(samples, pcm, "libsndfile's samples", width * ch)

                stream, = self.ffprobe_json("-show_streams", path)["streams"]
                self.assertEqual(
                    (stream["codec_name"], int(stream["sample_rate"]), stream["channels"],
                     stream["bits_per_sample"], stream["duration_ts"]),
                    (f"pcm_s{bits}le", rate, ch, bits, 1500), "ffprobe's view")
                self.ffmpeg("-i", path, "-f", f"s{bits}le", "-c:a", f"pcm_s{bits}le",
                            self.path("dec.pcm"))
                self.assertSameBytes(self.read("dec.pcm"), pcm, "ffmpeg's samples", width * ch)


class ExtensibleTest(OracleCase):
    """The extensible WAV and Wave64 forms: their headers equal ffmpeg's
    (-rf64 auto on a seekable file; -f w64), and libsndfile and ffprobe read
    the layout the mask states and the samples bit for bit. ffmpeg writes a
    plain `fmt ` for mono and stereo at 16 bits and 48 kHz, so those are
    compared through the readers only."""

    # ffmpeg's name of a layout, its mask, and libsndfile's channel map for it.
    # (libsndfile's SF_CHANNEL_MAP_*: LEFT 2, RIGHT 3, CENTER 4, REAR_CENTER 8,
    # REAR_LEFT 9, REAR_RIGHT 10, LFE 11, SIDE_LEFT 14, SIDE_RIGHT 15.)
    LAYOUTS = [("mono", 0x4, [4]), ("stereo", 0x3, [2, 3]), ("3.0", 0x7, [2, 3, 4]),
               ("quad", 0x33, [2, 3, 9, 10]), ("5.0", 0x37, [2, 3, 4, 9, 10]),
               ("5.1", 0x3F, [2, 3, 4, 11, 9, 10]), ("5.1(side)", 0x60F, [2, 3, 4, 11, 14, 15]),
               ("6.1", 0x70F, [2, 3, 4, 11, 8, 14, 15]), ("7.1", 0x63F, [2, 3, 4, 11, 9, 10, 14, 15])]

    def ffmpeg_file(self, fmt, layout, rate, bits, pcm, *out_args):
        channels = bin(dict((n, m) for n, m, _ in self.LAYOUTS)[layout]).count("1")
        self.ffmpeg("-f", f"s{bits}le", "-ar", str(rate), "-ac", str(channels), "-channel_layout", layout,
                    "-i", self.write("in.pcm", pcm), "-fflags", "+bitexact", "-map_metadata", "-1",
                    "-c:a", f"pcm_s{bits}le", *out_args, self.path("ff." + fmt))
        return self.read("ff." + fmt)

    def test_headers_equal_ffmpegs(self):
        for name, mask, _ in self.LAYOUTS:
            channels = bin(mask).count("1")
            for bits in (16, 24):
                for rate in (48000, 96000, 192000):
                    if channels <= 2 and bits == 16 and rate == 48000:
                        continue  # ffmpeg's plain `fmt `
                    with self.subTest(layout=name, bits=bits, rate=rate):
                        # An even data size (no pad byte), a multiple of 8 (Wave64).
                        pcm = noise(800, channels, bits // 8, seed=mask + bits + rate)
                        ours = self.module("wavx", rate, channels, bits, pcm, header=True, mask=mask)
                        theirs = self.ffmpeg_file("wav", name, rate, bits, pcm, "-rf64", "auto")
                        self.assertSameBytes(ours, theirs, "extensible WAV")
                        ours = self.module("w64", rate, channels, bits, pcm, header=True, mask=mask)
                        theirs = self.ffmpeg_file("w64", name, rate, bits, pcm, "-f", "w64")
                        self.assertSameBytes(ours, theirs, "Wave64")

    def test_readers_see_the_layout_and_the_samples(self):
        for name, mask, sf_map in self.LAYOUTS:
            channels = bin(mask).count("1")
            for bits in (16, 20, 24):
                with self.subTest(layout=name, bits=bits):
                    width = 2 if bits == 16 else 3
                    pcm = noise(1000, channels, width, seed=mask + bits)
                    want = clear_low_nibbles(pcm) if bits == 20 else pcm
                    for form, ext in (("wavx", "wav"), ("w64", "w64")):
                        path = self.write("out." + ext, self.module(form, 48000, channels, bits, pcm,
                                                                    header=True, mask=mask, split_seed=7))
                        info, samples = SndFile.read(path, width)
                        self.assertEqual((info.channels, info.frames), (channels, 1000), form)
                        self.assertSameBytes(samples, want, f"libsndfile's {form} samples", width * channels)
                        self.assertEqual(SndFile.channel_map(path, channels), sf_map, f"libsndfile's {form} map")
                        stream, = self.ffprobe_json("-show_streams", path)["streams"]
                        self.assertEqual(stream["channel_layout"], name, f"ffprobe's {form} layout")
                        self.ffmpeg("-i", path, "-f", f"s{8 * width}le", "-c:a", f"pcm_s{8 * width}le",
                                    self.path("dec.pcm"))
                        self.assertSameBytes(self.read("dec.pcm"), want, f"ffmpeg's {form} samples",
                                             width * channels)


def main():
    global HOST
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    args, rest = ap.parse_known_args()
    HOST = args.host
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
