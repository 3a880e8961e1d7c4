#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What brevak-pcm tells of the sound: clipping as a warning (an error with
--strict), --gain, the peak, EBU R128 loudness against ffmpeg's ebur128
filter, progress in audio time on a terminal, and the JSON report, every
one of which the tests validate against its schema.

Run by CTest: test_report.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import math
import os
import pty
import re
import select
import struct
import subprocess

import clitest
from clitest import ToolCase, write_bytes, wav_bytes
from requires import need, skip_or_fail

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "brevak-pcm",
                      "commands", "report.schema.json")


def tone(frames, rate, level, channels=2, freq=997.0):
    """A sine at `level` of full scale in every channel, 16-bit."""
    v = [round(level * 32767 * math.sin(2 * math.pi * freq * i / rate)) for i in range(frames)]
    return struct.pack(f"<{frames * channels}h", *[x for x in v for _ in range(channels)])


def peak16(data):
    return max(abs(v) for v in struct.unpack(f"<{len(data) // 2}h", data))


class ReportCase(ToolCase):
    def report(self, path):
        """The report at path, checked against the schema."""
        try:
            import jsonschema
        except ImportError:
            skip_or_fail("python3-jsonschema is not installed (scripts/install-deps.sh)")
        with open(path) as f:
            doc = json.load(f)
        with open(SCHEMA) as f:
            jsonschema.validate(doc, json.load(f))
        return doc


