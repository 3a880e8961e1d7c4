#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Conforming the audio to the picture, each option against an independent
tool: --speed against sox's relabelled `rate -v` (lengths, and what is left
of a two-tone test once the tones are fitted out), and its lengths over two
hours; --delay, --trim and --duration against sox's pad and trim, byte for
byte; the --remix presets against `sox -D ... remix -m` with the same
coefficients; --normalize against ffmpeg's ebur128 on the output; the
refusals, and the same bytes on every run and in a batch.

Run by CTest: test_conform.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import concurrent.futures
import json
import math
import os
import random
import re
import struct
import subprocess
from fractions import Fraction

import clitest
from requires import need, skip_or_fail
from clitest import ToolCase, wav_bytes, write_bytes

K = 0.7071068  # 1/sqrt(2) as the coefficients are written to sox
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "brevak-pcm",
                      "commands", "report.schema.json")


def nearest(x):
    """A Fraction to the nearest whole number, halves away from zero."""
    return math.floor(x + Fraction(1, 2)) if x >= 0 else -math.floor(-x + Fraction(1, 2))


def wav_parts(data):
    """(channels, rate, bits, data chunk) of any WAV, extensible or plain."""
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = data[pos + 8:pos + 8 + size]
        if cid == b"data":
            channels, rate = struct.unpack("<HI", fmt[2:8])
            return channels, rate, struct.unpack("<H", fmt[14:16])[0], data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def samples(data, width):
    if width == 2:
        return struct.unpack(f"<{len(data) // 2}h", data)
    return [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data), 3)]


def tones(frames, rate, channels, width=2, level=0.3, seed=1):
    """Each channel its own pair of tones and a little noise: PCM bytes."""
    rnd = random.Random(seed)
    full = (1 << (8 * width - 1)) - 1
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = level * (0.6 * math.sin(2 * math.pi * (220 + 110 * c) * i / rate) +
                         0.35 * math.sin(2 * math.pi * (1250 + 300 * c) * i / rate + c) + 0.05 * rnd.uniform(-1, 1))
            out += round(v * full).to_bytes(width, "little", signed=True)
    return bytes(out)


def solve(a, b):
    """Gaussian elimination with partial pivoting, for the small fits below."""
    n = len(b)
    for i in range(n):
        p = max(range(i, n), key=lambda r: abs(a[r][i]))
        a[i], a[p], b[i], b[p] = a[p], a[i], b[p], b[i]
        for r in range(i + 1, n):
            f = a[r][i] / a[i][i]
            a[r] = [x - f * y for x, y in zip(a[r], a[i])]
            b[r] -= f * b[i]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (b[i] - sum(a[i][c] * x[c] for c in range(i + 1, n))) / a[i][i]
    return x


def residual_db(x, rate, freqs):
    """What is left of `x` (full scale 1) once a sine and a cosine at each
    frequency and an offset are fitted out, in dB of full scale: every
    spurious product, alias and the noise together."""
    basis = [[1.0] * len(x)]
    for f in freqs:
        w = 2 * math.pi * f / rate
        basis.append([math.sin(w * i) for i in range(len(x))])
        basis.append([math.cos(w * i) for i in range(len(x))])
    ata = [[sum(p * q for p, q in zip(u, v)) for v in basis] for u in basis]
    coef = solve(ata, [sum(p * q for p, q in zip(u, x)) for u in basis])
    fitted = [sum(c * b[i] for c, b in zip(coef, basis)) for i in range(len(x))]
    return 10 * math.log10(sum((a - f) ** 2 for a, f in zip(x, fitted)) / len(x))


