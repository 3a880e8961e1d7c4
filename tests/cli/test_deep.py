#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""20- and 24-bit output against the reference host, and the DVD-Video
limits check warns of and --strict refuses.

Run by CTest: test_deep.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import MODE, ToolCase, bdav_order, pcm, wav_bytes, write_bytes, write_wav  # noqa: E402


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

    def test_valid_bits_say_the_depth_of_24_bit_containers(self):
        # The tool's own 20-bit WAV (20 valid bits in 24-bit containers) was
        # refused at --bits 20 as "Signed 24 bit PCM audio" unless --convert.
        frames = 1001
        clean = samples24(frames, 2, low_nibble=False)
        dirty = bytearray(clean)
        dirty[3 * (2 * 150 + 1)] |= 0x01  # frame 150, right channel: below the 20 valid bits
        dirty = bytes(dirty)
        short = pcm(frames, 2)
        # container and valid bits, samples, --bits and options, what the
        # module is handed (None: refused with `says`)
        cases = [
            (24, 20, clean, ["--bits", "20"], clean, None),
            (24, 20, clean, ["--bits", "24"], clean, None),
            (24, 20, dirty, ["--bits", "24"], dirty, None),
            (24, 20, dirty, ["--bits", "20", "--convert"], clean, None),  # rounded off, no dither
            (24, 20, dirty, ["--bits", "20"], None, "{in}: sample frame 150 holds more than its 20 valid bits, which "
             "20-bit output would cut (--bits 24 keeps them, --convert rounds them off)"),
            (24, 20, clean, ["--bits", "16"], None, "{in}: 20-bit PCM audio in 24-bit containers; 16-bit PCM is "
             "required (--convert reduces it with dither, --bits 20 keeps it)"),
            (24, 24, clean, ["--bits", "20"], None, "{in}: Signed 24 bit PCM audio; 20-bit PCM is required "
             "(--convert reduces it with dither, --bits 24 keeps it)"),
            (16, 16, short, ["--bits", "16"], short, None),
            (16, 16, short, ["--bits", "20"], None, "{in}: Signed 16 bit PCM audio; 20-bit PCM is required "
             "(--convert widens it)"),
        ]
        for container, valid, data, options, handed, says in cases:
            write_bytes(self.path("in.wav"), wav_bytes(data, 48000, 2, container, mask=3, valid_bits=valid))
            bits = int(options[1])
            for source in ("file", "pipe"):
                for fmt in ("dvd", "bdav", "wav", "w64") if handed else ("dvd",):
                    with self.subTest(container=container, valid=valid, dirty=data is dirty, options=options,
                                      source=source, fmt=fmt):
                        header = ["--header"] if fmt in ("dvd", "bdav") else []
                        r, got = self.encode_from(source, "--format", fmt, *header, *options)
                        if handed is None:
                            self.assertEqual(r.returncode, 1, r.stderr)
                            name = self.path("in.wav") if source == "file" else "standard input"
                            self.assertEqual(r.stderr.decode().splitlines(),
                                             ["brevak-pcm: " + says.format(**{"in": name})])
                            self.assertIsNone(got)
                            continue
                        self.assertEqual(r.returncode, 0, r.stderr)
                        want, _ = self.reference(clitest.wav_form(fmt, 2, bits), 48000, MODE[2], frames, handed,
                                                 quantization={16: 0, 20: 1, 24: 2}[bits])
                        self.assertEqual(got, want)
                        if fmt == "wav":
                            self.assertEqual(got[-len(handed):], handed)

    def encode_from(self, source, *options):
        """encode -q in.wav, from the file or from a pipe: the run and the
        output (None: none was written)."""
        out = self.path("out")
        if source == "file":
            r = self.run_tool("encode", "-q", *options, self.path("in.wav"), out)
        else:
            r = self.run_tool("encode", "-q", *options, "-", out, stdin=self.read("in.wav"))
        if not os.path.exists(out):
            return r, None
        got = self.read("out")
        os.remove(out)
        return r, got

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
                rc, lines = self.check(*args)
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
                rc, lines = self.check("--strict", *args)
                self.assertEqual(rc, 1 if codes else 0, lines)
                if os.path.exists(self.path("out")):
                    os.remove(self.path("out"))


if __name__ == "__main__":
    clitest.main()
