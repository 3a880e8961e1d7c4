#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Usage errors exit 2 in the tool's voice; encode is the default
subcommand; --help, --version and where the module is found; numbers an
option does not take, and the ones that reach the output.

Run by CTest: test_usage.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import DVD_HEADER, SndFile, ToolCase, pcm, write_wav  # noqa: E402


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


if __name__ == "__main__":
    clitest.main()
