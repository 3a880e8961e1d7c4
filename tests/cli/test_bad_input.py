#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Inputs and outputs encode refuses: each fails with a message naming it,
and nothing is written or left behind.

Run by CTest: test_bad_input.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase, pcm, wav_bytes, write_bytes, write_wav  # noqa: E402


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
         lambda p: write_wav(p, pcm(100, 4), 44100, 4), ["--emphasis", "--header"], "out.lpcm",
         ["{in}: P006:Invalid PCM audio sample rate (44100)",
          "{in}: P011:Invalid PCM audio emphasis"]),
        ("raw 96 kHz emphasis", lambda p: write_bytes(p, pcm(10, 2)),
         ["--raw", "--rate", "96000", "--channels", "2", "--emphasis", "--header"], "out.lpcm",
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


if __name__ == "__main__":
    clitest.main()
