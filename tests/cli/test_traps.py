#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Traps a user met with exit status 0: a report written over an input or
the index, a batch writing through a link onto its own input, plain WAV past
4 GiB, a report that cannot be written found after the audio, a batch report
that leaves inputs out, header flags that plain frames and WAV cannot carry.

Run by CTest: test_traps.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import os
import shlex
import struct
import subprocess

import clitest
from clitest import ToolCase, pcm, write_wav, write_bytes
from requires import need
from test_report import SCHEMA

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


class ReportNameTest(ToolCase):
    def setUp(self):
        super().setUp()
        write_wav(self.path("in.wav"), pcm(4800, 2), 48000, 2)
        write_wav(self.path("b.wav"), pcm(4800, 2, seed=2), 48000, 2)
        self.original = self.read("in.wav")

    def test_a_report_never_lands_on_an_input_the_output_or_the_index(self):
        os.symlink(self.path("in.wav"), self.path("link.json"))
        inp, out = self.path("in.wav"), self.path("out.lpcm")
        cases = [
            ("encode", "-q", "--json", inp, inp, out),
            ("encode", "-q", "--json", self.path("link.json"), inp, out),
            ("check", "--json", inp, inp),
            ("encode", "-q", "--json", self.path("u.csv"), "--units", self.path("u.csv"), inp, out),
            ("encode", "-q", "--json", "-", "--units", "-", inp, out),
            ("encode", "-q", "--json", "/dev/stdout", "--units", "-", inp, out),
            ("encode", "-q", "--json", self.path("b.wav"), inp, self.path("b.wav"), "-o", self.path("o")),
        ]
        os.mkdir(self.path("o"))
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b"--json", r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(self.read("in.wav"), self.original)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(self.path("u.csv")))
                self.assertEqual(os.listdir(self.path("o")), [])

    def test_a_report_that_cannot_be_written_fails_before_the_audio(self):
        for name in ("/nonexistent-dir/r.json", self.dir):
            with self.subTest(name=name):
                out = self.path("out.lpcm")
                r = self.run_tool("encode", "-q", "--json", name, self.path("in.wav"), out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.leftovers(), [])

    def test_a_batch_never_writes_through_a_link_onto_one_of_its_inputs(self):
        os.mkdir(self.path("in"))
        os.mkdir(self.path("out"))
        for i in range(2):
            write_wav(self.path(f"in/f0{i}.wav"), pcm(4800, 2, seed=i + 3), 48000, 2)
        kept = open(self.path("in/f01.wav"), "rb").read()
        os.symlink("../in/f01.wav", self.path("out/f00.lpcm"))
        r = self.run_tool("encode", "-q", self.path("in/f00.wav"), self.path("in/f01.wav"),
                          "-o", self.path("out"), "-j", "2")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(b"is the input", r.stderr)
        self.assertEqual(open(self.path("in/f01.wav"), "rb").read(), kept)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["f00.lpcm"])


class BatchReportTest(ToolCase):
    def test_inputs_never_started_are_in_the_report_and_failures_are_errors(self):
        os.mkdir(self.path("out"))
        write_bytes(self.path("a.wav"), b"not audio at all" * 10)
        for name in ("b", "c"):
            write_wav(self.path(f"{name}.wav"), pcm(4800, 2), 48000, 2)
        r = self.run_tool("encode", "-q", "--fail-fast", "-j", "1", "--json", self.path("r.json"),
                          self.path("a.wav"), self.path("b.wav"), self.path("c.wav"), "-o", self.path("out"))
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(self.path("r.json")) as f:
            doc = json.load(f)
        runs = doc["runs"]
        self.assertEqual([run["input"]["name"] for run in runs],
                         [self.path(n) for n in ("a.wav", "b.wav", "c.wav")])
        self.assertEqual([run["status"] for run in runs], ["failed", "not started", "not started"])
        self.assertEqual([run["exit_status"] for run in runs], [1, None, None])
        failure = runs[0]["messages"]
        self.assertTrue(failure, runs[0])
        self.assertTrue(all(m["kind"] == "error" for m in failure), failure)
        self.assertTrue(all(m["code"] == "E002" for m in failure), failure)
        try:
            import jsonschema
        except ImportError:
            return
        with open(SCHEMA) as f:
            jsonschema.validate(doc, json.load(f))


class HeaderFlagsTest(ToolCase):
    def test_flags_only_the_parameter_header_carries_need_it(self):
        write_wav(self.path("in.wav"), pcm(4800, 2), 48000, 2)
        cases = [
            (["--emphasis"], "o.lpcm", b"add --header"),
            (["--mute"], "o.lpcm", b"add --header"),
            (["--dynamic-range", "100"], "o.lpcm", b"add --header"),
            (["--format", "bdav", "--mute"], "o.lpcm", b"add --header"),
            (["--emphasis"], "o.wav", b"WAV has no such flag"),
            (["--mute"], "o.w64", b"Wave64 has no such flag"),
        ]
        for args, out, said in cases:
            with self.subTest(args=args, out=out):
                r = self.run_tool("encode", *args, self.path("in.wav"), self.path(out))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(self.path(out)))
                rc, _ = self.check(*args, self.path("in.wav"), self.path(out))
                self.assertEqual(rc, 2)
        # With the header they are taken, and the header carries them.
        self.encode("-q", "--header", self.path("in.wav"), self.path("plain.lpcm"))
        self.encode("-q", "--emphasis", "--mute", "--header", self.path("in.wav"), self.path("h.lpcm"))
        self.assertNotEqual(self.read("h.lpcm")[:4], self.read("plain.lpcm")[:4])


class LargeWavTest(ToolCase):
    def test_plain_wav_past_4_gib_is_rf64(self):
        head, _ = self.big_wav_head()
        self.assertEqual(head[:4], b"RF64", head[:16])
        self.assertEqual(struct.unpack_from("<Q", head, 28)[0], 4294967260, "ds64's data size")
        r = self.run_tool("encode", "-q", "--raw", "--rate", "48000", "--channels", "2", "--wav", "plain",
                          self.path("big.raw"), self.path("plain.wav"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"plain WAV holds at most 4 GiB", r.stderr)
        self.assertFalse(os.path.exists(self.path("plain.wav")))


class ReadmeTest(ToolCase):
    def test_the_batch_example_works_as_written_on_16_and_24_bit_flac(self):
        with open(README) as f:
            line = next(x for x in f if x.startswith("brevak-pcm encode") and "music/*.flac" in x)
        words = shlex.split(line.split("#")[0])
        need("sox")
        os.makedirs(self.path("music"))
        os.makedirs(self.path("out"))
        for bits in (16, 24):
            subprocess.run(["sox", "-n", "-r", "44100", "-b", str(bits), "-c", "2", self.path(f"music/s{bits}.flac"),
                            "synth", "0.1", "sine", "440"], check=True)
        args = [self.path("out") if w == "out/" else w for w in words[2:] if w != "music/*.flac"]
        args += sorted(self.path("music/" + n) for n in os.listdir(self.path("music")))
        self.encode("-q", *args)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["s16.lpcm", "s24.lpcm"])


if __name__ == "__main__":
    clitest.main()
