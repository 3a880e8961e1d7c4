#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""brevak-pcm check: every problem in order with its code, a line in the
user's terms where the module's text misleads, and the verdict encode
reaches on the same settings.

Run by CTest: test_check.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase, pcm, write_bytes, write_wav  # noqa: E402


def agree_cases():
    """input maker, options, output name; check and encode must agree."""
    return [
        (lambda p: write_wav(p, pcm(100, 2), 44100, 2), [], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 5), 48000, 5), [], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 1), 48000, 1), ["--format", "bdav"], "o.lpcm"),
        (lambda p: write_wav(p, pcm(100, 2), 96000, 2), ["--emphasis", "--header"], "o.lpcm"),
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
    def test_lists_every_problem_in_order_with_its_code(self):
        rc, lines = self.check("--rate", "44100", "--channels", "10", "--emphasis", "--header",
                               "--stream", "svcd")
        self.assertEqual(rc, 1)
        self.assertEqual(lines, [
            "P006:Invalid PCM audio sample rate (44100), should be 48000 or 96000 [code 0x100000]",
            "DVD LPCM takes 48000, 96000 or 192000 Hz; DVD-Video discs take 48000 and 96000 Hz (192000 is for "
            "hosts that want it; --strict refuses it)",
            "P007:Invalid number of PCM audio channels (10), range is 0 .. 1 [code 0x100001]",
            "DVD LPCM takes 1 to 8 channels",
            "P011:Invalid PCM audio emphasis for 96kHz audio, must be off [code 0x100004]",
            "--emphasis applies to 48000 Hz audio only",
            "P005:Invalid audio type (PCM) for SVCD, should be MPEG [code 0x1000]",
            "warning: W002:44100 Hz x 16-bit x 10 channels is 7.056 Mbit/s of LPCM, above "
            "DVD-Video's 6.144",
            "4 problems, 1 warning",
        ])

    def test_settings_alone_predict_encode_of_a_file_without_a_layout(self):
        # check without an input padded mono only for BDAV: 3 and 5 channels
        # were refused there, while encode padded them as 3.0 and 5.0.
        names = {"dvd": "o.lpcm", "bdav": "o.lpcm", "wav": "o.wav", "w64": "o.w64"}
        for fmt, out in names.items():
            for channels in range(1, 9):
                with self.subTest(fmt=fmt, channels=channels):
                    write_wav(self.path("in.wav"), pcm(480, channels), 48000, channels)
                    enc = self.run_tool("encode", "-q", "--format", fmt, self.path("in.wav"), self.path(out))
                    rc, lines = self.check("--format", fmt, "--channels", str(channels))
                    self.assertEqual(rc, enc.returncode, (lines, enc.stderr))
                    if os.path.exists(self.path(out)):
                        os.remove(self.path(out))

    def test_bdav_names_every_layout_it_pads(self):
        rc, lines = self.check("--format", "bdav", "--keep-channels", "--channels", "3")
        self.assertEqual(rc, 1)
        self.assertIn("BDAV LPCM takes 2, 4, 6 or 8 channels as sent (mono, 3.0, 3.0(back), 5.0, 5.0(back), "
                      "5.0(side) and 7.0 get a silent pad channel, but not with --keep-channels)", lines)

    def test_good_settings_pass(self):
        for args in [(), ("--rate", "192000", "--channels", "6", "--format", "bdav"),
                     ("--emphasis", "--header", "--channels", "1"),
                     ("--stream", "7",)]:
            with self.subTest(args=args):
                self.assertEqual(self.check(*args), (0, ["no problems"]))

    def test_input_file_settings(self):
        write_wav(self.path("cd.wav"), pcm(10, 4), 44100, 4)
        rc, lines = self.check(self.path("cd.wav"))
        self.assertEqual(rc, 1)
        self.assertEqual(lines[0].split(":")[0], "P006")
        self.assertEqual(lines[1], "DVD LPCM takes 48000, 96000 or 192000 Hz; DVD-Video discs take 48000 and 96000 Hz (192000 is for hosts that want it; --strict refuses it)")
        self.assertIn("--resample 48000", lines[2])
        self.assertEqual(lines[3:], ["warning: W004:DVD LPCM states no layout: decoders (ffmpeg's pcm_dvd and the "
                                     "players built on it) take 4 channels as 4.0, not as this quad",
                                     "1 problem, 1 warning"])

    def test_quiet_check_prints_only_problems(self):
        self.assertEqual(self.check("-q"), (0, []))
        self.assertEqual(self.check("-q", "--rate", "192000"), (0, []), "a warning is no problem")
        rc, lines = self.check("-q", "--rate", "44100")
        self.assertEqual((rc, lines[0][:4], lines[-1]), (1, "P006", "DVD LPCM takes 48000, 96000 or 192000 Hz; DVD-Video discs take 48000 and 96000 Hz (192000 is for hosts that want it; --strict refuses it)"))

    def test_misleading_module_texts_get_a_line_in_the_users_terms(self):
        # The module's texts name modes, quantizations and the rates of its
        # first forms: "should be 48000 or 96000" for BDAV, which takes
        # 192000; "emphasis for 96kHz audio" for 44100 Hz.
        write_wav(self.path("in.wav"), pcm(100, 3), 48000, 3)
        cases = [
            (["--format", "bdav", "--rate", "44100"], "P006", "BDAV LPCM takes 48000, 96000 or 192000 Hz"),
            (["--rate", "44100", "--emphasis", "--header"], "P011", "--emphasis applies to 48000 Hz audio only"),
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


    def test_lists_the_layout_dvd_decoders_play_instead(self):
        # DVD LPCM states no layout: decoders take 4 channels as 4.0 and 3 as
        # 2.1. BDAV and WAV state the layout.
        line = "warning: W004:DVD LPCM states no layout: decoders (ffmpeg's pcm_dvd and the players built on it) take "
        cases = [
            (0x33, "o.lpcm", [line + "4 channels as 4.0, not as this quad", "no problems, 1 warning"]),
            (0x7, "o.lpcm", [line + "3 channels as 2.1, not as this 3.0", "no problems, 1 warning"]),
            (0x107, "o.lpcm", ["no problems"]),
            (0x33, "o.wav", ["no problems"]),
        ]
        for mask, out, want in cases:
            with self.subTest(mask=mask, output=out):
                channels = bin(mask).count("1")
                write_bytes(self.path("in.wav"), clitest.wav_bytes(pcm(100, channels), 48000, channels, 16,
                                                                   mask=mask))
                self.assertEqual(self.check(self.path("in.wav"), self.path(out)), (0, want))
        rc, lines = self.check("--format", "bdav", self.path("in.wav"), self.path("o.lpcm"))
        self.assertEqual((rc, lines), (0, ["no problems"]))

if __name__ == "__main__":
    clitest.main()
