#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of the brevak-pcm command-line host: its output against
the reference host, and each way it could harm what it was given.

Run by CTest: test_cli.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import random
import resource
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import (DVD_HEADER, FRAME_SAMPLES, MODE, SndFile, ToolCase, bdav_order,  # noqa: E402
                     mono_to_stereo, pcm, swap_pairs, wav_bytes, write_bytes, write_wav)


class EncodeTest(ToolCase):
    # format, rate, input channels, frames (not a whole number of frames,
    # so the padded last frame is exercised), what the tool hands the module
    CASES = [
        ("dvd", 48000, 2, 1000, None),
        ("dvd", 48000, 1, 333, None),
        ("dvd", 96000, 6, 401, None),
        ("dvd", 192000, 2, 170, None),
        ("bdav", 48000, 2, 500, None),
        ("bdav", 96000, 6, 1000, bdav_order),
        ("bdav", 192000, 6, 1931, bdav_order),
        ("bdav", 48000, 1, 250, mono_to_stereo),
        ("wav", 48000, 2, 700, None),
        ("wav", 96000, 6, 300, None),
        ("wav", 48000, 1, 513, None),
    ]

    def test_output_and_units_equal_the_module_driven_directly(self):
        for fmt, rate, ch, frames, mapping in self.CASES:
            with self.subTest(fmt=fmt, rate=rate, channels=ch):
                data = pcm(frames, ch)
                write_wav(self.path("in.wav"), data, rate, ch)
                header_flag = ["--header"] if fmt != "wav" else []
                self.encode("--format", fmt, *header_flag, "--quiet", "--units", self.path("u.csv"),
                            self.path("in.wav"), self.path("out"))
                handed = mapping(data) if mapping else data
                out_ch = 2 if mapping is mono_to_stereo else ch
                form = clitest.wav_form(fmt, out_ch)  # 6-channel WAV is extensible
                want, marks = self.reference(form, rate, MODE[out_ch], frames, handed)
                self.assertEqual(self.read("out"), want)
                units = self.units("u.csv")
                self.assertEqual([u[:4] for u in units], marks)
                # Start times follow the sample position, not the marks.
                header = clitest.HEADER_BYTES[form]
                for offset, _, _, _, start in units[1:]:
                    self.assertAlmostEqual(start, (offset - header) // (2 * out_ch) / rate, places=6)

    def test_keep_channels_hands_bdav_samples_over_untouched(self):
        for ch in (1, 6):
            with self.subTest(channels=ch):
                data = pcm(480, ch)
                write_wav(self.path("in.wav"), data, 48000, ch)
                self.encode("--format", "bdav", "--header", "--keep-channels", "-q", self.path("in.wav"),
                            self.path("out"))
                want, _ = self.reference("bdav", 48000, MODE[ch], 480, data)
                self.assertEqual(self.read("out"), want)

    def test_frames_only_is_the_input_big_endian_padded_to_a_frame(self):
        # 80 * 20000 + 1 frames: several buffers of output and of index rows.
        for fmt, rate, ch, frames in [("dvd", 48000, 2, 1600001), ("dvd", 96000, 1, 161),
                                      ("bdav", 48000, 2, 240), ("bdav", 192000, 2, 1000)]:
            with self.subTest(fmt=fmt, rate=rate, channels=ch):
                data = pcm(frames, ch, seed=7)
                raw = self.path("in.raw")
                with open(raw, "wb") as f:
                    f.write(data)
                self.encode("--raw", "--rate", str(rate), "--channels", str(ch), "--format", fmt,
                            "--frames-only", "-q", "--units", self.path("u.csv"), raw,
                            self.path("out"))
                frame = FRAME_SAMPLES[(fmt, rate)] * 2 * ch
                padded = data + b"\0" * (-len(data) % frame)
                self.assertEqual(self.read("out"), swap_pairs(padded))
                units = self.units("u.csv")
                self.assertEqual(len(units), len(padded) // frame)
                ticks = FRAME_SAMPLES[(fmt, rate)] * 562.5
                for k, (offset, size, mark_size, mark_time, start) in enumerate(units):
                    self.assertEqual((offset, size, mark_size, mark_time),
                                     (k * frame, frame, frame, int(k * ticks)))
                # Start times are printed as "%.6f" prints the double.
                with open(self.path("u.csv")) as f:
                    starts = [line.rsplit(",", 1)[1] for line in f.read().splitlines()[1:]]
                self.assertEqual(starts, [f"{k * FRAME_SAMPLES[(fmt, rate)] / rate:.6f}"
                                          for k in range(len(units))])

    def test_pipes_in_and_out(self):
        data = pcm(800, 2, seed=3)
        r = self.encode("--raw", "--rate", "48000", "--channels", "2", "-q", "-", "-", stdin=data)
        want, _ = self.reference("dvd", 48000, 1, 800, data)
        self.assertEqual(r.stdout, want[4:], "plain frames on standard output")
        self.assertEqual(r.stderr, b"")

    def test_summary_line(self):
        write_wav(self.path("in.wav"), pcm(4800, 2), 48000, 2)
        r = self.encode(self.path("in.wav"), self.path("out.lpcm"))
        lines = r.stderr.decode().splitlines()
        # stderr is no terminal: no progress line; the summary, then the next step.
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("mplex -f 8 -L 48000:2:16 -o OUT.mpg VIDEO.m2v", lines[1])
        self.assertIn("out.lpcm", lines[0])
        # A .lpcm name gets plain frames: no header unit.
        self.assertIn("60 units (0 header + 60 frames)", lines[0])
        self.assertIn("0.100 s", lines[0])

    def test_resampled_run_has_the_new_rate_and_length(self):
        for fmt, target in [("wav", 48000), ("wav", 96000), ("dvd", 48000)]:
            with self.subTest(fmt=fmt, rate=target):
                r = self.run_tool("tone", "--rate", "44100", "--seconds", "0.25",
                                  self.path("cd.wav"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.encode("--format", fmt, "--resample", str(target), "-q",
                            "--units", self.path("u.csv"), self.path("cd.wav"), self.path("out"))
                frames = round(11025 * target / 44100)
                if fmt == "wav":
                    rate, ch, data = SndFile.read(self.path("out"))
                    self.assertEqual((rate, ch, len(data)), (target, 2, frames * 4))
                    # A tone survives the conversion with its level.
                    peak = max(abs(v) for v in struct.unpack(f"<{len(data) // 2}h", data))
                    self.assertGreater(peak, 15000)
                    self.assertLess(peak, 17500)
                else:
                    frame = FRAME_SAMPLES[("dvd", target)]
                    self.assertEqual(len(self.units("u.csv")), -(-frames // frame))
                    self.assertEqual(len(self.read("out")), -(-frames // frame) * frame * 4)


class WavTest(ToolCase):
    def test_wav_output_reads_back_as_the_input(self):
        for rate, ch, frames in [(48000, 2, 1234), (96000, 1, 100), (192000, 6, 77)]:
            with self.subTest(rate=rate, channels=ch):
                data = pcm(frames, ch, seed=5)
                write_wav(self.path("in.wav"), data, rate, ch)
                self.encode("--format", "wav", "-q", self.path("in.wav"), self.path("out.wav"))
                self.assertEqual(SndFile.read(self.path("out.wav")), (rate, ch, data))
                out = self.read("out.wav")
                size_at = 100 if ch > 2 else 40  # 6 channels: the extensible header
                self.assertEqual(struct.unpack("<I", out[size_at:size_at + 4])[0], len(data))

    def test_unknown_length_to_a_file_gets_the_true_sizes(self):
        data = pcm(3000, 2, seed=9)
        r = self.run_tool("encode", "--format", "wav", "-q", "--raw", "--rate", "48000",
                          "--channels", "2", "-", self.path("out.wav"), stdin=data)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.read("out.wav")
        self.assertEqual(struct.unpack("<I", out[4:8])[0], len(data) + 36)
        self.assertEqual(struct.unpack("<I", out[40:44])[0], len(data))
        self.assertEqual(SndFile.read(self.path("out.wav")), (48000, 2, data))

    def test_unknown_length_to_a_pipe_announces_length_unknown(self):
        data = pcm(3000, 2, seed=9)
        r = self.encode("--format", "wav", "-q", "--raw", "--rate", "48000", "--channels", "2",
                        "-", "-", stdin=data)
        self.assertEqual(r.stdout[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(r.stdout[40:44], b"\xff\xff\xff\xff")
        self.assertEqual(r.stdout[44:], data)

    def test_wav_is_plain_where_it_says_everything_else_extensible(self):
        # name, input (channels, bits, mask), options, header bytes, mask stated (None: plain)
        cases = [
            ("stereo 16-bit", (2, 16, None), [], 44, None),
            ("mono 16-bit", (1, 16, 0x4), [], 44, None),
            ("5.1(side)", (6, 16, 0x60F), [], 104, 0x60F),
            ("undeclared 6 channels", (6, 16, None), [], 104, 0x3F),
            ("24-bit stereo", (2, 24, None), ["--bits", "24"], 104, 0x3),
            ("FC+LFE is no default stereo", (2, 16, 0xC), [], 104, 0xC),
            ("7.1 as Wave64", (8, 16, 0x63F), ["--format", "w64"], 128, 0x63F),
            ("stereo forced extensible", (2, 16, None), ["--wav", "extensible"], 104, 0x3),
            ("24-bit stereo forced plain", (2, 24, None), ["--bits", "24", "--wav", "plain"], 44, None),
        ]
        for name, (ch, bits, mask), extra, header, stated in cases:
            with self.subTest(case=name):
                data = pcm(300, ch * bits // 16, seed=ch)
                write_bytes(self.path("in.wav"), wav_bytes(data, 48000, ch, bits, mask=mask))
                out = self.path("out.w64" if "w64" in extra else "out.wav")
                self.encode("-q", *extra, self.path("in.wav"), out)
                got = self.read(os.path.basename(out))
                self.assertEqual(len(got), header + len(data))
                self.assertEqual(got[header:], data)
                if stated is not None:
                    at = 76 if header == 104 else 84
                    self.assertEqual(struct.unpack("<I", got[at:at + 4])[0], stated)

    def test_plain_wav_that_cannot_say_the_layout_is_refused(self):
        write_bytes(self.path("in.wav"), wav_bytes(pcm(100, 6), 48000, 6, 16, mask=0x60F))
        r = self.run_tool("encode", "--wav", "plain", self.path("in.wav"), self.path("out.wav"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("plain WAV cannot state the layout 5.1(side)", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("out.wav")))
        r = self.run_tool("encode", "--wav", "plain", "--format", "dvd", self.path("in.wav"), self.path("o.lpcm"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("--wav applies to --format wav", r.stderr.decode())

    def test_unknown_lengths_of_the_extensible_forms(self):
        data = pcm(3000, 6, seed=4)
        raw = ["--raw", "--rate", "48000", "--channels", "6", "-"]
        # To a file: the sizes are patched at the end.
        for fmt, name, sizes in (("wav", "out.wav", lambda b: (struct.unpack_from("<I", b, 4)[0],
                                                                struct.unpack_from("<I", b, 100)[0])),
                                 ("w64", "out.w64", lambda b: (struct.unpack_from("<Q", b, 16)[0],
                                                               struct.unpack_from("<Q", b, 120)[0]))):
            with self.subTest(fmt=fmt, to="file"):
                r = self.run_tool("encode", "--format", fmt, "-q", *raw, self.path(name), stdin=data)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = self.read(name)
                header = 104 if fmt == "wav" else 128
                self.assertEqual(sizes(out), (len(data) + 96, len(data)) if fmt == "wav"
                                 else (len(data) + 128, len(data) + 24))
                self.assertEqual(out[header:], data)
        # To a pipe: the header says "unknown", and the tool says so.
        for fmt, header, unknown in (("wav", 104, b"\xff" * 4), ("w64", 128, b"\xff" * 8)):
            with self.subTest(fmt=fmt, to="pipe"):
                r = self.run_tool("encode", "--format", fmt, *raw, "-", stdin=data)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout[4:8] if fmt == "wav" else r.stdout[16:24], unknown)
                self.assertEqual(r.stdout[header:], data)
                self.assertIn("the header says \"unknown\"", r.stderr.decode())

    def test_convert_turns_24_bit_into_16_bit(self):
        # The low byte is 0x5a, 0.35 LSB: plain rounding drops it; the
        # default TPDF dither moves a sample by at most 1 LSB.
        frames = 500
        samples = [random.Random(2).randrange(-32768, 32767) for _ in range(frames * 2)]
        s16 = struct.pack(f"<{len(samples)}h", *samples)
        s24 = b"".join(b"\x5a" + struct.pack("<h", v) for v in samples)
        write_wav(self.path("in24.wav"), s24, 48000, 2, width=3)
        self.encode("--convert", "--no-dither", "-q", self.path("in24.wav"), self.path("out.wav"))
        self.assertEqual(SndFile.read(self.path("out.wav")), (48000, 2, s16))
        self.encode("--convert", "-q", self.path("in24.wav"), self.path("out.wav"))
        rate, ch, data = SndFile.read(self.path("out.wav"))
        got = struct.unpack(f"<{len(data) // 2}h", data)
        self.assertEqual((rate, ch, len(got)), (48000, 2, len(samples)))
        self.assertLessEqual(max(abs(a - b) for a, b in zip(got, samples)), 1)


def agree_cases():
    """input maker, options, output name; check and encode must agree."""
    return [
        (lambda p: write_wav(p, pcm(100, 2), 44100, 2), [], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 5), 48000, 5), [], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 1), 48000, 1), ["--format", "bdav"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 96000, 2), ["--emphasis"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 48000, 2), ["--channel-mode", "9"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 48000, 2), ["--channel-mode", "5"], "o.lpcm"),
        (lambda p: write_wav(p, b"\1\2\3" * 200, 48000, 2, width=3), [], "o.lpcm"),
        (lambda p: write_wav(p, b"\1\2\3" * 200, 48000, 2, width=3), ["--convert"], "o.lpcm"),
        (lambda p: write_bytes(p, pcm(100, 2)),
         ["--raw", "--rate", "44100", "--channels", "2"], "o.lpcm"),
        (lambda p: write_bytes(p, pcm(100, 6)),
         ["--raw", "--rate", "48000", "--channels", "6", "--format", "bdav"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 48000, 2), [], "o.wav"),
        (lambda p: write_wav(p, pcm(100, 2), 192000, 2), ["--strict"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 48000, 2), ["--bits", "24"], "o.lpcm"),
        (lambda p: write_wav(p, b"\1\2\3" * 200, 48000, 2, width=3), ["--bits", "20", "--convert"],
         "o.wav"),
        # check said "no problems" for these three, which encode refused.
        (lambda p: write_wav(p, pcm(100, 2), 48000, 2), [], "in.wav"),
        (lambda p: write_wav(p, b"", 48000, 2), [], "o.wav"),
        (lambda p: write_bytes(p, b""), ["--raw", "--rate", "48000", "--channels", "2"], "o.lpcm"),
    ]


class CheckTest(ToolCase):
    def check(self, *args):
        r = self.run_tool("check", *args)
        return r.returncode, r.stdout.decode().splitlines()

    def test_lists_every_problem_in_order_with_its_code(self):
        rc, lines = self.check("--rate", "44100", "--channels", "10", "--emphasis",
                               "--stream", "svcd")
        self.assertEqual(rc, 1)
        self.assertEqual(lines, [
            "P006:Invalid PCM audio sample rate (44100), should be 48000 or 96000 [code 0x100000]",
            "DVD LPCM takes 48000, 96000 or 192000 Hz",
            "P007:Invalid number of PCM audio channels (10), range is 0 .. 1 [code 0x100001]",
            "DVD LPCM takes 1 to 8 channels",
            "P011:Invalid PCM audio emphasis for 96kHz audio, must be off [code 0x100004]",
            "--emphasis applies to 48000 Hz audio only",
            "P005:Invalid audio type (PCM) for SVCD, should be MPEG [code 0x1000]",
            "warning: W002:44100 Hz x 16-bit x 10 channels is 7.056 Mbit/s of LPCM, above "
            "DVD-Video's 6.144",
            "4 problems, 1 warning",
        ])

    def test_good_settings_pass(self):
        for args in [(), ("--rate", "192000", "--channels", "6", "--format", "bdav"),
                     ("--emphasis", "--channels", "1", "--format", "wav"),
                     ("--stream", "7",)]:
            with self.subTest(args=args):
                self.assertEqual(self.check(*args), (0, ["no problems"]))

    def test_input_file_settings(self):
        write_wav(self.path("cd.wav"), pcm(10, 4), 44100, 4)
        rc, lines = self.check(self.path("cd.wav"))
        self.assertEqual(rc, 1)
        self.assertEqual(lines[0].split(":")[0], "P006")
        self.assertEqual(lines[1], "DVD LPCM takes 48000, 96000 or 192000 Hz")
        self.assertIn("--resample 48000", lines[2])
        self.assertEqual(lines[3], "1 problem")

    def test_quiet_check_prints_only_problems(self):
        self.assertEqual(self.check("-q"), (0, []))
        self.assertEqual(self.check("-q", "--rate", "192000"), (0, []), "a warning is no problem")
        rc, lines = self.check("-q", "--rate", "44100")
        self.assertEqual((rc, lines[0][:4], lines[-1]), (1, "P006", "DVD LPCM takes 48000, 96000 or 192000 Hz"))

    def test_misleading_module_texts_get_a_line_in_the_users_terms(self):
        # The module's texts name modes, quantizations and the rates of its
        # first forms: "should be 48000 or 96000" for BDAV, which takes
        # 192000; "emphasis for 96kHz audio" for 44100 Hz.
        write_wav(self.path("in.wav"), pcm(100, 3), 48000, 3)
        cases = [
            (["--format", "bdav", "--rate", "44100"], "P006", "BDAV LPCM takes 48000, 96000 or 192000 Hz"),
            (["--rate", "44100", "--emphasis"], "P011", "--emphasis applies to 48000 Hz audio only"),
            (["--format", "wav", "--wav", "plain", "--bits", "20"], "P009",
             "WAV takes --bits 16 or 24 (20 bits: --wav extensible, or --format w64)"),
            (["--format", "bdav", "--keep-channels", self.path("in.wav")], "P007",
             "BDAV LPCM takes 2, 4, 6 or 8 channels as sent"),
        ]
        for args, code, line in cases:
            with self.subTest(args=args):
                rc, lines = self.check(*args)
                at = [i for i, text in enumerate(lines) if text.startswith(code)]
                self.assertEqual(rc, 1)
                self.assertTrue(at and lines[at[0] + 1].startswith(line), lines)
                if self.path("in.wav") in args:
                    r = self.run_tool("encode", *args, self.path("out.pcm"))
                    err = r.stderr.decode().splitlines()
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(err[1].startswith(f"brevak-pcm: {self.path('in.wav')}: {line}"), err)

    def test_channel_counts_the_module_would_misframe(self):
        for ch in (9,):
            with self.subTest(channels=ch):
                rc, lines = self.check("--channels", str(ch))
                self.assertEqual(rc, 1)
                self.assertIn(f"{ch} channels do not fit", lines[0])

    def test_check_sees_what_encode_would_do(self):
        # check said "no problems" for settings that encode then refused.
        for i, (make, extra, out_name) in enumerate(agree_cases()):
            with self.subTest(case=i, options=extra):
                inp = self.path("in.wav")
                make(inp)
                chk = self.run_tool("check", *extra, inp, self.path(out_name))
                enc = self.run_tool("encode", "-q", *extra, inp, self.path(out_name))
                self.assertEqual(chk.returncode, enc.returncode, (chk.stdout, chk.stderr, enc.stderr))
                if chk.returncode == 0:
                    self.assertEqual(chk.stdout, b"no problems\n")
                if os.path.exists(self.path(out_name)):
                    os.remove(self.path(out_name))

    def test_refused_rate_names_the_option_that_helps(self):
        for rate, target in ((44100, 48000), (88200, 96000), (22050, 48000)):
            with self.subTest(rate=rate):
                write_wav(self.path("in.wav"), pcm(100, 2), rate, 2)
                r = self.run_tool("encode", self.path("in.wav"), self.path("out.lpcm"))
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 1)
                self.assertIn("P006", lines[0])
                self.assertEqual(lines[-1], f"brevak-pcm: {self.path('in.wav')}: {rate} Hz input: "
                                            f"--resample {target} converts it")
                rc, out = self.check(self.path("in.wav"))
                self.assertIn(f"--resample {target}", out[-2])
                r = self.run_tool("encode", "-q", "--resample", str(target), self.path("in.wav"),
                                  self.path("out.lpcm"))
                self.assertEqual(r.returncode, 0, r.stderr)


def corrupt_header(path):
    write_wav(path, pcm(100, 2), 48000, 2)
    with open(path, "r+b") as f:
        f.seek(8)
        f.write(b"JUNK")


def truncated_header(path):
    write_wav(path, pcm(100, 2), 48000, 2)
    with open(path, "r+b") as f:
        f.truncate(30)


def wav_with_data(path, data, announced):
    """A WAV whose sizes announce `announced` bytes of samples."""
    write_bytes(path, wav_bytes(data, 48000, 2, 16, announced=announced, riff=36 + announced))


def float_wav(path):
    # WAVE_FORMAT_IEEE_FLOAT, 32-bit, which the wave module cannot write.
    write_bytes(path, wav_bytes(struct.pack("<200f", *([0.25] * 200)), 48000, 2, 32, tag=3))


class BadInputTest(ToolCase):
    # name, how to make INPUT (or None), extra arguments, output name,
    # texts the message must hold ("{in}" and "{out}" stand for the paths)
    CASES = [
        # A 0-byte file is no audio file; empty raw input, or a valid WAV of
        # 0 frames, has no audio: nothing is written either way.
        ("empty file", lambda p: write_bytes(p, b""), [], "out.lpcm",
         ["{in}", "cannot read as audio"]),
        ("empty raw file", lambda p: write_bytes(p, b""),
         ["--raw", "--rate", "48000", "--channels", "2"], "out.lpcm", ["{in} has no audio"]),
        ("WAV of 0 frames", lambda p: write_wav(p, b"", 48000, 2), [], "out.wav",
         ["{in} has no audio"]),
        ("WAV of 0 frames to DVD", lambda p: write_wav(p, b"", 48000, 2), [], "out.lpcm",
         ["{in} has no audio"]),
        ("corrupt header", corrupt_header, [], "out.lpcm", ["{in}", "cannot read as audio"]),
        ("truncated header", truncated_header, [], "out.lpcm", ["{in}", "cannot read as audio"]),
        ("not audio", lambda p: write_bytes(p, b"just some text\n" * 50), [], "out.lpcm",
         ["{in}", "cannot read as audio"]),
        ("24-bit", lambda p: write_wav(p, b"\1\2\3" * 200, 48000, 2, width=3), [], "out.lpcm",
         ["{in}", "24 bit", "16-bit PCM is required", "--convert"]),
        ("float", float_wav, [], "out.lpcm", ["{in}", "float", "16-bit PCM is required"]),
        ("44100 Hz, 4 channels, emphasis",
         lambda p: write_wav(p, pcm(100, 4), 44100, 4), ["--emphasis"], "out.lpcm",
         ["{in}: P006:Invalid PCM audio sample rate (44100)",
          "{in}: P011:Invalid PCM audio emphasis"]),
        ("raw 96 kHz emphasis", lambda p: write_bytes(p, pcm(10, 2)),
         ["--raw", "--rate", "96000", "--channels", "2", "--emphasis"], "out.lpcm",
         ["{in}: P011"]),
        ("nine channels", lambda p: write_wav(p, pcm(100, 9), 48000, 9), [], "out.lpcm",
         ["{in}", "9 channels do not fit channel mode 9", "9 channels: no channel mode"]),
        ("ends mid-sample", lambda p: write_bytes(p, pcm(100, 2) + b"\1"),
         ["--raw", "--rate", "48000", "--channels", "2"], "out.lpcm",
         ["{in}", "ends mid-sample", "401 bytes"]),
        ("WAV ending mid-sample", lambda p: wav_with_data(p, pcm(100, 2) + b"\1", 401), [],
         "out.lpcm", ["{in}", "ends mid-sample", "401 bytes"]),
        ("truncated WAV data", lambda p: wav_with_data(p, pcm(100, 2), 4000), [], "out.lpcm",
         ["{in}", "ends early", "4000", "400"]),
        ("missing input", None, [], "out.lpcm", ["{in}"]),
        ("output directory missing", lambda p: write_wav(p, pcm(100, 2), 48000, 2), [],
         "no/such/dir/out.lpcm", ["{out}", "No such file or directory"]),
        ("output is a directory", lambda p: write_wav(p, pcm(100, 2), 48000, 2), [],
         ".", ["is a directory"]),
    ]

    def test_each_bad_input_fails_clearly_and_leaves_nothing(self):
        for name, make, extra, out_name, texts in self.CASES:
            with self.subTest(case=name):
                inp = self.path("in.wav")
                if os.path.exists(inp):
                    os.remove(inp)
                if make:
                    make(inp)
                out = self.path(out_name)
                r = self.run_tool("encode", *extra, inp, out)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                for t in texts:
                    self.assertIn(t.format(**{"in": inp, "out": out}), err)
                if out_name != ".":
                    self.assertFalse(os.path.exists(out), name)
                self.assertEqual(self.leftovers(), [])

    def test_failed_run_keeps_an_existing_output(self):
        out = self.path("out.lpcm")
        with open(out, "wb") as f:
            f.write(b"precious")
        corrupt_header(self.path("in.wav"))
        r = self.run_tool("encode", self.path("in.wav"), out)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.read("out.lpcm"), b"precious")
        self.assertEqual(self.leftovers(), [])


class UsageTest(ToolCase):
    def test_usage_errors_exit_2(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        inp, out = self.path("in.wav"), self.path("out.lpcm")
        for args in [[], ["encode"], ["encode", inp], ["frobnicate"],
                     ["encode", "--no-such-option", inp, out],
                     ["encode", "--format", "mp3", inp, out],
                     ["encode", "--resample", "44100", inp, out],
            ["encode", "--bits", "18", inp, out],
            ["encode", "--bits", "24.0", inp, out],
                     ["encode", "--rate", "48000", inp, out],
                     ["encode", "--raw", inp, out],
                     ["encode", "--format", "wav", "--frames-only", inp, out],
                     ["check", "--stream", "dvd9"],
                     ["check", "--rate", "48000", inp],
                     # An empty INPUT was taken for none: encode crashed (SIGSEGV).
                     ["encode", "", out], ["encode", inp, ""], ["encode", "--units", "", inp, out],
                     ["check", ""], ["check", inp, ""], ["tone", ""]]:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_encode_is_the_default_subcommand(self):
        # `brevak-pcm IN OUT` was a usage error; sox takes it so.
        data = pcm(480, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        self.encode("-q", self.path("in.wav"), self.path("a.lpcm"))
        for args in ([self.path("in.wav"), self.path("b.lpcm")],
                     ["-q", "--format", "bdav", self.path("in.wav"), self.path("c.pcm")],
                     ["--module", clitest.MODULE, self.path("in.wav"), self.path("d.lpcm")]):
            with self.subTest(args=args):
                r = subprocess.run([clitest.TOOL] + args, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("b.lpcm"), self.read("a.lpcm"))
        self.assertEqual(self.read("d.lpcm"), self.read("a.lpcm"))
        self.assertEqual(len(self.read("c.pcm")), 480 * 4)

    def test_usage_errors_speak_in_the_tools_voice(self):
        # CLI11's own errors had no "brevak-pcm:" and no pointer to --help.
        for args, where in ((["encode", "--no-such-option"], "brevak-pcm encode --help"),
                            (["check", "--bits", "18"], "brevak-pcm check --help"),
                            ([], "brevak-pcm --help")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 2)
                self.assertTrue(lines and all(line.startswith("brevak-pcm: ") for line in lines), lines)
                self.assertEqual(lines[-1], f"brevak-pcm: {where} lists the options")

    def test_help_and_version(self):
        for sub in ([], ["encode"], ["check"], ["tone"]):
            with self.subTest(sub=sub):
                r = self.run_tool(*sub, "--help")
                self.assertEqual(r.returncode, 0)
                self.assertIn(b"Usage", r.stdout)
        r = self.run_tool("--version", module=False)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"brevak-pcm "))

    def test_module_that_cannot_be_loaded(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        bogus = self.path("bogus.so")
        with open(bogus, "w") as f:
            f.write("not a library")
        r = subprocess.run([clitest.TOOL, "--module", bogus, "encode", self.path("in.wav"),
                            self.path("out.lpcm")], capture_output=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn(bogus.encode(), r.stderr)
        self.assertFalse(os.path.exists(self.path("out.lpcm")))

    def test_default_module_is_found_beside_the_tool(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        r = self.run_tool("encode", "-q", self.path("in.wav"), self.path("out.lpcm"), module=False)
        self.assertEqual(r.returncode, 0, r.stderr)


def holds_file_in(pid, directory):
    """True once process `pid` has a file of `directory` open (a named or
    an unnamed temporary file)."""
    fds = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith(directory + "/"):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


class PathsTest(ToolCase):
    """What the tool must never damage: its input, links, other files."""

    def song(self):
        write_wav(self.path("song.wav"), pcm(2000, 2), 48000, 2)
        return self.read("song.wav")

    def test_output_or_index_that_is_the_input_is_refused(self):
        # Each of these replaced the input with LPCM and exited 0.
        # name, how to set it up, arguments (run in the test directory)
        cases = [
            ("the same name", None, ["song.wav", "song.wav"]),
            ("through ./", None, ["song.wav", "./song.wav"]),
            ("through a symlink", lambda: os.symlink("song.wav", self.path("link.wav")),
             ["song.wav", "link.wav"]),
            ("through a hard link", lambda: os.link(self.path("song.wav"), self.path("hard.wav")),
             ["song.wav", "hard.wav"]),
            ("--units is the input", None, ["--units", "song.wav", "song.wav", "out.lpcm"]),
            ("--units is the output", None, ["--units", "out.lpcm", "song.wav", "out.lpcm"]),
            ("--units links to the output", lambda: os.symlink("out.lpcm", self.path("u.csv")),
             ["--units", "u.csv", "song.wav", "out.lpcm"]),
            # Two spellings of one file yet to be made: the index was lost
            # under the output, and the run exited 0.
            ("--units is the new output through ./", None,
             ["--units", "./new.lpcm", "song.wav", "new.lpcm"]),
            ("--units is the new output through a linked directory",
             lambda: os.symlink(".", self.path("here")),
             ["--units", "here/new.lpcm", "song.wav", "new.lpcm"]),
            ("--units is the target of a dangling output link",
             lambda: os.symlink("new.lpcm", self.path("link.lpcm")),
             ["--units", "new.lpcm", "song.wav", "link.lpcm"]),
        ]
        for name, setup, args in cases:
            with self.subTest(case=name):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                before = self.song()
                write_bytes(self.path("out.lpcm"), b"precious")
                if setup:
                    setup()
                r = self.run_tool("encode", *args, cwd=self.dir)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b" is the ", r.stderr)
                self.assertEqual(self.read("song.wav"), before)
                self.assertEqual(self.read("out.lpcm"), b"precious")
                self.assertFalse(os.path.exists(self.path("new.lpcm")))
                self.assertEqual(self.leftovers(), [])

    def test_index_and_output_on_one_pipe_are_refused(self):
        # Both went to standard output, the CSV mixed into the frames, exit 0.
        self.song()
        for output, units in (("-", "/dev/stdout"), ("/dev/fd/1", "-"), ("-", "-")):
            with self.subTest(output=output, units=units):
                r = self.run_tool("encode", "--units", units, self.path("song.wav"), output)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b" is the output ", r.stderr)
                self.assertEqual(r.stdout, b"")
        # A character device takes both.
        r = self.run_tool("encode", "-q", "--units", "/dev/null", self.path("song.wav"), "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_standard_output_that_is_the_input_is_refused(self):
        # Appending the output to the input destroyed the input.
        before = self.song()
        with open(self.path("song.wav"), "ab") as out:
            r = subprocess.run(self.tool_cmd("encode", self.path("song.wav"), "-"), stdout=out,
                               stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(self.read("song.wav"), before)

    def test_symlinked_output_is_written_through_to_its_target(self):
        # The link was replaced by a regular file.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]
        os.mkdir(self.path("sub"))
        for existing in (True, False):
            with self.subTest(target_exists=existing):
                target = self.path("sub/target.lpcm")
                if existing:
                    write_bytes(target, b"old")
                elif os.path.exists(target):
                    os.remove(target)
                link = self.path("link.lpcm")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink("sub/target.lpcm", link)
                self.encode("-q", self.path("in.wav"), link)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), "sub/target.lpcm")
                self.assertEqual(self.read("sub/target.lpcm"), want)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(sorted(os.listdir(self.path("sub"))), ["target.lpcm"])
        with self.subTest(directory_is_a_link=True):
            os.remove(self.path("sub/target.lpcm"))
            os.symlink("sub", self.path("linkdir"))
            self.encode("-q", self.path("in.wav"), self.path("linkdir/out.lpcm"))
            self.assertTrue(os.path.islink(self.path("linkdir")))
            self.assertEqual(self.read("sub/out.lpcm"), want)
            self.assertEqual(sorted(os.listdir(self.path("sub"))), ["out.lpcm"])

    def test_replaced_file_keeps_its_mode_and_owner(self):
        # A replaced file lost its owner.
        write_wav(self.path("in.wav"), pcm(1000, 2), 48000, 2)
        out = self.path("out.lpcm")
        write_bytes(out, b"old")
        os.chmod(out, 0o640)
        owner = (1234, 4321) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(out, *owner)
        self.encode("-q", self.path("in.wav"), out)
        st = os.stat(out)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual((st.st_uid, st.st_gid), owner)
        self.assertNotEqual(self.read("out.lpcm"), b"old")

    def test_new_file_gets_the_mode_of_the_umask(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        r = self.run_tool("encode", "-q", self.path("in.wav"), self.path("out.lpcm"),
                          preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.lpcm")).st_mode), 0o640)

    def test_descriptor_names_write_to_the_descriptor(self):
        # Through /proc/self/fd/1 nothing reached standard output at all.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]  # plain frames, also here
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(name=name, stdout="pipe"):
                r = self.encode("-q", self.path("in.wav"), name)
                self.assertEqual(r.stdout, want)
            with self.subTest(name=name, stdout="file"):
                # Written in place, never renamed over: the same file gets it.
                out = self.path("stdout.bin")
                write_bytes(out, b"")
                inode = os.stat(out).st_ino
                with open(out, "wb") as f:
                    r = subprocess.run(self.tool_cmd("encode", "-q", self.path("in.wav"), name),
                                       stdout=f, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.stat(out).st_ino, inode)
                self.assertEqual(self.read("stdout.bin"), want)
        self.assertEqual(self.leftovers(), [])

    def test_devices_and_pipes_are_written_in_place(self):
        # Never renamed over: a device or a named pipe stays what it was.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]
        r = self.run_tool("encode", "-q", self.path("in.wav"), "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = []

        def read_fifo():
            with open(fifo, "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=read_fifo)
        reader.start()
        r = self.run_tool("encode", "-q", self.path("in.wav"), fifo)
        reader.join(timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(got, [want])
        self.assertEqual(self.leftovers(), [])

    def test_wav_sizes_are_patched_only_where_they_can_be(self):
        # A stdout opened with >> got its size patch as 8 bytes of noise at the end.
        data = pcm(3000, 2, seed=9)
        sized = struct.pack("<I", len(data) + 36), struct.pack("<I", len(data))
        unknown = b"\xff\xff\xff\xff", b"\xff\xff\xff\xff"
        # how standard output is opened, the sizes the header must carry
        for mode, sizes in (("ab", unknown), ("wb", sized)):
            with self.subTest(stdout=mode):
                out = self.path("stdout.wav")
                write_bytes(out, b"prefix")
                with open(out, mode) as f:
                    if mode == "wb":
                        f.write(b"prefix")
                        f.flush()
                    r = subprocess.run(
                        self.tool_cmd("encode", "--format", "wav", "-q", "--raw", "--rate", "48000",
                                      "--channels", "2", "-", "-"),
                        input=data, stdout=f, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.read("stdout.wav")
                self.assertEqual(len(got), 6 + 44 + len(data))
                self.assertEqual(got[:6], b"prefix")
                self.assertEqual((got[10:14], got[46:50]), sizes)
                self.assertEqual(got[50:], data)

    def test_long_output_names_work(self):
        # The temporary name added 15 characters: 250 of them failed.
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        for length in (250, 255):
            with self.subTest(length=length):
                name = "n" * (length - 5) + ".lpcm"
                self.encode("-q", self.path("in.wav"), self.path(name))
                self.assertTrue(os.path.exists(self.path(name)))
                os.remove(self.path(name))
        self.assertEqual(self.leftovers(), [])

    def test_closed_standard_descriptors_are_errors(self):
        # With fd 0 closed, the output took its number and "-" read the output;
        # with fd 1 closed, /dev/stdout and tone's "-" went to /dev/null, exit 0.
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        out = self.path("out.lpcm")
        raw = ["--raw", "--rate", "48000", "--channels", "2"]
        # closed descriptor, arguments, message
        cases = [
            (0, ["encode", *raw, "-", out], "standard input is closed"),
            # These read the /dev/null put in its place: "it is empty", "no problems".
            (0, ["encode", "/dev/stdin", out], "standard input is closed"),
            (0, ["check", "-"], "standard input is closed"),
            (1, ["encode", self.path("in.wav"), "-"], "standard output is closed"),
            (1, ["encode", self.path("in.wav"), "/dev/stdout"], "/dev/stdout: standard output is closed"),
            (1, ["encode", self.path("in.wav"), "/proc/self/fd/1"],
             "/proc/self/fd/1: standard output is closed"),
            (1, ["tone", "-"], "standard output is closed"),
            (2, ["encode", "--units", "/dev/stderr", self.path("in.wav"), out], None),
        ]
        for fd, args, message in cases:
            with self.subTest(fd=fd, args=args[-2:]):
                r = subprocess.run(self.tool_cmd(*args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda fd=fd: os.close(fd))
                self.assertEqual(r.returncode, 1, r.stderr)
                if message:
                    self.assertIn(f"brevak-pcm: {message}".encode(), r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.leftovers(), [])


class NamesTest(ToolCase):
    """The output's form follows its name unless an option says otherwise."""

    def test_form_follows_the_name(self):
        # A .lpcm with the header made mplex play it as a click and shift every sample.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        dvd, _ = self.reference("dvd", 48000, 1, 1000, data)
        bdav, _ = self.reference("bdav", 48000, 1, 1000, data)
        wav, _ = self.reference("wav", 48000, 1, 1000, data)
        # output name, options, expected bytes. LPCM is plain frames unless
        # --header asks for the parameter header (it sent ffmpeg -f s16be a
        # stream two channels out of step).
        cases = [
            ("out.wav", [], wav),              # was DVD LPCM in a .wav name
            ("OUT.WAV", [], wav),
            ("out.lpcm", [], dvd[4:]),         # what mplex takes as .lpcm: no header
            ("out.LPCM", [], dvd[4:]),
            ("out.pcm", [], dvd[4:]),
            ("out.bdav.lpcm", ["--format", "bdav"], bdav[4:]),
            ("out.pcm", ["--format", "BDAV"], bdav[4:]),
            ("out.lpcm", ["--header"], dvd),
            ("out.lpcm", ["--frames-only"], dvd[4:]),  # a no-op now
            ("out.mpa", ["--format", "dvd"], dvd[4:]),  # with --format any name
            ("out", ["--format", "Dvd", "--header"], dvd),
            ("out", ["--format", "wav"], wav),
        ]
        for name, extra, want in cases:
            with self.subTest(name=name, options=extra):
                self.encode("-q", *extra, self.path("in.wav"), self.path(name))
                self.assertEqual(self.read(name), want)
                os.remove(self.path(name))

    def test_form_that_contradicts_the_name_is_a_usage_error(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        for name, extra in [("out.wav", ["--format", "dvd"]), ("out.WAV", ["--format", "bdav"]),
                            ("out.lpcm", ["--format", "wav"]), ("out.wav", ["--header"]),
                            ("out", ["--format", "wav", "--header"]),
                            ("out.wav", ["--frames-only"]), ("out.Wav", ["--format", "dvd"]),
                            ("out.lpcm", ["--header", "--frames-only"]),
                            # A name that says no form (x.mp3 got DVD LPCM with its header).
                            ("out.mp3", []), ("out", []), ("out.mpa", ["--header"]),
                            ("out", ["--frames-only"])]:
            with self.subTest(name=name, options=extra):
                r = self.run_tool("encode", *extra, self.path("in.wav"), self.path(name))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(self.path(name)))
        r = self.run_tool("check", self.path("in.wav"), self.path("out.mp3"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(".lpcm or .pcm", r.stderr.decode())
        self.assertIn("--format", r.stderr.decode())

    def test_streams_stay_dvd_frames(self):
        # Standard output, devices and pipes say no form: DVD, plain frames.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        dvd, _ = self.reference("dvd", 48000, 1, 1000, data)
        r = self.encode("-q", self.path("in.wav"), "-")
        self.assertEqual(r.stdout, dvd[4:])
        r = self.encode("-q", "--header", self.path("in.wav"), "-")
        self.assertEqual(r.stdout, dvd)
        self.encode("-q", self.path("in.wav"), "/dev/null")


class NumbersTest(ToolCase):
    def test_bad_numbers_are_usage_errors(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        inp, out = self.path("in.wav"), self.path("out.lpcm")
        tone_out = self.path("tone.wav")  # a name tone takes, so only the number is wrong
        raw = ["encode", "--raw", "--rate", "48000", "--channels", "2"]
        cases = [
            ["check", "--stream", "1.5"],                   # was taken as VCD
            ["check", "--stream", str(2 ** 66)],            # printed "stol"
            ["check", "--stream", "0x1"],
            ["check", "--rate", "44100.0"],
            ["check", "--channels", "2e0"],
            ["encode", "--dynamic-range", "300", inp, out],  # was cut to 44
            ["encode", "--dynamic-range", "-1", inp, out],
            ["encode", "--dynamic-range", "1e2", inp, out],
            ["encode", "--dynamic-range", " 12", inp, out],
            ["encode", "--dynamic-range", "12 ", inp, out],
            ["encode", "--dynamic-range", "+5", inp, out],
            ["encode", "--dynamic-range", "0x10", inp, out],
            ["encode", "--dynamic-range", "-0", inp, out],
            ["encode", "--dynamic-range", "nan", inp, out],
            ["encode", "--dynamic-range", "", inp, out],
            ["encode", "--channel-mode", "1.0", inp, out],
            ["encode", "--channel-mode", str(2 ** 32 + 1), inp, out],
            ["encode", "--resample", "48000.0", inp, out],
            ["encode", "--resample", "44100", inp, out],
            ["encode", "--bits", "18", inp, out],
            ["encode", "--bits", "24.0", inp, out],
            ["encode", "--raw", "--rate", "0", "--channels", "2", inp, out],
            ["encode", "--raw", "--rate", "48000", "--channels", "1.5", inp, out],
            raw[:3] + ["4.8e4", "--channels", "2", inp, out],
            ["tone", "--seconds", "nan", tone_out],             # crashed with SIGSEGV
            ["tone", "--seconds", "inf", tone_out],
            ["tone", "--seconds", "-1", tone_out],
            ["tone", "--seconds", "601", tone_out],
            ["tone", "--frequency", "nan", tone_out],
            ["tone", "--rate", "48000.5", tone_out],
            ["tone", "--channels", "0", tone_out],
        ]
        for args in cases:
            with self.subTest(args=args[:3]):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(tone_out))

    def test_number_messages_say_what_is_wrong(self):
        out = self.path("t.wav")
        for args, text in [
            (["--channels", "-1"], "'-1' is out of range 1 to 16"),
            (["--channels", "1.5"], "'1.5' is not a whole number"),
            (["--seconds", "601"], "'601' is out of range 0 to 600"),
            (["--seconds", "inf"], "'inf' is not a finite number"),
        ]:
            with self.subTest(args=args):
                r = self.run_tool("tone", *args, out)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(text, r.stderr.decode())

    def test_dynamic_range_reaches_the_header(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        for value in (0, 17, 255):
            with self.subTest(value=value):
                self.encode("-q", "--header", "--dynamic-range", str(value), self.path("in.wav"),
                            self.path("out.lpcm"))
                self.assertEqual(self.read("out.lpcm")[:4], DVD_HEADER[:3] + bytes([value]))

    def test_tone_names_follow_encode_s_rules(self):
        # tone wrote a WAV file into a .lpcm name (which mplex takes as raw
        # LPCM) and, with --raw, headerless PCM into a .wav name.
        for name, extra in [("t.lpcm", []), ("t.LPCM", []), ("t.wav", ["--raw"]), ("t.WAV", ["--raw"])]:
            with self.subTest(name=name, options=extra):
                r = self.run_tool("tone", *extra, self.path(name))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(self.path(name)))
        for name, extra in [("t.pcm", ["--raw"]), ("t", [])]:
            with self.subTest(name=name, options=extra):
                r = self.run_tool("tone", *extra, self.path(name))
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_tone_takes_fractional_lengths(self):
        r = self.run_tool("tone", "--seconds", "0.5", "--rate", "8000", "--channels", "1",
                          self.path("t.wav"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(SndFile.read(self.path("t.wav"))[:2], (8000, 1))
        self.assertEqual(len(SndFile.read(self.path("t.wav"))[2]), 8000)


class SignalsTest(ToolCase):
    def start(self, out, *extra, env=None):
        p = subprocess.Popen(self.tool_cmd("encode", *extra, "--raw", "--rate", "48000",
                                           "--channels", "2", "-", out),
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        # More than one input block, so the output is open; the input pipe
        # stays open, so the run cannot finish by itself.
        p.stdin.write(pcm(800000, 2))
        p.stdin.flush()
        deadline = time.monotonic() + 60
        while not holds_file_in(p.pid, self.dir) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(holds_file_in(p.pid, self.dir), "the output was never opened")
        return p

    def test_every_fatal_signal_removes_the_temporary_files(self):
        # HUP, QUIT and the others left the hidden file behind.
        # Where the file system has O_TMPFILE there is no name to remove;
        # without it (the shim) the hidden .brevak-XXXXXX files are named.
        signals = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                   signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2)
        for signo, named in [(s, False) for s in signals] + [(s, True) for s in signals]:
            with self.subTest(signal=signo.name, named_temporary=named):
                out = self.path("out.lpcm")
                env = self.shim_env(no_tmpfile=True) if named else None
                p = self.start(out, "--units", self.path("u.csv"), env=env)
                if named:
                    self.assertNotEqual(self.leftovers(), [])
                p.send_signal(signo)
                err = p.stderr.read().decode()
                p.stderr.close()
                p.stdin.close()
                rc = p.wait(timeout=60)
                self.assertEqual(rc, 128 + signo, err)
                self.assertIn(f"interrupted; {out} was not written", err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_sigkill_leaves_nothing_where_the_file_system_has_unnamed_files(self):
        try:
            os.close(os.open(self.dir, os.O_TMPFILE | os.O_WRONLY, 0o600))
        except (OSError, AttributeError):
            clitest.skip_or_fail("no O_TMPFILE in the test folder's file system")
        p = self.start(self.path("out.lpcm"))
        p.kill()
        p.stdin.close()
        p.wait(timeout=60)
        p.stderr.close()
        self.assertEqual(os.listdir(self.dir), [])

    def test_file_size_limit_is_reported_as_the_cause(self):
        # SIGXFSZ used to kill the run and leave the temporary file.
        write_wav(self.path("in.wav"), pcm(1 << 20, 2), 48000, 2)
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))  # noqa: E731
        out = self.path("out.lpcm")
        r = self.run_tool("encode", self.path("in.wav"), out, preexec_fn=limit)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(r.returncode, 1, lines)
        self.assertEqual(lines[0], f"brevak-pcm: {out}: write error: File too large")
        self.assertEqual(lines[-1], f"brevak-pcm: {out} was not written")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])


class DiskTest(ToolCase):
    """A full disk, and a disk that takes writes in pieces."""

    def test_full_disk_names_its_cause_first(self):
        # Larger inputs fail while the module runs, smaller ones in the
        # last write; either way the cause is the first message.
        for fmt, name, frames in (("dvd", "out.lpcm", 1 << 21), ("wav", "out.wav", 1 << 21),
                                  ("dvd", "out.lpcm", 1 << 16)):
            with self.subTest(fmt=fmt, frames=frames):
                write_wav(self.path("in.wav"), pcm(frames, 2), 48000, 2)
                out = self.path(name)
                write_bytes(out, b"precious")
                r = self.run_tool("encode", self.path("in.wav"), out, env=self.shim_env(limit=100000))
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 1, lines)
                # The cause came last, after two P-messages.
                self.assertEqual(lines[0], f"brevak-pcm: {out}: write error: No space left on device")
                if frames > 1 << 20:
                    self.assertTrue(any(": P0" in line for line in lines[1:-1]), lines)
                self.assertEqual(lines[-1], f"brevak-pcm: {out} was not written")
                self.assertEqual(self.read(name), b"precious")
                self.assertEqual(self.leftovers(), [])

    def test_full_device_fails_the_run(self):
        clitest.need_file("/dev/full", "full device")
        write_wav(self.path("in.wav"), pcm(1 << 19, 2), 48000, 2)
        for fmt in ("dvd", "wav"):
            with self.subTest(fmt=fmt):
                r = self.run_tool("encode", "--format", fmt, self.path("in.wav"), "/dev/full")
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 1, lines)
                self.assertEqual(lines[0], "brevak-pcm: /dev/full: write error: No space left on device")
                self.assertEqual(lines[-1], "brevak-pcm: /dev/full was not written")

    def test_full_disk_while_writing_the_index(self):
        data = pcm(48000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want, _ = self.reference("dvd", 48000, 1, 48000, data)
        out, units = self.path("out.lpcm"), self.path("u.csv")
        r = self.run_tool("encode", "--units", units, self.path("in.wav"), out,
                          env=self.shim_env(limit=len(want) + 100))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn(f"{units}: write error: No space left on device", err)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(units))
        self.assertEqual(self.leftovers(), [])

    def test_the_modules_lines_about_a_failed_index_name_the_index(self):
        # They were attributed to the output. /dev/full fails the index at
        # its first block of rows, in the middle of the run.
        write_wav(self.path("in.wav"), pcm(48000 * 40, 2), 48000, 2)
        out = self.path("out.lpcm")
        r = self.run_tool("encode", "--no-sync", "--units", "/dev/full", self.path("in.wav"), out)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("/dev/full: write error: No space left on device", err)
        module_lines = [line for line in err.splitlines() if ": P00" in line]
        self.assertTrue(module_lines, err)
        for line in module_lines:
            self.assertTrue(line.startswith("brevak-pcm: /dev/full: P00"), line)
        self.assertFalse(os.path.exists(out))

    def test_tone_on_a_full_disk_keeps_the_existing_file(self):
        # tone wrote straight over the file and lost it when the disk filled.
        out = self.path("tone.wav")
        write_bytes(out, b"precious")
        r = self.run_tool("tone", "--seconds", "2", out, env=self.shim_env(limit=50000))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"No space left on device", r.stderr)
        self.assertEqual(self.read("tone.wav"), b"precious")
        self.assertEqual(self.leftovers(), [])

    def test_short_writes_are_retried(self):
        for fmt, frames in (("dvd", 300001), ("wav", 70000)):
            with self.subTest(fmt=fmt):
                data = pcm(frames, 2)
                write_wav(self.path("in.wav"), data, 48000, 2)
                want, marks = self.reference(fmt, 48000, 1, frames, data)
                r = self.run_tool("encode", "--format", fmt, *(["--header"] if fmt != "wav" else []), "-q",
                                  "--units", self.path("u.csv"), self.path("in.wav"), self.path("out"),
                                  env=self.shim_env(short=4097))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("out"), want)
                self.assertEqual([u[:4] for u in self.units("u.csv")], marks)

    def test_no_sync_gives_the_same_bytes(self):
        data = pcm(5000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want, _ = self.reference("bdav", 48000, 1, 5000, data)
        self.encode("-q", "--no-sync", "--format", "bdav", "--header", self.path("in.wav"), self.path("out"))
        self.assertEqual(self.read("out"), want)
        r = self.run_tool("tone", "--no-sync", self.path("t.wav"))
        self.assertEqual(r.returncode, 0, r.stderr)


def samples24(frames, channels, seed=4, low_nibble=True):
    """Random 24-bit little-endian samples; without the low nibble they are
    exact at 20 bits."""
    data = bytearray(pcm(frames, channels, seed) + pcm(frames, channels, seed + 1))[:frames * channels * 3]
    if not low_nibble:
        data[0::3] = bytes(b & 0xF0 for b in data[0::3])
    return bytes(data)


def wide_mono_to_stereo(data):
    return b"".join(data[i:i + 3] + b"\0\0\0" for i in range(0, len(data), 3))


class DeepTest(ToolCase):
    """20- and 24-bit output: the tool hands the module what the reference
    host does, and warns where a DVD-Video disc would not take it."""

    # format, rate, channels, frames, bits, what the tool hands the module
    CASES = [
        ("dvd", 48000, 2, 1001, 24, None),
        ("dvd", 96000, 6, 333, 24, None),
        ("dvd", 48000, 2, 1001, 20, None),
        ("dvd", 96000, 1, 161, 20, None),
        ("bdav", 48000, 2, 500, 24, None),
        ("bdav", 192000, 6, 1931, 24, lambda d: bdav_order(d, 3)),
        ("bdav", 96000, 1, 480, 20, wide_mono_to_stereo),
        ("wav", 48000, 2, 700, 24, None),
        ("wav", 96000, 6, 300, 24, None),
    ]

    def test_output_and_units_equal_the_module_driven_directly(self):
        for fmt, rate, ch, frames, bits, mapping in self.CASES:
            with self.subTest(fmt=fmt, rate=rate, channels=ch, bits=bits):
                # Plain rounding of samples exact at the depth changes nothing.
                data = samples24(frames, ch, low_nibble=bits == 24)
                write_wav(self.path("in.wav"), data, rate, ch, width=3)
                # 20 bits from 24 is a reduction: --convert.
                reduce = ["--convert"] if bits == 20 else []
                self.encode("--format", fmt, *(["--header"] if fmt != "wav" else []), "--bits", str(bits),
                            "--no-dither", "-q", *reduce, "--units", self.path("u.csv"), self.path("in.wav"),
                            self.path("out"))
                out_ch = 2 if mapping is wide_mono_to_stereo else ch
                form = clitest.wav_form(fmt, out_ch, bits)  # 24-bit WAV is extensible
                want, marks = self.reference(form, rate, MODE[out_ch], frames,
                                             mapping(data) if mapping else data,
                                             quantization=1 if bits == 20 else 2)
                self.assertEqual(self.read("out"), want)
                units = self.units("u.csv")
                self.assertEqual([u[:4] for u in units], marks)
                sample_bits = bits if fmt == "dvd" else 24
                header = clitest.HEADER_BYTES[form]
                for offset, _, _, _, start in units[1:]:
                    self.assertAlmostEqual(start, (offset - header) * 8 // (sample_bits * out_ch) / rate,
                                           places=6)

    def test_24_bit_input_needs_a_depth_or_conversion(self):
        write_wav(self.path("in.wav"), samples24(100, 2), 48000, 2, width=3)
        r = self.run_tool("encode", self.path("in.wav"), self.path("out.lpcm"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"--bits 24", r.stderr)
        self.assertIn(b"--convert", r.stderr)
        self.assertFalse(os.path.exists(self.path("out.lpcm")))

    def test_dvd_video_limits_warn_and_strict_refuses(self):
        # rate, channels, bits, format, the tool's codes expected
        cases = [
            (48000, 6, 16, "dvd", []),
            (96000, 2, 24, "dvd", []),
            (48000, 6, 20, "dvd", []),
            (192000, 2, 16, "dvd", ["W001"]),
            (96000, 6, 16, "dvd", ["W002"]),      # 9.216 Mbit/s
            (48000, 6, 24, "dvd", ["W002"]),      # 6.912 Mbit/s
            (192000, 6, 24, "dvd", ["W001", "W002"]),
            (192000, 6, 24, "bdav", []),
        ]
        for rate, ch, bits, fmt, codes in cases:
            with self.subTest(rate=rate, channels=ch, bits=bits, fmt=fmt):
                width = 2 if bits == 16 else 3
                data = pcm(200, ch) if width == 2 else samples24(200, ch)
                write_wav(self.path("in.wav"), data, rate, ch, width=width)
                depth = [] if bits == 16 else ["--bits", str(bits), "--no-dither", "--convert"]
                args = ["--format", fmt] + depth + [self.path("in.wav"), self.path("out")]
                rc, lines = self.check_lines(*args)
                self.assertEqual(rc, 0, lines)
                self.assertEqual([l.removeprefix("warning: ").split(":")[0] for l in lines[:-1]], codes)
                r = self.run_tool("encode", "-q", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                for code in codes:
                    self.assertIn(f"warning: {code}:".encode(), r.stderr)
                os.remove(self.path("out"))
                r = self.run_tool("encode", "-q", "--strict", *args)
                self.assertEqual(r.returncode, 1 if codes else 0, r.stderr)
                self.assertEqual(os.path.exists(self.path("out")), not codes)
                rc, lines = self.check_lines("--strict", *args)
                self.assertEqual(rc, 1 if codes else 0, lines)
                if os.path.exists(self.path("out")):
                    os.remove(self.path("out"))

    def check_lines(self, *args):
        r = self.run_tool("check", *args)
        return r.returncode, r.stdout.decode().splitlines()


class MemoryTest(ToolCase):
    # A child's peak counts the memory of the process it was started from,
    # so the tool is started from a small interpreter of its own.
    MEASURE = ("import resource, subprocess, sys\n"
               "r = subprocess.run(sys.argv[1:], stderr=subprocess.PIPE)\n"
               "sys.stderr.buffer.write(r.stderr)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
               "sys.exit(r.returncode)\n")

    def peak_rss_kib(self, size, *extra):
        """Peak resident memory of one encode of `size` bytes of silence."""
        raw = self.path("in.raw")
        with open(raw, "wb") as f:
            f.truncate(size)  # sparse: no disk, fast to read
        r = subprocess.run([sys.executable, "-c", self.MEASURE] +
                           self.tool_cmd("encode", "-q", *extra, "--raw", "--rate", "48000",
                                         "--channels", "2", raw, "/dev/null"),
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.remove(raw)
        return int(r.stdout)

    def test_peak_memory_does_not_grow_with_the_length(self):
        # It grew by about 32 bytes per unit, index or not: 137 MB an hour.
        for fmt in ("dvd", "wav"):
            for extra in ([], ["--units", "/dev/null"]):
                with self.subTest(fmt=fmt, options=extra):
                    short = self.peak_rss_kib(8 << 20, "--format", fmt, *extra)
                    long = self.peak_rss_kib(768 << 20, "--format", fmt, *extra)
                    self.assertLess(long - short, 4096, (short, long))
                    self.assertLess(long, 32 << 10)


if __name__ == "__main__":
    clitest.main()