class LevelTest(ReportCase):
    def test_clipping_is_a_warning_even_when_quiet(self):
        write_bytes(self.path("in.wav"), wav_bytes(tone(4800, 48000, 0.9), 48000, 2, 16))
        for quiet in ([], ["-q"]):
            with self.subTest(quiet=quiet):
                r = self.encode(*quiet, "--gain", "6", "--json", self.path("r.json"),
                                self.path("in.wav"), self.path("out.wav"))
                err = r.stderr.decode()
                self.assertRegex(err, r"warning: W003:\d+ samples clipped")
                doc = self.report(self.path("r.json"))
                self.assertGreater(doc["clipped_samples"], 0)
                self.assertEqual([m["code"] for m in doc["messages"]], ["W003"])
                self.assertEqual(doc["messages"][0]["kind"], "warning")

    def test_strict_clipping_writes_no_file_and_fails_a_pipe(self):
        write_bytes(self.path("in.wav"), wav_bytes(tone(4800, 48000, 0.9), 48000, 2, 16))
        write_bytes(self.path("out.wav"), b"precious")
        r = self.run_tool("encode", "--strict", "--gain", "6", "-q", self.path("in.wav"), self.path("out.wav"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("W003:", r.stderr.decode())
        self.assertIn("out.wav was not written", r.stderr.decode())
        self.assertEqual(self.read("out.wav"), b"precious")
        r = self.run_tool("encode", "--strict", "--gain", "6", "-q", "--format", "wav", self.path("in.wav"), "-",
                          "--json", self.path("r.json"))
        self.assertEqual(r.returncode, 1, "the bytes went out; the run fails after the fact")
        self.assertEqual(len(r.stdout), 44 + 4800 * 4)
        doc = self.report(self.path("r.json"))
        self.assertEqual((doc["exit_status"], doc["messages"][0]["kind"]), (1, "error"))

    def test_gain_scales_the_level_and_takes_the_clipping_away(self):
        write_bytes(self.path("in.wav"), wav_bytes(tone(9600, 48000, 0.9), 48000, 2, 16))
        self.encode("-q", "--format", "wav", self.path("in.wav"), self.path("plain.wav"))
        base = peak16(clitest.SndFile.read(self.path("plain.wav"))[2])
        for gain in (-6.0, -20.0, 0.5):
            with self.subTest(gain=gain):
                r = self.encode("--gain", str(gain), "--format", "wav", "--json", self.path("r.json"),
                                self.path("in.wav"), self.path("out.wav"))
                got = peak16(clitest.SndFile.read(self.path("out.wav"))[2])
                self.assertAlmostEqual(20 * math.log10(got / base), gain, delta=0.01)
                doc = self.report(self.path("r.json"))
                self.assertEqual(doc["clipped_samples"], 0)
                self.assertAlmostEqual(doc["peak_dbfs"], 20 * math.log10(got / 32768), delta=0.001)
                self.assertIn(f"peak {doc['peak_dbfs']:.2f} dBFS", r.stderr.decode())
                self.assertTrue(doc["dither"])


class LoudnessTest(ReportCase):
    """Integrated loudness within 0.1 LU and true peak within 0.2 dB of
    ffmpeg's ebur128 filter; the range within 0.1 LU on level plateaus."""

    def ffmpeg_ebur128(self, path):
        r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-af",
                            "ebur128=peak=true", "-f", "null", "-"], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        summary = r.stderr.decode().rsplit("Summary:", 1)[1]
        value = lambda name: float(re.search(name + r":\s+(-?[\d.]+)", summary).group(1))  # noqa: E731
        return value("I"), value("LRA"), value("Peak")

    def test_figures_agree_with_ffmpegs_filter(self):
        need("ffmpeg")
        rate = 48000
        # Plateaus: 4 s at -20 dBFS, 4 s at -30, 4 s at -14, on 2 and 6 channels.
        for channels, mask in ((2, None), (6, 0x3F)):
            with self.subTest(channels=channels):
                data = b"".join(tone(rate * 4, rate, level, channels) for level in (0.1, 0.0316, 0.2))
                write_bytes(self.path("in.wav"), wav_bytes(data, rate, channels, 16, mask=mask))
                r = self.encode("--loudness", "--format", "wav", "--json", self.path("r.json"),
                                self.path("in.wav"), self.path("out.wav"))
                doc = self.report(self.path("r.json"))
                ours = doc["loudness"]
                i, lra, tp = self.ffmpeg_ebur128(self.path("out.wav"))
                self.assertAlmostEqual(ours["integrated_lufs"], i, delta=0.1)
                self.assertAlmostEqual(ours["range_lu"], lra, delta=0.1)
                self.assertAlmostEqual(ours["true_peak_dbtp"], tp, delta=0.2)
                self.assertIn("LUFS", r.stderr.decode())
        # And the audio is not changed by measuring it.
        self.encode("-q", "--format", "wav", self.path("in.wav"), self.path("plain.wav"))
        self.assertEqual(self.read("plain.wav"), self.read("out.wav"))


class ProgressTest(ReportCase):
    """On a terminal, a line with audio time comes before the input ends:
    the input is held back until the line is there (no clock)."""

    def test_audio_time_appears_while_the_input_still_comes(self):
        rate = 48000
        first = wav_bytes(tone(rate * 2, rate, 0.1), rate, 2, 16, announced=rate * 4 * 4)
        rest = tone(rate * 2, rate, 0.1)
        master, slave = pty.openpty()
        p = subprocess.Popen(self.tool_cmd("encode", "--format", "wav", "-", self.path("out.wav")),
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        p.stdin.write(first)
        p.stdin.flush()
        seen = b""
        while b"of audio" not in seen:
            ready, _, _ = select.select([master], [], [], 60)
            self.assertTrue(ready, f"no progress line before the input ended: {seen!r}")
            seen += os.read(master, 4096)
        self.assertRegex(seen.decode(errors="replace"), r"0:0\d\.\d of 0:04\.0 \(\d+%\) of audio")
        p.stdin.write(rest)
        p.stdin.close()
        try:
            while os.read(master, 4096):
                pass
        except OSError:
            pass
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0)


class ReportTest(ReportCase):
    def test_reports_of_encode_and_check_follow_the_schema(self):
        write_bytes(self.path("in.wav"), wav_bytes(tone(4800, 48000, 0.5, 6), 48000, 6, 16, mask=0x60F))
        cases = [
            ("encode", ["--format", "bdav", self.path("in.wav"), self.path("out.lpcm")], 0),
            ("encode", ["--rate", "48000"], 2),  # a usage error: no report, the parse fails first
            ("encode", [self.path("missing.wav"), self.path("o.lpcm")], 1),
            ("check", ["--rate", "44100", "--emphasis", "--header"], 1),
            ("check", [self.path("in.wav"), self.path("o.wav")], 0),
        ]
        for cmd, args, status in cases:
            with self.subTest(cmd=cmd, args=args):
                if os.path.exists(self.path("r.json")):
                    os.remove(self.path("r.json"))
                r = self.run_tool(cmd, "--json", self.path("r.json"), *args)
                self.assertEqual(r.returncode, status, r.stderr.decode())
                if status == 2:
                    continue
                doc = self.report(self.path("r.json"))
                self.assertEqual((doc["command"], doc["exit_status"]), (cmd, status))
        doc = self.report(self.path("r.json"))
        self.assertEqual((doc["input"]["layout"], doc["output"]["form"]), ("5.1(side)", "WAV (extensible)"))
        # The report on standard output, the audio to a file.
        r = self.run_tool("encode", "--json", "-", "-q", self.path("in.wav"), self.path("o.wav"))
        self.assertEqual(r.returncode, 0)
        write_bytes(self.path("r.json"), r.stdout)
        self.assertEqual(self.report(self.path("r.json"))["output"]["frames"], 4800)
        r = self.run_tool("encode", "--json", "-", "--format", "wav", self.path("in.wav"), "-")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--json - needs the audio in a file", r.stderr.decode())


if __name__ == "__main__":
    clitest.main()