class ConformCase(ToolCase):
    def ours(self, *args, name="out.wav", stdin=None):
        """Our WAV's (channels, rate, bits, data) for the options."""
        self.encode("-q", "--format", "wav", *args, self.path(name), stdin=stdin)
        return wav_parts(self.read(name))

    def sox(self, infile, width, *effects, channels=None):
        """sox's raw output, without dither, for the effects."""
        out = self.path("sox.raw")
        cmd = ["sox", "-D", infile, "-e", "signed-integer", "-b", str(8 * width), "-t", "raw", out, *effects]
        r = subprocess.run(cmd, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(out, "rb") as f:
            return f.read(), r.stderr.decode()

    def report(self, name="r.json"):
        """The report, checked against the schema."""
        try:
            import jsonschema
        except ImportError:
            skip_or_fail("python3-jsonschema is not installed (scripts/install-deps.sh)")
        with open(self.path(name)) as f:
            doc = json.load(f)
        with open(SCHEMA) as f:
            jsonschema.validate(doc, json.load(f))
        return doc

    def input_wav(self, frames=96000, rate=48000, channels=2, width=2, mask=None, name="in.wav", level=0.3):
        write_bytes(self.path(name), wav_bytes(tones(frames, rate, channels, width, level), rate, channels,
                                               8 * width, mask=mask))
        return self.path(name)


class SpeedTest(ConformCase):
    """--speed plays the audio faster by one resampling step: round(N /
    RATIO) frames, the tones moved by the ratio and nothing else added."""

    def test_lengths_follow_the_ratio(self):
        # 48017 frames: no ratio divides it evenly.
        src = self.input_wav(frames=48017)
        for ratio in ("25/24", "24/25", "1001/1000", "1000/1001", "3/2", "50/48"):
            with self.subTest(ratio=ratio):
                _, rate, _, data = self.ours("--speed", ratio, src)
                self.assertEqual(rate, 48000)
                self.assertEqual(len(data) // 4, nearest(48017 / Fraction(ratio)))

    def test_with_resample_it_is_one_step(self):
        # 44.1 kHz played 25/24 faster, to 48 kHz: one step from 45937.5 Hz.
        # Two steps would round twice; at these lengths the two differ.
        def one_step(n):
            return nearest(Fraction(n) * 48000 * 24 / (44100 * 25))

        def two_steps(n):
            return nearest(nearest(Fraction(n) * 24 / 25) * Fraction(48000, 44100))

        n = next(n for n in range(44100, 45100) if one_step(n) != two_steps(n))
        one = one_step(n)
        src = self.input_wav(frames=n, rate=44100)
        _, rate, _, data = self.ours("--speed", "25/24", "--resample", "48000", "--json", self.path("r.json"), src)
        self.assertEqual((rate, len(data) // 4), (48000, one))
        self.assertEqual(self.report()["conform"]["speed"],
                         {"ratio": "25/24", "input_rate": 44100, "played_rate": 45937.5, "output_rate": 48000})

    def test_two_tones_against_sox_rate_v(self):
        need("sox")
        rate, frames, f1, f2 = 48000, 48000, 997.0, 15013.0
        data = b"".join(round((0.4 * math.sin(2 * math.pi * f1 * i / rate) +
                               0.4 * math.sin(2 * math.pi * f2 * i / rate)) * 8388607).to_bytes(3, "little", signed=True)
                        for i in range(frames))
        write_bytes(self.path("two.wav"), wav_bytes(data, rate, 1, 24))
        for ratio, relabel in (("25/24", 50000), ("24/25", 46080)):
            with self.subTest(ratio=ratio):
                _, _, _, ours = self.ours("--bits", "24", "--speed", ratio, self.path("two.wav"))
                # sox relabels the input first: `sox -r 50000 in.wav ...`.
                r = subprocess.run(["sox", "-D", "-r", str(relabel), self.path("two.wav"), "-e", "signed-integer",
                                    "-b", "24", "-t", "raw", self.path("sox.raw"), "rate", "-v", "48k"],
                                   capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                theirs = self.read("sox.raw")
                self.assertEqual(len(ours), len(theirs))
                moved = [f * float(Fraction(ratio)) for f in (f1, f2)]
                # Half a second from the middle, clear of the filters' edges.
                for name, got in (("ours", ours), ("sox", theirs)):
                    x = [v / 8388608 for v in samples(got, 3)[12000:36000]]
                    left = residual_db(x, rate, moved)
                    print(f"--speed {ratio}: {name} leaves {left:.1f} dBFS after the two tones")
                    self.assertLess(left, -130, name)


class LengthTest(ConformCase):
    """Two hours of --raw silence through a pipe, to /dev/null: the
    output's length is round(N / RATIO) to the frame."""

    def run_ratio(self, ratio, frames):
        report = self.path(f"r{ratio.replace('/', '-')}.json")
        gen = subprocess.Popen(["head", "-c", str(2 * frames), "/dev/zero"], stdout=subprocess.PIPE)
        r = subprocess.run(self.tool_cmd("encode", "-q", "--raw", "--rate", "48000", "--channels", "1",
                                         "--speed", ratio, "--json", report, "-", "/dev/null"),
                           stdin=gen.stdout, capture_output=True, timeout=300)
        gen.stdout.close()
        gen.wait()
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(report) as f:
            return json.load(f)["output"]["frames"]

    def test_two_hours_are_exact(self):
        frames = 2 * 3600 * 48000 + 1  # and one frame more, so that no ratio divides evenly
        ratios = ("25/24", "24/25", "1001/1000", "1000/1001")
        with concurrent.futures.ThreadPoolExecutor(len(ratios)) as pool:
            got = dict(zip(ratios, pool.map(lambda q: self.run_ratio(q, frames), ratios)))
        for ratio in ratios:
            self.assertEqual(got[ratio], nearest(frames / Fraction(ratio)), ratio)


class TimingTest(ConformCase):
    """--delay, --trim and --duration, byte for byte as sox's pad and trim
    place the same frames."""

    CASES = [
        (["--delay", "250ms"], ["pad", "12000s"]),
        (["--delay", "1601"], ["pad", "1601s"]),
        (["--delay", "-1.5s"], ["trim", "72000s"]),
        (["--delay", "2@24000/1001"], ["pad", "4004s"]),
        (["--trim", "0.5s:1.25s"], ["trim", "24000s", "=60000s"]),
        (["--trim", "1601"], ["trim", "1601s"]),
        (["--trim", "2@25:00:00:01.000"], ["trim", "3840s", "=48000s"]),
        (["--duration", "3s"], ["pad", "0s", "48000s"]),
        (["--duration", "1.2s"], ["trim", "0s", "57600s"]),
        (["--duration", "48@24000/1001"], ["pad", "0s", "96s"]),
        (["--duration", "00:00:01.000"], ["trim", "0s", "48000s"]),
        (["--delay", "250ms", "--duration", "2s"], ["pad", "12000s", "trim", "0s", "96000s"]),
        (["--trim", "0.5s", "--delay", "-0.25s", "--duration", "1s"], ["trim", "24000s", "trim", "12000s", "trim", "0s",
                                                                       "48000s"]),
    ]

    def test_as_sox_pads_and_trims(self):
        need("sox")
        for width in (2, 3):
            src = self.input_wav(width=width, name=f"in{width}.wav")
            for args, effects in self.CASES:
                with self.subTest(args=args, bits=8 * width):
                    _, _, _, ours = self.ours("--bits", str(8 * width), *args, src)
                    theirs, _ = self.sox(src, width, *effects)
                    self.assertEqual(len(ours), len(theirs))
                    self.assertEqual(ours, theirs)

    def test_after_a_conversion_the_same_frames_are_placed(self):
        # Through the float path (--convert, dithered): --delay and
        # --duration place the frames the conversion alone makes.
        need("sox")
        src = self.input_wav(width=3)
        _, _, _, plain = self.ours("--convert", src, name="plain.wav")
        for args, effects in (self.CASES[0], self.CASES[2], self.CASES[7], self.CASES[11]):
            with self.subTest(args=args):
                _, _, _, ours = self.ours("--convert", *args, src)
                theirs, _ = self.sox(self.path("plain.wav"), 2, *effects)
                self.assertEqual(ours, theirs)

    def test_a_pipe_gets_its_length_in_the_header(self):
        # Raw PCM on standard input states no length; --duration does, and
        # so does a --trim with an END: the WAV header on a pipe must say
        # what the data hold.
        data = tones(96000, 48000, 2)
        cases = [(["--duration", "2.5s"], 120000), (["--speed", "25/24", "--duration", "2.5s"], 120000),
                 (["--trim", "0.25s:1.25s"], 48000), (["--trim", "0.25s:1.25s", "--delay", "1601"], 49601),
                 (["--delay", "1601"], None)]
        for args, frames in cases:
            with self.subTest(args=args):
                r = subprocess.run(self.tool_cmd("encode", "-q", "--format", "wav", "--raw", "--rate", "48000",
                                                 "--channels", "2", *args, "-", "-"), input=data, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                announced = struct.unpack("<I", r.stdout[40:44])[0]
                self.assertEqual(announced, 0xFFFFFFFF if frames is None else frames * 4)
                if frames is not None:
                    self.assertEqual(len(r.stdout) - 44, frames * 4)

    def test_report_says_what_was_placed(self):
        src = self.input_wav()
        self.encode("-q", "--trim", "0.5s:1.5s", "--delay", "-100ms", "--duration", "2s", "--json",
                    self.path("r.json"), src, self.path("out.wav"))
        c = self.report()["conform"]
        self.assertEqual(c["trim"], {"start_frame": 24000, "end_frame": 72000, "start_seconds": 0.5, "end_seconds": 1.5})
        self.assertEqual(c["delay"], {"frames": -4800, "seconds": -0.1})
        # 48000 frames taken, 4800 cut from their start: 52800 of silence to 2 s.
        self.assertEqual(c["duration"], {"frames": 96000, "seconds": 2.0, "padded_frames": 52800})


class RemixTest(ConformCase):
    """The presets against sox's remix with the same coefficients, within 1
    LSB; --channels-from as sox's remix of single channels, exactly."""

    PRESETS = [
        ("stereo", 6, None, [["remix", "-m", f"1,3v{K},5v{K}", f"2,3v{K},6v{K}"]]),        # 5.1 (back)
        ("stereo", 6, 0x60F, [["remix", "-m", f"1,3v{K},5v{K}", f"2,3v{K},6v{K}"]]),       # 5.1(side)
        ("5.1", 8, None, [["remix", "-m", "1", "2", "3", "4", f"7,5v{K}", f"8,6v{K}"]]),
        # BS.775 has no 7.1 rule: the backs into the sides, then Lo/Ro.
        ("stereo", 8, None, [["remix", "-m", "1", "2", "3", "4", f"7,5v{K}", f"8,6v{K}"],
                             ["remix", "-m", f"1,3v{K},5v{K}", f"2,3v{K},6v{K}"]]),
        ("7.1", 7, None, [["remix", "-m", "1", "2", "3", "4", f"5v{K}", f"5v{K}", "6", "7"]]),
        ("stereo", 1, None, [["remix", "-m", f"1v{K}", f"1v{K}"]]),
    ]

    def test_presets_against_sox_remix(self):
        need("sox")
        for preset, channels, mask, steps in self.PRESETS:
            with self.subTest(preset=preset, channels=channels, mask=mask):
                src = self.input_wav(frames=24000, channels=channels, mask=mask, level=0.25)
                out_ch, _, _, ours = self.ours("--no-dither", "--remix", preset, src)
                # sox rounds between its effects only at the end: one run.
                theirs, err = self.sox(src, 2, *[e for step in steps for e in step])
                self.assertNotIn("clipped", err)
                self.assertEqual(len(ours), len(theirs))
                a, b = samples(ours, 2), samples(theirs, 2)
                self.assertLessEqual(max(abs(x - y) for x, y in zip(a, b)), 1)
                self.assertEqual(out_ch, {"stereo": 2, "5.1": 6, "7.1": 8}[preset])

    def test_channels_from_as_sox_remix(self):
        need("sox")
        src6 = self.input_wav(frames=4800, channels=6, name="in6.wav")
        src2 = self.input_wav(frames=4800, channels=2, name="in2.wav")
        for src, picks in ((src6, "3,1,2"), (src2, "2,1"), (src6, "6"), (src2, "1,1")):
            with self.subTest(picks=picks):
                _, _, _, ours = self.ours("--channels-from", picks, src)
                # A swap stays a swap: the picked channels are numbered, not placed.
                theirs, _ = self.sox(src, 2, "remix", *picks.split(","))
                self.assertEqual(ours, theirs)

    def test_picked_channels_can_be_remixed(self):
        need("sox")
        src = self.input_wav(frames=4800, channels=8, level=0.2)
        _, _, _, ours = self.ours("--no-dither", "--channels-from", "1,2,3,4,7,8", "--remix", "stereo", src)
        theirs, _ = self.sox(src, 2, "remix", "-m", f"1,3v{K},7v{K}", f"2,3v{K},8v{K}")
        self.assertLessEqual(max(abs(x - y) for x, y in zip(samples(ours, 2), samples(theirs, 2))), 1)

    def test_clipping_of_a_remix_is_counted_as_sox_counts_it(self):
        need("sox")
        src = self.input_wav(frames=9600, channels=6, level=0.9)
        r = self.run_tool("encode", "--no-dither", "--remix", "stereo", "--json", self.path("r.json"), src,
                          self.path("out.wav"))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        ours = self.report()["clipped_samples"]
        _, err = self.sox(src, 2, "remix", "-m", f"1,3v{K},5v{K}", f"2,3v{K},6v{K}")
        theirs = int(re.search(r"clipped (\d+) samples", err).group(1))
        self.assertGreater(ours, 1000)
        self.assertAlmostEqual(ours, theirs, delta=theirs * 0.001 + 2)
        self.assertIn("W003", r.stderr.decode())
        # --gain makes room.
        self.encode("-q", "--remix", "stereo", "--gain", "-6", "--json", self.path("r.json"), src, self.path("out.wav"))
        self.assertEqual(self.report()["clipped_samples"], 0)
        self.assertEqual(self.report()["conform"]["remix"], {"preset": "stereo", "from": "5.1", "to": "stereo"})


class NormalizeTest(ConformCase):
    """--normalize against ffmpeg's ebur128 on what was written: within 0.1
    LU of the target, the true-peak ceiling kept."""

    def music(self, name, channels, seconds=8, level=1.0):
        exprs = [f"{level}*(0.18*sin(2*PI*{220 + 55 * c}*t)*(1+0.5*sin(2*PI*0.3*t))+0.1*sin(2*PI*{330 + 40 * c}*t+1)"
                 f"+0.05*sin(2*PI*{1250 + 100 * c}*t)+0.004*(2*random({c})-1))" for c in range(channels)]
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"aevalsrc={'|'.join(exprs)}:s=48000:d={seconds}", "-c:a", "pcm_s16le",
                            self.path(name)], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return self.path(name)

    def ffmpeg_r128(self, path):
        """ffmpeg's last integrated loudness (LUFS) and true peak (linear),
        to three decimals."""
        r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-af",
                            "ebur128=peak=true:metadata=1,ametadata=print", "-f", "null", "-"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        i = re.findall(r"lavfi\.r128\.I=(-?[\d.]+)", r.stderr)
        tp = re.findall(r"lavfi\.r128\.true_peak=([\d.]+)", r.stderr)
        return float(i[-1]), float(tp[-1])

    def test_to_the_target_within_a_tenth_of_ffmpegs_reading(self):
        need("ffmpeg")
        stereo, six = self.music("stereo.wav", 2), self.music("six.wav", 6)
        cases = [
            (stereo, -23, []), (stereo, -16, []), (six, -23, []), (six, -16, ["--bits", "24", "--convert"]),
            # What is measured is what is written: trimmed, sped up, mixed.
            (six, -16, ["--remix", "stereo"]),
            (stereo, -23, ["--trim", "2s:7s", "--speed", "25/24", "--delay", "300ms", "--bits", "24", "--convert"]),
        ]
        for src, target, extra in cases:
            with self.subTest(src=os.path.basename(src), target=target, extra=extra):
                self.encode("-q", "--format", "wav", "--normalize", str(target), *extra, "--json",
                            self.path("r.json"), src, self.path("out.wav"))
                i, tp = self.ffmpeg_r128(self.path("out.wav"))
                print(f"--normalize {target} {' '.join(extra)}: ffmpeg reads {i:.3f} LUFS, true peak {tp:.3f}")
                self.assertAlmostEqual(i, target, delta=0.1)
                self.assertLessEqual(tp, 10 ** (-1 / 20) + 0.0005)
                doc = self.report()
                n = doc["conform"]["normalize"]
                self.assertFalse(n["limited_by_true_peak"])
                self.assertAlmostEqual(n["measured_lufs"] + n["gain_db"], target, places=6)
                self.assertEqual(doc["gain_db"], n["gain_db"])

    def test_the_ceiling_lowers_the_gain_and_says_so(self):
        need("ffmpeg")
        src = self.music("stereo.wav", 2)
        for ceiling in ("-1", "-3", "-0.5"):
            with self.subTest(ceiling=ceiling):
                r = self.run_tool("encode", "--normalize", "-5", "--true-peak", ceiling, "--json", self.path("r.json"),
                                  src, self.path("out.wav"))
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertIn(f"under the {float(ceiling):.1f} dBTP ceiling", r.stderr.decode())
                n = self.report()["conform"]["normalize"]
                self.assertTrue(n["limited_by_true_peak"])
                self.assertAlmostEqual(n["measured_true_peak_dbtp"] + n["gain_db"], float(ceiling), places=6)
                i, tp = self.ffmpeg_r128(self.path("out.wav"))
                print(f"--true-peak {ceiling}: ffmpeg reads true peak {tp:.3f} ({20 * math.log10(tp):.2f} dBTP), {i:.3f} LUFS")
                self.assertLessEqual(tp, 10 ** (float(ceiling) / 20) + 0.0005)
                self.assertLess(i, -5)

    def test_what_cannot_be_measured_is_refused(self):
        write_bytes(self.path("silent.wav"), wav_bytes(bytes(4 * 48000), 48000, 2, 16))
        src = self.input_wav()
        with open(src, "rb") as f:
            data = f.read()
        cases = [(["--normalize", "-16", self.path("silent.wav")], None, "nothing to bring to -16.0 LUFS"),
                 (["--normalize", "-16", "-"], data, "standard input cannot be read again"),
                 (["--normalize", "-16", "/dev/stdin"], data, "cannot be read again")]
        for args, stdin, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("encode", *args, self.path("out.wav"), stdin=stdin)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_check_measures_nothing(self):
        src = self.input_wav()
        r = self.run_tool("check", "--normalize", "-16", "--json", self.path("r.json"), src, self.path("out.wav"))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        n = self.report()["conform"]["normalize"]
        self.assertEqual((n["target_lufs"], n["measured_lufs"], n["gain_db"]), (-16, None, None))


class RefusalTest(ConformCase):
    """Values that cannot be honoured: a usage error (2) when no input could
    make them right, a refusal (1) when this one cannot; nothing written."""

    def test_bad_values(self):
        src = self.input_wav()
        quad = self.input_wav(frames=4800, channels=4, mask=0x33, name="quad.wav")
        cases = [
            (["--speed", "0"], 2, "numerator of 0"),
            (["--speed", "3/0"], 2, "denominator of 0"),
            (["--speed", "5"], 2, "out of range 1/4 to 4"),
            (["--speed", "1.04"], 2, "P/Q"),
            (["--duration", "0"], 2, "shorter than a sample frame"),
            (["--duration", "-1s"], 2, "negative"),
            (["--duration", "0.00001s"], 1, "shorter than one sample frame at 48000 Hz"),
            (["--delay", "1.5"], 2, "give a unit"),
            (["--delay", "-3s"], 1, "cuts 3.000 s, all of the input's 2.000 s"),
            (["--trim", "3s"], 1, "starts at 3.000 s, past the input's end at 2.000 s"),
            (["--trim", "1s:2.5s"], 1, "ends at 2.500 s, past the input's end"),
            (["--trim", "1s:0.5s"], 1, "not after its start"),
            (["--trim", "10:00:01:00"], 2, "two ways"),
            (["--channels-from", "3"], 1, "names channel 3; the input has 2 channels"),
            (["--channels-from", "0"], 2, "out of range"),
            (["--channels-from", "1,,2"], 2, "not a whole number"),
            (["--remix", "mono"], 2, "mono"),
            (["--remix", "stereo"], 1, "--remix stereo takes mono, 5.1, 5.1(side), 7.1; the input is stereo"),
            (["--normalize", "-16", "--gain", "-3"], 2, "excludes"),
            (["--true-peak", "-2"], 2, "requires --normalize"),
            (["--normalize", "-16", "--true-peak", "1"], 2, "out of range"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("encode", *args, src, self.path("out.wav"))
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))
        r = self.run_tool("encode", "--remix", "stereo", quad, self.path("out.wav"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("the input is quad (--layout states the input's layout)", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_nothing_asked_nothing_changed(self):
        # No option, or one that asks for nothing: the bytes as they were,
        # and no stage named in the report.
        src = self.input_wav()
        _, _, _, plain = self.ours("--json", self.path("r.json"), src)
        self.assertNotIn("conform", self.report())
        for args in (["--delay", "0"], ["--trim", "0"], ["--speed", "1"], ["--channels-from", "1,2"]):
            with self.subTest(args=args):
                self.assertEqual(self.ours(*args, src)[3], plain)


class DeterminismTest(ConformCase):
    """The same bytes on every run, and in a batch on several threads."""

    def test_same_bytes_every_run_and_in_a_batch(self):
        os.mkdir(self.path("in"))
        ins = []
        for i in range(4):
            ins.append(self.input_wav(frames=48000, channels=6, name=f"in/s{i}.wav"))
        opts = ["--speed", "1001/1000", "--remix", "stereo", "--normalize", "-20", "--delay", "1601",
                "--duration", "1.5s", "--bits", "24", "--convert"]
        first = self.ours(*opts, ins[0], name="a.wav")[3]
        self.assertEqual(self.ours(*opts, ins[0], name="b.wav")[3], first)
        os.mkdir(self.path("out"))
        self.encode("-q", "--format", "wav", *opts, "-j", "4", "-o", self.path("out"), *ins)
        for i in range(4):
            self.assertEqual(wav_parts(self.read(f"out/s{i}.wav"))[3], first, i)


if __name__ == "__main__":
    clitest.main()
