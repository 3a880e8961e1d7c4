#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of brevak-pcm's input side: levels, dither, channel
layouts, WAV headers, pipes and memory.

Run by CTest: test_input.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import math
import os
import random
import resource
import shlex
import shutil
import sys
import struct
import subprocess

import clitest
from requires import need, need_file, skip_or_fail
from clitest import (BDAV_SLOTS, LAYOUT_MASK, ToolCase, SndFile, bdav_order, pcm, wav_bytes,
                     write_bytes, write_wav)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import mpeg_ps  # noqa: E402

def channel_marks(frames, channels, bits=16):
    """Each channel holds its own constant, so the order is visible in the output."""
    per = b"".join(((c + 1) * 1000).to_bytes(bits // 8, "little", signed=True)
                   if bits == 16 else (((c + 1) * 1000) << 8).to_bytes(3, "little", signed=True)
                   for c in range(channels))
    return per * frames


def reorder(data, channels, order, width=2):
    """Frames of `data` with their channels picked by `order` (-1: silence)."""
    frame = channels * width
    out = bytearray()
    for i in range(0, len(data), frame):
        for c in order:
            out += b"\0" * width if c < 0 else data[i + c * width:i + (c + 1) * width]
    return bytes(out)


def sine(frames, rate, peak, freq=997.0):
    return [peak * math.sin(2 * math.pi * freq * i / rate) for i in range(frames)]


def interleave(samples, channels):
    return [v for v in samples for _ in range(channels)]


def rms_db(values):
    return 10 * math.log10(sum(v * v for v in values) / len(values))


def samples16(data):
    return struct.unpack(f"<{len(data) // 2}h", data)


def wav_data(wav):
    """The data chunk of a WAV file's bytes."""
    pos = 12
    while pos + 8 <= len(wav):
        size = struct.unpack("<I", wav[pos + 4:pos + 8])[0]
        if wav[pos:pos + 4] == b"data":
            return wav[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


class LevelTest(ToolCase):
    """--convert keeps the level; reduction dithers by default and rounds on request."""

    def wav_out(self, *args, stdin=None):
        self.encode("--format", "wav", "-q", *args, self.path("out.wav"), stdin=stdin)
        return SndFile.read(self.path("out.wav"))

    def test_converted_inputs_keep_their_level(self):
        # Fault: libsndfile's float-to-int scaling raised a -20 dBFS sine to 0 dBFS.
        frames = 9600
        wave = sine(frames, 48000, 0.1)
        want = rms_db([v * 32768 for v in wave])
        f32 = struct.pack(f"<{2 * frames}f", *interleave(wave, 2))
        f64 = struct.pack(f"<{2 * frames}d", *interleave(wave, 2))
        s24 = b"".join(round(v * 8388607).to_bytes(3, "little", signed=True)
                       for v in interleave(wave, 2))
        cases = [
            ("32-bit float WAV", "in.wav", wav_bytes(f32, 48000, 2, 32, tag=3), None, 0.05),
            ("64-bit float WAV", "in.wav", wav_bytes(f64, 48000, 2, 64, tag=3), None, 0.05),
            ("extensible float WAV", "in.wav", wav_bytes(f32, 48000, 2, 32, tag=3, mask=3), None,
             0.05),
            ("24-bit WAV", "in.wav", wav_bytes(s24, 48000, 2, 24), None, 0.05),
            ("float AIFF (libsndfile)", "in.aiff", wav_bytes(f32, 48000, 2, 32, tag=3), "aiff", 0.05),
            ("Vorbis", "in.ogg", wav_bytes(f32, 48000, 2, 32, tag=3), "ogg", 0.5),
            ("24-bit FLAC", "in.flac", wav_bytes(s24, 48000, 2, 24), "flac", 0.05),
        ]
        for name, file, data, via, tolerance in cases:
            with self.subTest(input=name):
                write_bytes(self.path("src.wav"), data)
                if via:
                    need("sox")
                    r = subprocess.run(["sox", self.path("src.wav"), self.path(file)],
                                       capture_output=True)
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                else:
                    os.replace(self.path("src.wav"), self.path(file))
                rate, ch, out = self.wav_out("--convert", self.path(file))
                self.assertEqual((rate, ch), (48000, 2))
                got = rms_db(samples16(out)[2000:])  # past any codec start-up
                self.assertAlmostEqual(got, want, delta=tolerance)

    def test_reduction_to_16_bits(self):
        # A constant +0.75 LSB of 16 bits, as 24-bit samples (192 = 0.75 * 256).
        # Fault: truncation made it 0; rounding without dither makes it 1; with
        # dither the mean stays 0.75.
        frames = 48000
        cases = [
            ("dither (default)", [], lambda s: self.assertAlmostEqual(sum(s) / len(s), 0.75,
                                                                      delta=0.02)),
            ("--no-dither", ["--no-dither"], lambda s: self.assertEqual(set(s), {1})),
        ]
        data = (192).to_bytes(3, "little") * (2 * frames)
        write_bytes(self.path("in.wav"), wav_bytes(data, 48000, 2, 24))
        for name, extra, check in cases:
            with self.subTest(mode=name):
                _, _, out = self.wav_out("--convert", *extra, self.path("in.wav"))
                check(samples16(out))

    def test_reduction_to_20_bits_and_widening_to_24(self):
        # 20 bits go to the module as 3 bytes with the low 4 bits zero: 0.75
        # of a 20-bit LSB (12 in 24 bits) rounds to one LSB (16). 16-bit input
        # widens to 24 bits exactly, with no dither.
        frames = 4800
        write_bytes(self.path("in24.wav"), wav_bytes((12).to_bytes(3, "little") * (2 * frames),
                                                     48000, 2, 24))
        self.encode("--format", "bdav", "--bits", "20", "--convert", "--no-dither", "-q",
                    self.path("in24.wav"), self.path("out.bdav"))
        want, _ = self.reference("bdav", 48000, 1, frames, (16).to_bytes(3, "little") * (2 * frames),
                                 quantization=1)
        self.assertEqual(self.read("out.bdav"), want[4:])
        # With dither (the default) at the 20-bit LSB: the mean stays 12, and
        # every sample is within one 20-bit step of it (a 16-bit LSB of
        # noise would spread them over +-256).
        self.encode("--format", "bdav", "--bits", "20", "--convert", "--frames-only", "-q",
                    self.path("in24.wav"), self.path("out.bdav"))
        out = self.read("out.bdav")[:frames * 2 * 3]
        got = [int.from_bytes(out[i:i + 3], "big", signed=True) for i in range(0, len(out), 3)]
        self.assertAlmostEqual(sum(got) / len(got), 12, delta=0.5)
        self.assertLessEqual(set(got), {-16, 0, 16, 32})

        ramp = list(range(-32768, 32768, 257))
        write_bytes(self.path("in16.wav"), wav_bytes(struct.pack(f"<{len(ramp)}h", *ramp),
                                                     48000, 1, 16))
        self.encode("--format", "wav", "--bits", "24", "--convert", "-q", self.path("in16.wav"),
                    self.path("out.wav"))
        data = wav_data(self.read("out.wav"))
        self.assertEqual([int.from_bytes(data[i:i + 3], "little", signed=True)
                          for i in range(0, len(data), 3)], [x * 256 for x in ramp])

    def test_plain_rounding_values(self):
        # 24-bit value -> 16-bit value with --no-dither: nearest, ties to even.
        table = [(0, 0), (127, 0), (128, 0), (129, 1), (384, 2), (-128, 0), (-129, -1),
                 (-8388608, -32768), (256 * 1234 + 200, 1235)]
        data = b"".join(v.to_bytes(3, "little", signed=True) for v, _ in table)
        write_bytes(self.path("in.wav"), wav_bytes(data, 48000, 1, 24))
        _, _, out = self.wav_out("--convert", "--no-dither", self.path("in.wav"))
        self.assertEqual(list(samples16(out)), [w for _, w in table])

    def test_clipped_samples_are_counted_in_the_summary(self):
        # Float beyond full scale is clipped, and the summary says how often.
        values = [1.5, -1.5, 0.5, 2.0] * 25 + [0.0] * 100
        write_bytes(self.path("in.wav"),
                    wav_bytes(struct.pack(f"<{len(values)}f", *values), 48000, 1, 32, tag=3))
        r = self.encode("--format", "wav", "--convert", "--no-dither", self.path("in.wav"),
                        self.path("out.wav"))
        self.assertIn("75 samples clipped", r.stderr.decode())
        _, _, out = SndFile.read(self.path("out.wav"))
        self.assertEqual(list(samples16(out)[:4]), [32767, -32768, 16384, 32767])

    def test_input_at_the_target_depth_is_not_touched(self):
        # Fault: dither (or a float round trip) applied to input that needs no reduction.
        data = pcm(4800, 2, seed=5)
        write_wav(self.path("in.wav"), data, 48000, 2)
        for name, extra in [("plain", []), ("--convert", ["--convert"]),
                            ("--resample to its own rate", ["--resample", "48000"])]:
            with self.subTest(case=name):
                _, _, out = self.wav_out(*extra, self.path("in.wav"))
                self.assertEqual(out, data)

    def test_encodings_that_decode_to_whole_16_bit_values_get_no_dither(self):
        # u-law and ADPCM decode to exact 16-bit values: --convert must give
        # those values, not those plus dither noise.
        need("sox")
        write_wav(self.path("src.wav"), pcm(4800, 2, seed=6), 48000, 2)
        for encoding in ("u-law", "ima-adpcm"):
            with self.subTest(encoding=encoding):
                subprocess.run(["sox", self.path("src.wav"), "-e", encoding, self.path("in.wav")],
                               check=True)
                self.assertEqual(self.wav_out("--convert", self.path("in.wav"))[2],
                                 SndFile.read(self.path("in.wav"))[2])

    def test_runs_give_the_same_bytes(self):
        # Fault: libsoxr's own dither was seeded from the clock.
        frames = 44100 // 4
        wave = sine(frames, 44100, 0.3)
        write_wav(self.path("cd.wav"), struct.pack(f"<{2 * frames}h",
                                                    *[round(v * 32767) for v in interleave(wave, 2)]),
                  44100, 2)
        s24 = b"".join(round(v * 8388607).to_bytes(3, "little", signed=True)
                       for v in interleave(sine(4800, 48000, 0.3), 2))
        write_bytes(self.path("in24.wav"), wav_bytes(s24, 48000, 2, 24))
        for name, args in [("--resample 48000", ["--resample", "48000", self.path("cd.wav")]),
                           ("--convert 24 bit", ["--convert", self.path("in24.wav")])]:
            with self.subTest(case=name):
                runs = [self.wav_out(*args)[2] for _ in range(2)]
                self.assertEqual(runs[0], runs[1])
                self.assertTrue(any(runs[0]))

    def test_depth_needs_convert(self):
        # At 16 bits, deeper and float input is refused with the option that helps.
        cases = [
            ("24-bit", wav_bytes(b"\1\2\3" * 200, 48000, 2, 24), ["24 bit", "--convert", "--bits 24"]),
            ("32-bit", wav_bytes(b"\1\2\3\4" * 200, 48000, 2, 32), ["32 bit", "--convert"]),
            ("float", wav_bytes(b"\0" * 800, 48000, 2, 32, tag=3), ["float", "--convert"]),
        ]
        for name, data, texts in cases:
            with self.subTest(input=name):
                write_bytes(self.path("in.wav"), data)
                r = self.run_tool("encode", self.path("in.wav"), self.path("out.wav"))
                self.assertEqual(r.returncode, 1)
                for t in texts:
                    self.assertIn(t, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))


class LayoutTest(ToolCase):
    """The layout comes from the file (or --layout) and is mapped to the target, or refused."""

    FRAMES = 480

    # name, how the input states its layout, extra options, format,
    # the target's channels from the input's (or the text of the refusal)
    CASES = [
        ("5.1(back) mask to BDAV", {"mask": 0x3F}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("5.1(side) mask to BDAV", {"mask": 0x60F}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("5.1(side) mask to DVD", {"mask": 0x60F}, [], "dvd", [0, 1, 2, 3, 4, 5]),
        ("plain 6-channel WAV to BDAV", {}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("raw 6 channels to BDAV", {"raw": True}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("raw with --layout 5.1(side) to BDAV", {"raw": True}, ["--layout", "5.1(side)"], "bdav",
         [0, 1, 2, 4, 5, 3]),
        ("6-channel FLAC to BDAV", {"flac": True}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("mono mask to BDAV", {"mask": 0x4, "channels": 1}, [], "bdav", [0, -1]),
        ("stereo mask to DVD", {"mask": 0x3, "channels": 2}, [], "dvd", [0, 1]),
        ("6.0 with --keep-channels to BDAV", {"mask": 0x707}, ["--keep-channels"], "bdav",
         [0, 1, 2, 3, 4, 5]),
        # DVD takes every layout of 1 to 8 channels in mask order (these
        # were refused while DVD took 1, 2 and 6 channels only).
        ("6.0 mask to DVD", {"mask": 0x707}, [], "dvd", [0, 1, 2, 3, 4, 5]),
        ("front centre and LFE as two channels to DVD", {"mask": 0xC, "channels": 2}, [], "dvd", [0, 1]),
        ("7.1 mask to DVD", {"mask": 0x63F, "channels": 8}, [], "dvd", [0, 1, 2, 3, 4, 5, 6, 7]),
        ("plain 3-channel WAV to DVD", {"channels": 3}, [], "dvd", [0, 1, 2]),
        ("plain 7-channel WAV to DVD", {"channels": 7}, [], "dvd", [0, 1, 2, 3, 4, 5, 6]),
        ("raw 5 channels to DVD", {"raw": True, "channels": 5}, [], "dvd", [0, 1, 2, 3, 4]),
        # BDAV: the Blu-ray slots, padded for odd counts.
        ("plain 8-channel WAV to BDAV", {"channels": 8}, [], "bdav", [0, 1, 2, 6, 4, 5, 7, 3]),
        ("raw with --layout 7.0 to BDAV", {"raw": True, "channels": 7}, ["--layout", "7.0"], "bdav",
         [0, 1, 2, 5, 3, 4, 6, -1]),
        ("plain 3-channel WAV to BDAV", {"channels": 3}, [], "bdav", [0, 1, 2, -1]),
        # Fault: a 6.0 input went out as 5.1 with its back centre in the LFE slot.
        ("6.0 mask to BDAV", {"mask": 0x707}, [], "bdav", "its layout 6.0 cannot be carried"),
        ("raw with --layout 6.0 to BDAV", {"raw": True}, ["--layout", "6.0"], "bdav", "6.0"),
        ("2.1 mask to BDAV", {"mask": 0xB, "channels": 3}, [], "bdav",
         "BDAV takes mono, stereo, 3.0, 3.0(back), 4.0, quad, quad(side), 5.0, 5.0(side), 5.1, "
         "5.1(side), 7.0, 7.1"),
        ("plain 7-channel WAV (6.1) to BDAV", {"channels": 7}, [], "bdav", "its layout 6.1 cannot"),
        ("--layout of another count", {"raw": True, "channels": 2}, ["--layout", "5.1"], "dvd",
         "--layout 5.1 has 6 channels"),
    ]

    def make(self, how):
        channels = how.get("channels", 6)
        data = channel_marks(self.FRAMES, channels)
        if how.get("raw"):
            write_bytes(self.path("in.raw"), data)
            return ["--raw", "--rate", "48000", "--channels", str(channels), self.path("in.raw")], data
        write_bytes(self.path("in.wav"), wav_bytes(data, 48000, channels, 16, mask=how.get("mask")))
        if how.get("flac"):
            need("sox")
            subprocess.run(["sox", self.path("in.wav"), self.path("in.flac")], check=True)
            return [self.path("in.flac")], data
        return [self.path("in.wav")], data

    def test_each_layout_maps_or_is_refused(self):
        for name, how, extra, fmt, want in self.CASES:
            with self.subTest(case=name):
                inp, data = self.make(how)
                out = self.path("out." + fmt)
                if os.path.exists(out):
                    os.remove(out)
                r = self.run_tool("encode", "--format", fmt, *extra, *inp, out)
                err = r.stderr.decode()
                if isinstance(want, str):
                    self.assertEqual(r.returncode, 1, err)
                    self.assertIn(want, err)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(r.returncode, 0, err)
                channels = how.get("channels", 6)
                mapped = reorder(data, channels, want)
                ref, _ = self.reference(fmt, 48000, clitest.MODE[len(want)], self.FRAMES, mapped)
                # LPCM leaves out its parameter header by default.
                self.assertEqual(self.read("out." + fmt), ref if fmt == "wav" else ref[4:])

    def test_summary_names_the_layout(self):
        for mask, name in [(0x60F, "5.1(side)"), (0x3F, "5.1"), (None, "5.1")]:
            with self.subTest(layout=name):
                write_bytes(self.path("in.wav"), wav_bytes(channel_marks(480, 6), 48000, 6, 16,
                                                           mask=mask))
                r = self.encode("--format", "bdav", self.path("in.wav"), self.path("out.bdav"))
                self.assertIn(f"6 channels ({name})", r.stderr.decode())

    def test_vorbis_streams_keep_their_channels_meaning(self):
        # Vorbis stores six channels as L C R Ls Rs LFE; libsndfile hands them
        # over in that order. Fault: centre and right swapped, LFE as Ls.
        need("ffmpeg")
        frames, rate = 24000, 48000
        freqs = [300, 500, 700, 60, 900, 1100]  # L R C LFE Ls Rs, each its own tone
        values = [round(8000 * math.sin(2 * math.pi * f * i / rate)) for i in range(frames)
                  for f in freqs]
        write_bytes(self.path("in.wav"), wav_bytes(struct.pack(f"<{len(values)}h", *values), rate,
                                                   6, 16, mask=0x3F))
        # ffmpeg puts WAV order into Vorbis order, as any Vorbis encoder must.
        r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.path("in.wav"), "-c:a",
                            "libvorbis", self.path("in.ogg")], capture_output=True)
        if r.returncode != 0:
            skip_or_fail("ffmpeg cannot write Vorbis: " + r.stderr.decode())
        self.encode("--format", "wav", "--convert", "-q", self.path("in.ogg"), self.path("out.wav"))
        out = samples16(SndFile.read(self.path("out.wav"))[2])

        def strength(channel, f):
            xs = out[channel + 6 * 4000:6 * 20000:6]
            w = 2 * math.pi * f / rate
            return math.hypot(sum(x * math.sin(w * i) for i, x in enumerate(xs)),
                              sum(x * math.cos(w * i) for i, x in enumerate(xs)))

        tones = [max(freqs, key=lambda f, c=c: strength(c, f)) for c in range(6)]
        self.assertEqual(tones, freqs)

    def test_mapping_and_conversion_together(self):
        # A 24-bit 5.1(side) file to 16-bit BDAV: converted, then reordered.
        data24 = channel_marks(480, 6, bits=24)
        write_bytes(self.path("in.wav"), wav_bytes(data24, 48000, 6, 24, mask=0x60F))
        self.encode("--format", "bdav", "--convert", "--no-dither", "-q", self.path("in.wav"),
                    self.path("out.bdav"))
        ref, _ = self.reference("bdav", 48000, 5, 480, bdav_order(channel_marks(480, 6)))
        self.assertEqual(self.read("out.bdav"), ref[4:])


class StreamTest(ToolCase):
    """WAV sizes, broken input, pipes and standard input."""

    def wav_out(self, *args, stdin=None):
        self.encode("--format", "wav", "-q", *args, self.path("out.wav"), stdin=stdin)
        return SndFile.read(self.path("out.wav"))[2]

    def test_unknown_data_size_reads_to_the_end(self):
        # Fault: a data size of 0 gave an empty output.
        data = pcm(1000, 2, seed=7)
        for announced in (0, 0xFFFFFFFF):
            wav = wav_bytes(data, 48000, 2, 16, announced=announced)
            write_bytes(self.path("in.wav"), wav)
            for via in ("file", "pipe"):
                with self.subTest(announced=hex(announced), via=via):
                    if via == "file":
                        self.assertEqual(self.wav_out(self.path("in.wav")), data)
                    else:
                        self.assertEqual(self.wav_out("-", stdin=wav), data)

    def test_chunks_around_the_data_are_not_audio(self):
        data = pcm(500, 2, seed=8)
        wav = wav_bytes(data, 48000, 2, 16, extra_chunks=b"LIST" + struct.pack("<I", 5) + b"abcde\0",
                        trailer=b"LIST" + struct.pack("<I", 4) + b"tail")
        write_bytes(self.path("in.wav"), wav)
        self.assertEqual(self.wav_out(self.path("in.wav")), data)
        self.assertEqual(self.wav_out("-", stdin=wav), data)

    def test_broken_input_fails_the_same_from_a_pipe(self):
        # Fault: a WAV cut short was accepted from a pipe, with a short output.
        cases = [
            ("WAV cut short", [], wav_bytes(pcm(100, 2), 48000, 2, 16, announced=4000),
             ["ends early", "4000", "400"]),
            ("WAV of unknown size ending mid-sample", [],
             wav_bytes(pcm(100, 2) + b"\1", 48000, 2, 16, announced=0),
             ["ends mid-sample", "401 bytes"]),
            ("announced size not whole frames", [],
             wav_bytes(pcm(100, 2) + b"\1", 48000, 2, 16), ["ends mid-sample", "401 bytes"]),
            ("raw ending mid-sample", ["--raw", "--rate", "48000", "--channels", "2"],
             pcm(100, 2) + b"\1", ["ends mid-sample", "401 bytes"]),
            ("header cut inside the format chunk", [],
             wav_bytes(pcm(100, 2), 48000, 2, 16)[:30], ["cannot read as audio"]),
        ]
        for name, extra, data, texts in cases:
            write_bytes(self.path("in"), data)
            messages = []
            for via in ("file", "pipe"):
                with self.subTest(case=name, via=via):
                    out = self.path("out.wav")
                    if via == "file":
                        r = self.run_tool("encode", *extra, self.path("in"), out)
                    else:
                        r = self.run_tool("encode", *extra, "-", out, stdin=data)
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 1, err)
                    for t in texts:
                        self.assertIn(t, err)
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(self.leftovers(), [])
                    messages.append(err.replace(self.path("in"), "IN").replace("standard input", "IN"))
            with self.subTest(case=name, check="same message"):
                first = [l for l in messages[0].splitlines() if "IN" in l][:1]
                self.assertEqual(first, [l for l in messages[1].splitlines() if "IN" in l][:1])

    def test_empty_inputs(self):
        # A 0-byte file is no audio file; empty raw input is audio with no samples.
        write_bytes(self.path("empty"), b"")
        cases = [
            ("0-byte file", [self.path("empty")], None, "cannot read as audio"),
            ("empty pipe", ["-"], b"", "cannot read as audio"),
            ("0-byte raw file", ["--raw", "--rate", "48000", "--channels", "2", self.path("empty")],
             None, "has no audio"),
            ("empty raw pipe", ["--raw", "--rate", "48000", "--channels", "2", "-"], b"",
             "has no audio"),
        ]
        for name, args, stdin, text in cases:
            with self.subTest(case=name):
                r = self.run_tool("encode", *args, self.path("out.wav"), stdin=stdin)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def run_with_stdin(self, args, fd):
        try:
            return subprocess.run(self.tool_cmd(*args), stdin=fd, capture_output=True, timeout=60)
        finally:
            os.close(fd)

    def test_closed_or_unreadable_standard_input(self):
        # Fault: with fd 0 closed, the tool read its own output file as input.
        write_bytes(self.path("wronly"), b"")
        raw = ["encode", "--raw", "--rate", "48000", "--channels", "2", "-", self.path("out.wav")]
        cases = [
            ("closed", lambda: subprocess.run(self.tool_cmd(*raw), stdin=None, capture_output=True,
                                              timeout=60, preexec_fn=lambda: os.close(0)),
             "standard input is closed"),
            ("write-only", lambda: self.run_with_stdin(raw, os.open(self.path("wronly"), os.O_WRONLY)),
             "standard input"),
        ]
        for name, run, text in cases:
            with self.subTest(stdin=name):
                r = run()
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assertEqual(self.leftovers(), [])

    def test_formats_libsndfile_cannot_stream_work_through_a_pipe(self):
        # Fault: "flac decoder lost sync" from a pipe.
        need("sox")
        data = pcm(4800, 2, seed=9)
        write_wav(self.path("src.wav"), data, 48000, 2)
        for ext in ("flac", "aiff", "caf"):
            with self.subTest(format=ext):
                src = self.path("in." + ext)
                subprocess.run(["sox", self.path("src.wav"), src], check=True)
                with open(src, "rb") as f:
                    self.assertEqual(self.wav_out("-", stdin=f.read()), data)
                self.assertEqual(self.wav_out(src), data)

    def test_standard_input_that_is_a_file_is_read_from_its_position(self):
        # Shell redirections hand over a seekable descriptor, perhaps not at
        # the file's start; libsndfile must see the file from there.
        need("sox")
        data = pcm(2400, 2, seed=10)
        write_wav(self.path("src.wav"), data, 48000, 2)
        subprocess.run(["sox", self.path("src.wav"), self.path("src.flac")], check=True)
        for ext in ("wav", "flac"):
            with self.subTest(format=ext):
                with open(self.path("src." + ext), "rb") as f:
                    write_bytes(self.path("in"), b"x" * 100 + f.read())
                fd = os.open(self.path("in"), os.O_RDONLY)
                try:
                    os.lseek(fd, 100, os.SEEK_SET)
                    r = subprocess.run(self.tool_cmd("encode", "--format", "wav", "-q", "-",
                                                     self.path("out.wav")),
                                       stdin=fd, capture_output=True, timeout=60)
                finally:
                    os.close(fd)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(SndFile.read(self.path("out.wav"))[2], data)


class BlurayTest(ToolCase):
    """Every layout BDAV takes, from a WAV that says so, comes out in the
    Blu-ray slots ffmpeg's pcm_bluray writes: its payload equals our frames.
    That encoder takes quad, 5.0 and 5.1 as quad(side), 5.0(side) and
    5.1(side) (the same samples, labelled so), and writes 24-bit 7.1 wrong
    (each sample's low 16 bits, then 0x00): there our frames go into a
    transport stream of our own, and ffmpeg's decoder must return the input."""

    SIDE = {"quad": "quad(side)", "5.0": "5.0(side)", "5.1": "5.1(side)"}

    def ffmpeg(self, *args):
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())

    def ours(self, layout, rate, bits, data):
        channels = bin(LAYOUT_MASK[layout]).count("1")
        write_bytes(self.path("in.wav"), wav_bytes(data, rate, channels, bits, mask=LAYOUT_MASK[layout]))
        self.encode("--format", "bdav", "--bits", str(bits), "-q", self.path("in.wav"), self.path("o.lpcm"))
        return self.read("o.lpcm")

    def test_every_layout_equals_ffmpegs_pcm_bluray(self):
        need("ffmpeg")
        rnd = random.Random(20)
        for layout in BDAV_SLOTS:
            channels = bin(LAYOUT_MASK[layout]).count("1")
            for bits in (16, 24):
                for rate in (48000, 96000, 192000):
                    if layout == "7.1" and bits == 24:
                        continue  # ffmpeg's encoder is wrong there: see the test below
                    with self.subTest(layout=layout, bits=bits, rate=rate):
                        # A whole number of our 5 ms frames and ffmpeg's packets.
                        data = rnd.randbytes(rate // 200 * 24 * channels * bits // 8)
                        ours = self.ours(layout, rate, bits, data)
                        label = self.SIDE.get(layout, layout)
                        write_bytes(self.path("ff.wav"), wav_bytes(data, rate, channels, bits,
                                                                   mask=LAYOUT_MASK[label]))
                        self.ffmpeg("-i", self.path("ff.wav"), "-c:a", "pcm_bluray", "-f", "mpegts",
                                    "-mpegts_m2ts_mode", "1", self.path("ff.ts"))
                        theirs = b""
                        for pes in mpeg_ps.ts_pes_payloads(self.read("ff.ts"), 0x80):
                            while pes:
                                size = struct.unpack_from(">H", pes)[0]
                                theirs += pes[4:4 + size]
                                pes = pes[4 + size:]
                        self.assertEqual(len(ours), len(theirs))
                        if ours != theirs:
                            self.fail("first difference at byte %d" % next(
                                i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b))
                        # And the slots are the ones the table says.
                        width = bits // 8
                        self.assertEqual(ours, mpeg_ps.big_endian(bdav_order(data, width, layout), width))

    def test_24_bit_7_1_decodes_to_the_input(self):
        need("ffmpeg")
        rnd = random.Random(71)
        for rate in (48000, 96000, 192000):
            with self.subTest(rate=rate):
                frame_samples = rate // 200
                data = rnd.randbytes(frame_samples * 20 * 8 * 3)
                frames = self.ours("7.1", rate, 24, data)
                ts = mpeg_ps.wrap_bdav_lpcm(frames, frame_samples * 8 * 3, rate, 8, 24)
                write_bytes(self.path("ours.ts"), ts)
                self.ffmpeg("-f", "mpegts", "-i", self.path("ours.ts"), "-f", "s24le", "-c:a", "pcm_s24le",
                            self.path("dec.pcm"))
                self.assertEqual(self.read("dec.pcm"), data)


class AuthoringTest(ToolCase):
    """Real DVD authoring: the tool's frames through mplex (5.1, 20-bit) and
    ffmpeg's DVD muxer (7.1, which mplex refuses), then dvdauthor, decode
    back to the input (20 bits: the low 4 bits cleared)."""

    def run_ok(self, *cmd, env=None):
        r = subprocess.run(cmd, capture_output=True, cwd=self.dir, env=env)
        self.assertEqual(r.returncode, 0, f"{' '.join(cmd)}: {r.stderr.decode(errors='replace')}")

    def video(self, name="video.m2v"):
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=720x480:rate=30000/1001", "-t", "2", "-c:v", "mpeg2video",
                    "-b:v", "4M", "-f", "mpeg2video", name)

    def author_and_decode(self, program, sample_format):
        shutil.rmtree(self.path("dvd"), ignore_errors=True)  # dvdauthor adds to a tree
        env = dict(os.environ, VIDEO_FORMAT="NTSC")
        self.run_ok("dvdauthor", "-o", "dvd", "-t", program, env=env)
        self.run_ok("dvdauthor", "-o", "dvd", "-T", env=env)
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "dvd/VIDEO_TS/VTS_01_1.VOB",
                    "-map", "0:a", "-f", sample_format, "-c:a", "pcm_" + sample_format, "dec.raw")
        return self.read("dec.raw")

    def test_5_1_20_bit_through_mplex_and_dvdauthor(self):
        need("ffmpeg", "mplex", "dvdauthor")
        self.video()
        data = random.Random(51).randbytes(48000 * 2 * 6 * 3)
        write_bytes(self.path("in.raw"), data)
        self.encode("--raw", "--rate", "48000", "--channels", "6", "--bits", "20", "--convert", "-q",
                    self.path("in.raw"), self.path("a.lpcm"))
        self.run_ok("mplex", "-v", "0", "-f", "8", "-L", "48000:6:20", "-o", "x.mpg", "video.m2v", "a.lpcm")
        want = bytearray(data)
        want[0::3] = bytes(b & 0xF0 for b in data[0::3])
        self.assertEqual(self.author_and_decode("x.mpg", "s24le"), bytes(want))

    def test_7_1_through_ffmpegs_dvd_muxer_and_dvdauthor(self):
        need("ffmpeg", "dvdauthor")
        self.video()
        data = random.Random(71).randbytes(48000 * 2 * 8 * 2)
        write_bytes(self.path("in.raw"), data)
        self.encode("--raw", "--rate", "48000", "--channels", "8", "-q", self.path("in.raw"),
                    self.path("a.lpcm"))
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "video.m2v", "-f", "s16be", "-ar", "48000",
                    "-ac", "8", "-i", "a.lpcm", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "pcm_dvd",
                    "-f", "dvd", "y.mpg")
        self.assertEqual(self.author_and_decode("y.mpg", "s16le"), data)

    # The muxing line the tool prints after a DVD encode, run as printed:
    # the stream keeps the input's rate, channels and bits, dvdauthor builds
    # the tree, and the audio decodes back to the input.

    def printed_line(self, stderr):
        lines = [line for line in stderr.decode().splitlines() if "to multiplex with MPEG-2 video" in line]
        self.assertEqual(len(lines), 1, stderr)
        return shlex.split(lines[0].split(": ", 2)[2])

    def probe(self, name):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=codec_name,sample_rate,channels,bits_per_raw_sample", "-of", "json", name],
                           capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        st = json.loads(r.stdout)["streams"][0]
        return st["codec_name"], int(st["sample_rate"]), st["channels"], int(st.get("bits_per_raw_sample") or 16)

    def route(self, rate, channels, bits, author=False):
        width = 2 if bits == 16 else 3
        data = random.Random(rate + 10 * channels + bits).randbytes(rate // 10 * channels * width)
        write_bytes(self.path("in.raw"), data)
        deep = ["--bits", str(bits), "--convert"] if bits != 16 else []
        r = self.encode("--raw", "--rate", str(rate), "--channels", str(channels), *deep, "in.raw", "a.lpcm",
                        cwd=self.dir)
        cmd = self.printed_line(r.stderr)
        self.run_ok(*cmd)
        self.assertEqual(self.probe("OUT.mpg"), ("pcm_dvd", rate, channels, bits))
        want = bytearray(data)
        if bits == 20:
            want[0::3] = bytes(b & 0xF0 for b in data[0::3])
        fmt = "s16le" if bits == 16 else "s24le"
        if author:
            got = self.author_and_decode("OUT.mpg", fmt)
        else:
            self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "OUT.mpg", "-map", "0:a", "-f", fmt,
                        "-c:a", "pcm_" + fmt, "dec.raw")
            got = self.read("dec.raw")
        self.assertEqual(got, bytes(want))
        for name in ("OUT.mpg", "a.lpcm"):
            os.remove(self.path(name))

    def test_printed_mplex_line_for_every_stream_mplex_takes(self):
        need("ffmpeg", "ffprobe", "mplex", "dvdauthor")
        self.video("VIDEO.m2v")
        cases = [(48000, ch, bits) for bits in (16, 20, 24) for ch in range(1, 8)]
        cases += [(96000, ch, bits) for bits in (16, 20, 24) for ch in range(1, 8)
                  if 96000 * bits * ch <= 6144000]
        for rate, ch, bits in cases:
            with self.subTest(rate=rate, channels=ch, bits=bits):
                authored = (rate, ch, bits) in ((48000, 2, 16), (48000, 6, 20), (96000, 2, 24))
                self.route(rate, ch, bits, author=authored)

    def test_printed_ffmpeg_line_for_8_channels(self):
        need("ffmpeg", "ffprobe", "dvdauthor")
        self.video("VIDEO.m2v")
        data = random.Random(8).randbytes(4800 * 8 * 2)
        write_bytes(self.path("in.raw"), data)
        r = self.encode("--raw", "--rate", "48000", "--channels", "8", "in.raw", "a.lpcm", cwd=self.dir)
        lines = [line for line in r.stderr.decode().splitlines() if "mplex takes no 8 channels" in line]
        self.assertEqual(len(lines), 1, r.stderr)
        self.run_ok(*shlex.split(lines[0].split(": ", 2)[2]))
        self.assertEqual(self.probe("OUT.mpg"), ("pcm_dvd", 48000, 8, 16))
        self.assertEqual(self.author_and_decode("OUT.mpg", "s16le"), data)

    def test_bdav_and_quiet_runs(self):
        write_bytes(self.path("in.raw"), pcm(4800, 2))
        r = self.encode("--raw", "--rate", "48000", "--channels", "2", "--format", "bdav", self.path("in.raw"),
                        self.path("a.lpcm"))
        self.assertIn("a Blu-ray muxer takes --format wav (WAVE_FORMAT_EXTENSIBLE) or --format w64",
                      r.stderr.decode())
        for extra in (["-q"], ["--header"]):
            r = self.encode("--raw", "--rate", "48000", "--channels", "2", *extra, self.path("in.raw"),
                            self.path("a.lpcm"))
            self.assertNotIn("mplex", r.stderr.decode())


