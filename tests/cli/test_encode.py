#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""brevak-pcm encode against the reference host: the frames and the unit
index of every form, pipes, the summary, resampling; WAV output read back
by libsndfile, plain or extensible, of known or unknown length.

Run by CTest: test_encode.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import random
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import (FRAME_SAMPLES, MODE, SndFile, ToolCase, bdav_order, mono_to_stereo,  # noqa: E402
                     pcm, swap_pairs, wav_bytes, write_bytes, write_wav)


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


if __name__ == "__main__":
    clitest.main()
