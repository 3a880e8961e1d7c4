#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""encode IN... -o DIR: every output equals the one a single run writes,
failures are named at the end and do not stop the others, clashes and
misuse are usage errors before anything is written, one JSON document for
the whole batch, and an interrupt leaves no temporary file behind.

Run by CTest: test_batch.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import os
import signal
import struct
import subprocess
import time

import clitest
from clitest import ToolCase, pcm, write_bytes, wav_bytes
from requires import skip_or_fail
from test_report import SCHEMA


def float_wav(frames, rate, channels):
    """32-bit float WAV: takes --convert, and dither on the way to 16 bits."""
    vals = [((i * 7919 + c * 104729) % 65536 - 32768) / 40000.0 for i in range(frames) for c in range(channels)]
    return wav_bytes(struct.pack(f"<{len(vals)}f", *vals), rate, channels, 32, tag=3)


class BatchTest(ToolCase):
    def inputs(self):
        """Inputs of several rates, depths and channel counts, in two folders."""
        os.makedirs(self.path("a"))
        os.makedirs(self.path("b"))
        os.makedirs(self.path("out"))
        files = {
            "a/stereo.wav": wav_bytes(pcm(4800, 2, seed=1), 48000, 2, 16),
            "a/six.wav": wav_bytes(pcm(9600, 6, seed=2), 48000, 6, 16),
            "b/mono.wav": wav_bytes(pcm(3000, 1, seed=3), 48000, 1, 16),
            "b/float44.wav": float_wav(4410, 44100, 2),
        }
        for name, data in files.items():
            write_bytes(self.path(name), data)
        return [self.path(n) for n in files]

    def test_outputs_equal_single_runs(self):
        ins = self.inputs()
        common = ["--convert", "--resample", "48000", "--no-sync"]
        for fmt, suffix in (("dvd", ".lpcm"), ("bdav", ".lpcm"), ("wav", ".wav"), ("w64", ".w64")):
            with self.subTest(fmt=fmt):
                r = self.encode("--format", fmt, *common, "-j", "3", "-o", self.path("out"), *ins)
                err = r.stderr.decode()
                for path in ins:
                    stem = os.path.splitext(os.path.basename(path))[0]
                    single = self.path("single" + suffix)
                    self.encode("--format", fmt, *common, "-q", path, single)
                    with open(single, "rb") as f:
                        self.assertEqual(self.read(os.path.join("out", stem + suffix)), f.read(), stem)
                    self.assertIn(os.path.join(self.path("out"), stem + suffix) + ": ", err, "a summary per input")
                self.assertIn(f"{len(ins)} inputs converted", err)
                self.assertEqual(sorted(os.listdir(self.path("out"))),
                                 sorted(os.path.splitext(os.path.basename(p))[0] + suffix for p in ins))
                for name in os.listdir(self.path("out")):
                    os.remove(os.path.join(self.path("out"), name))

    def test_outputs_made_at_once_follow_the_umask(self):
        # Reading the umask meant setting it to 0 for a moment, and a file
        # another run created meanwhile came out world-writable (4 of 20
        # rounds of 8 runs here).
        os.makedirs(self.path("out"))
        ins = []
        for i in range(8):
            ins.append(self.path(f"in{i}.wav"))
            write_bytes(ins[-1], wav_bytes(pcm(2400, 2, seed=i), 48000, 2, 16))
        for round_ in range(20):
            r = self.run_tool("encode", "-q", "--no-sync", "-j", "8", "-o", self.path("out"), *ins,
                              preexec_fn=lambda: os.umask(0o022))
            self.assertEqual(r.returncode, 0, r.stderr)
            modes = {n: os.stat(os.path.join(self.path("out"), n)).st_mode & 0o777
                     for n in os.listdir(self.path("out"))}
            self.assertEqual(set(modes.values()), {0o644}, (round_, modes))
            for name in modes:
                os.remove(os.path.join(self.path("out"), name))

    def test_failures_are_named_and_the_others_written(self):
        ins = self.inputs()
        write_bytes(self.path("a/noise.wav"), b"not audio at all" * 64)
        bad = [self.path("a/noise.wav"), self.path("a/missing.wav")]
        batch = [ins[0], bad[0], ins[1], bad[1], ins[2]]
        r = self.run_tool("encode", "--no-sync", "-j", "2", "-o", self.path("out"), *batch)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(lines[-3:], [f"brevak-pcm: failed: {bad[0]}", f"brevak-pcm: failed: {bad[1]}",
                                      "brevak-pcm: 2 of 5 inputs failed"])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["mono.lpcm", "six.lpcm", "stereo.lpcm"])

        # --fail-fast: one run at a time stops at the first failure.
        for name in os.listdir(self.path("out")):
            os.remove(os.path.join(self.path("out"), name))
        r = self.run_tool("encode", "--no-sync", "-j", "1", "--fail-fast", "-o", self.path("out"), *batch)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(lines[-5:], [f"brevak-pcm: failed: {bad[0]}",
                                      f"brevak-pcm: not converted (--fail-fast): {ins[1]}",
                                      f"brevak-pcm: not converted (--fail-fast): {bad[1]}",
                                      f"brevak-pcm: not converted (--fail-fast): {ins[2]}",
                                      "brevak-pcm: 1 of 5 inputs failed, 3 not converted"])
        self.assertEqual(os.listdir(self.path("out")), ["stereo.lpcm"])

    def test_usage_errors_before_anything_is_written(self):
        ins = self.inputs()
        write_bytes(self.path("a/mono.flac"), b"")
        out = self.path("out")
        cases = [
            # Two inputs, one output name.
            (["-o", out, ins[0], ins[2], self.path("a/mono.flac")], "would both be written to"),
            # An output that is one of the inputs.
            (["--format", "wav", "-o", self.path("a"), ins[2], ins[0]], "stereo.wav"),
            (["-o", out, "--units", self.path("u.csv"), ins[0]], "--units"),
            (["-o", out, ins[0], "-"], "standard input"),
            (["-o", self.path("nowhere"), ins[0]], "not a directory"),
            (["-o", ins[0], ins[1]], "not a directory"),
            (["-j", "2", ins[0], self.path("x.lpcm")], "-o DIR"),
            (["--fail-fast", ins[0], self.path("x.lpcm")], "-o DIR"),
            ([ins[0], ins[1], self.path("x.lpcm")], "-o DIR"),
            ([ins[0]], "OUTPUT is missing"),
            (["-j", "0", "-o", out, ins[0]], "out of range"),
        ]
        before = {d: sorted(os.listdir(self.path(d))) for d in ("a", "b", "out")}
        for args, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("encode", *args)
                self.assertEqual(r.returncode, 2, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertEqual({d: sorted(os.listdir(self.path(d))) for d in before}, before)
        self.assertEqual(os.path.getsize(ins[0]), 44 + 4800 * 4)

    def test_one_json_document(self):
        try:
            import jsonschema
        except ImportError:
            skip_or_fail("python3-jsonschema is not installed (scripts/install-deps.sh)")
        ins = self.inputs()
        write_bytes(self.path("a/noise.wav"), b"not audio at all" * 64)
        batch = [ins[0], self.path("a/noise.wav"), ins[3]]
        r = self.run_tool("encode", "-q", "--convert", "--resample", "48000", "--no-sync", "--json", "-", "-o", self.path("out"), *batch)
        self.assertEqual(r.returncode, 1)
        doc = json.loads(r.stdout)
        with open(SCHEMA) as f:
            jsonschema.validate(doc, json.load(f))
        self.assertEqual(doc["exit_status"], 1)
        self.assertEqual([run["input"]["name"] for run in doc["runs"]], batch)
        self.assertEqual([run["exit_status"] for run in doc["runs"]], [0, 1, 0])
        self.assertEqual([run["output"]["written"] for run in doc["runs"]], [True, False, True])
        self.assertTrue(doc["runs"][2]["dither"])

    def test_interrupt_removes_every_partial_output(self):
        os.makedirs(self.path("out"))
        # Pipes that deliver a header and some audio and then hold back:
        # every run is under way, with its temporary file, when the signal
        # comes. Without O_TMPFILE those files have names to remove.
        header = wav_bytes(pcm(48000, 2), 48000, 2, 16)[:44]
        fifos = [self.path(f"in{i}.wav") for i in range(3)]
        for f in fifos:
            os.mkfifo(f)
        p = subprocess.Popen(self.tool_cmd("encode", "-j", "3", "-o", self.path("out"), *fifos),
                             stderr=subprocess.PIPE, env=self.shim_env(no_tmpfile=True))
        writers = [open(f, "wb") for f in fifos]
        for w in writers:
            w.write(header + pcm(4800, 2))
            w.flush()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(self.temporaries()) < len(fifos):
            time.sleep(0.01)
        self.assertEqual(len(self.temporaries()), len(fifos))
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
        for w in writers:
            try:
                w.close()
            except BrokenPipeError:
                pass
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err.decode())
        self.assertEqual(os.listdir(self.path("out")), [])
        for f in fifos:
            name = os.path.join(self.path("out"), os.path.basename(f)[:-4] + ".lpcm")
            self.assertIn(f"interrupted; {name} was not written (partial output removed)", err.decode())

    def temporaries(self):
        return [n for n in os.listdir(self.path("out")) if n.startswith(".brevak-")]


if __name__ == "__main__":
    clitest.main()
