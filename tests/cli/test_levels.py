#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Levels and depths: --convert keeps the level; reduction dithers by
default and rounds on request; input at the target depth is not touched.

Run by CTest: test_levels.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import math
import os
import struct
import subprocess

import clitest
from requires import need
from clitest import SndFile, ToolCase, pcm, samples16, wav_bytes, write_bytes, write_wav


def sine(frames, rate, peak, freq=997.0):
    return [peak * math.sin(2 * math.pi * freq * i / rate) for i in range(frames)]


def interleave(samples, channels):
    return [v for v in samples for _ in range(channels)]


def rms_db(values):
    return 10 * math.log10(sum(v * v for v in values) / len(values))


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


if __name__ == "__main__":
    clitest.main()