class EndTest(ToolCase):
    """Inputs read to their real end: never to an estimate, never shorter
    than their container states, from a file and from a pipe alike."""

    def ffmpeg(self, *args):
        need("ffmpeg")
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

    def seconds(self, name):
        rate, ch, data = SndFile.read(self.path(name))
        return len(data) / (2 * ch * rate)

    def both_ways(self, name, *extra):
        """encode from the file and from a pipe: the two runs' results."""
        runs = []
        for source in ("file", "pipe"):
            out = self.path(f"out-{source}.wav")
            if os.path.exists(out):
                os.remove(out)
            if source == "file":
                r = self.run_tool("encode", "-q", "--convert", "--resample", "48000", *extra, self.path(name), out)
            else:
                with open(self.path(name), "rb") as f:
                    r = self.run_tool("encode", "-q", "--convert", "--resample", "48000", *extra, "-", out,
                                      stdin=f.read())
            runs.append((r, out))
        return runs

    def test_mpeg_audio_is_read_to_the_decoders_end(self):
        # libsndfile's frame estimate: 10 s of VBR audio became 2 to 6.6 s
        # (exit 0), and a complete CBR file was refused as cut.
        tone = ["-f", "lavfi", "-i", "sine=f=440:d=10:r=44100", "-ac", "2", "-c:a", "libmp3lame"]
        self.ffmpeg(*tone, "-q:a", "2", "-write_xing", "0", "vbr.mp3")
        self.ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=10:r=44100:a=0.3", "-ac", "2", "-c:a", "libmp3lame",
                    "-q:a", "0", "-write_xing", "0", "vbr-noise.mp3")
        self.ffmpeg(*tone, "-b:a", "192k", "-write_xing", "0", "cbr.mp3")
        self.ffmpeg(*tone, "-q:a", "2", "xing.mp3")
        for name, want in (("vbr.mp3", 10.03), ("vbr-noise.mp3", 10.03), ("cbr.mp3", 10.03), ("xing.mp3", 10.0)):
            for (r, out), source in zip(self.both_ways(name), ("file", "pipe")):
                with self.subTest(name=name, source=source):
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertAlmostEqual(self.seconds(os.path.basename(out)), want, delta=0.01)
        # A Xing or Info frame states the count: a file that holds less is cut.
        data = self.read("xing.mp3")
        write_bytes(self.path("cut.mp3"), data[:len(data) * 6 // 10])
        for (r, out), source in zip(self.both_ways("cut.mp3"), ("file", "pipe")):
            with self.subTest(name="cut.mp3", source=source):
                self.assertEqual(r.returncode, 1)
                self.assertIn("ends early", r.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_a_container_that_states_more_than_it_holds_is_cut(self):
        # AIFF, 8-bit and IMA ADPCM WAV cut to 60 % gave 60 % of the audio
        # with exit 0, while 16- and 24-bit WAV were refused.
        tone = ["-f", "lavfi", "-i", "sine=f=440:d=2:r=48000", "-ac", "2"]
        self.ffmpeg(*tone, "s.aiff")
        self.ffmpeg(*tone, "-c:a", "pcm_u8", "u8.wav")
        self.ffmpeg(*tone, "-c:a", "adpcm_ima_wav", "ima.wav")
        self.ffmpeg(*tone, "-c:a", "pcm_s16le", "s16.wav")
        for name in ("s.aiff", "u8.wav", "ima.wav", "s16.wav"):
            data = self.read(name)
            write_bytes(self.path("cut-" + name), data[:len(data) * 6 // 10])
            for (r, _), source in zip(self.both_ways(name), ("file", "pipe")):
                with self.subTest(name=name, source=source):
                    self.assertEqual(r.returncode, 0, r.stderr)
            for (r, out), source in zip(self.both_ways("cut-" + name), ("file", "pipe")):
                with self.subTest(name="cut-" + name, source=source):
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("ends early", r.stderr.decode())

    def test_bw64_reads_as_rf64(self):
        # "Format not recognised"; ffmpeg reads it exactly.
        self.ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=1:r=48000", "-ac", "2", "-c:a", "pcm_s24le", "-rf64",
                    "always", "r64.wav")
        data = bytearray(self.read("r64.wav"))
        self.assertEqual(data[:4], b"RF64")
        data[:4] = b"BW64"
        write_bytes(self.path("bw64.wav"), bytes(data))
        self.encode("-q", "--bits", "24", self.path("r64.wav"), self.path("want.lpcm"))
        for (r, out), source in zip(self.both_ways("bw64.wav", "--bits", "24"), ("file", "pipe")):
            with self.subTest(source=source):
                self.assertEqual(r.returncode, 0, r.stderr)
        self.encode("-q", "--bits", "24", self.path("bw64.wav"), self.path("got.lpcm"))
        self.assertEqual(self.read("got.lpcm"), self.read("want.lpcm"))

    def test_valid_bits_say_what_the_samples_hold(self):
        # 24 valid bits in 32-bit containers were dithered with --bits 24
        # --convert: 2799 of 9600 samples changed by one LSB.
        rng = random.Random(24)
        values = [rng.randrange(-2 ** 23, 2 ** 23) for _ in range(9600)]
        raw = struct.pack(f"<{len(values)}i", *[v << 8 for v in values])
        write_bytes(self.path("in.wav"), wav_bytes(raw, 48000, 2, 32, mask=3, valid_bits=24))
        self.encode("-q", "--bits", "24", "--convert", "--format", "wav", self.path("in.wav"), self.path("out.wav"))
        out = self.read("out.wav")[-len(values) * 3:]
        got = [int.from_bytes(out[3 * i:3 * i + 3], "little", signed=True) for i in range(len(values))]
        self.assertEqual(got, values)

    def test_non_finite_float_samples_become_zero_and_are_counted(self):
        # One NaN silenced tens of milliseconds of its channel after
        # --resample, exit 0 and no word.
        values = [0.5 * math.sin(i / 10) for i in range(88200)]
        values[1000], values[5001], values[7000] = float("nan"), float("inf"), float("-inf")
        write_bytes(self.path("in.wav"), wav_bytes(struct.pack(f"<{len(values)}f", *values), 44100, 2, 32, tag=3))
        r = self.encode("--convert", "--resample", "48000", "--format", "wav", "--json", self.path("r.json"),
                        self.path("in.wav"), self.path("out.wav"))
        err = r.stderr.decode()
        self.assertIn("warning: 3 non-finite samples (NaN or infinity) in the input became 0", err)
        self.assertIn("3 non-finite samples made 0", err)
        with open(self.path("r.json")) as f:
            self.assertEqual(json.load(f)["nonfinite_samples"], 3)
        _, _, data = SndFile.read(self.path("out.wav"))
        left = samples16(data)[0::2]
        # The channel goes on around the NaN: no run of silence.
        quiet = max(len(run) for run in bytes(1 if abs(v) < 8 else 0 for v in left).split(b"\0"))
        self.assertLess(quiet, 48)

    def test_a_large_chunk_before_the_format_is_not_held(self):
        # A 64 MiB JUNK chunk ahead of fmt gave a 136 MB peak.
        need_file("/usr/bin/time", "GNU time")
        junk = b"JUNK" + struct.pack("<I", 64 << 20) + bytes(64 << 20)
        write_bytes(self.path("in.wav"), wav_bytes(pcm(48000, 2), 48000, 2, 16, extra_chunks=junk))
        for source in ("file", "pipe"):
            with self.subTest(source=source):
                args = ["/usr/bin/time", "-f", "%M", "-o", self.path("rss")] + self.tool_cmd(
                    "encode", "-q", self.path("in.wav") if source == "file" else "-", self.path("out.lpcm"))
                if source == "pipe":
                    r = subprocess.run(args, input=self.read("in.wav"), capture_output=True)
                else:
                    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path("rss")) as f:
                    self.assertLess(int(f.read().split()[-1]), 40 * 1024)
                self.assertEqual(len(self.read("out.lpcm")), 48000 * 4)

    def test_a_pipe_that_is_not_audio_is_refused_before_it_is_copied(self):
        # 5 MB of random bytes with a small TMPDIR said "No space left on
        # device" instead of "not audio".
        noise = random.Random(5).randbytes(5 << 20)
        env = dict(os.environ, TMPDIR=self.path("no-such-dir"))
        r = self.run_tool("encode", "-", self.path("out.lpcm"), stdin=noise, env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("standard input: cannot read as audio: Format not recognised", r.stderr.decode())


    def test_check_copies_only_the_start_of_a_pipe(self):
        # check - on a piped FLAC copied the whole stream to TMPDIR, though
        # it reads only the first block. Under a 20 MB file size limit a
        # 40 MB FLAC could not be copied whole.
        self.ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=460:r=48000:a=0.5", "-ac", "2", "-sample_fmt", "s16", "-c:a",
                    "flac", "big.flac")
        self.assertGreater(os.path.getsize(self.path("big.flac")), 30 << 20)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20 << 20, 20 << 20))
        r = subprocess.run(self.tool_cmd("check", "-"), input=self.read("big.flac"), capture_output=True,
                           preexec_fn=limit)
        self.assertEqual((r.returncode, r.stdout), (0, b"no problems\n"), r.stderr)


class ResourcesTest(ToolCase):
    """Memory stays flat: peak RSS of the tool under a generous bound."""

    BOUND_KB = 64 * 1024

    def peak_kb(self, args, feed_bytes=None):
        # /usr/bin/time reports the tool alone; a child forked straight from
        # Python would count the interpreter's pages too.
        need_file("/usr/bin/time", "GNU time")
        feeder = None
        stdin = subprocess.DEVNULL
        if feed_bytes is not None:
            feeder = subprocess.Popen(["head", "-c", str(feed_bytes), "/dev/zero"],
                                      stdout=subprocess.PIPE)
            stdin = feeder.stdout
        report = self.path("rss")
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + self.tool_cmd(*args),
                           stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=300)
        if feeder:
            feeder.stdout.close()
            feeder.wait()
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(report) as f:
            return int(f.read().split()[-1])

    def test_peak_memory_stays_small(self):
        # Faults: memory grew with the input's length (530 MB for 4 hours);
        # 1 Hz to 192 kHz took gigabytes.
        write_bytes(self.path("tiny.raw"), pcm(4, 2))
        write_bytes(self.path("short.raw"), pcm(48000, 2))
        cases = [
            ("25 minutes of raw input through a pipe",
             ["encode", "-q", "--raw", "--rate", "48000", "--channels", "2", "-", "-"], 288_000_000),
            ("20 minutes resampled from 44.1 kHz",
             ["encode", "-q", "--raw", "--rate", "44100", "--channels", "2", "--resample", "48000",
              "-", "-"], 211_680_000),
            ("1 Hz to 192 kHz", ["encode", "-q", "--raw", "--rate", "1", "--channels", "2",
                                 "--resample", "192000", self.path("tiny.raw"), "-"], None),
        ]
        for name, args, feed in cases:
            with self.subTest(case=name):
                self.assertLess(self.peak_kb(args, feed), self.BOUND_KB)


if __name__ == "__main__":
    clitest.main()
