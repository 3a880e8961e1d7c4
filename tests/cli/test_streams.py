#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""WAV sizes, chunks around the data, broken and empty input, from a file
and from a pipe alike; standard input closed, unreadable or a file.

Run by CTest: test_streams.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import os
import struct
import subprocess

import clitest
from requires import need
from clitest import SndFile, ToolCase, pcm, wav_bytes, write_bytes, write_wav


class StreamTest(ToolCase):
    """WAV sizes, broken input, pipes and standard input."""

    def wav_out(self, *args, stdin=None):
        self.encode("--format", "wav", "-q", *args, self.path("out.wav"), stdin=stdin)
        return SndFile.read(self.path("out.wav"))[2]

    def test_unknown_data_size_reads_to_the_end(self):
        # Fault: a data size of 0 gave an empty output.
        data = pcm(1000, 2, seed=7)
        for announced in (0, 0xFFFFFFFF):
            wav = wav_bytes(data, 48000, 2, 16, announced=announced)
            write_bytes(self.path("in.wav"), wav)
            for via in ("file", "pipe"):
                with self.subTest(announced=hex(announced), via=via):
                    if via == "file":
                        self.assertEqual(self.wav_out(self.path("in.wav")), data)
                    else:
                        self.assertEqual(self.wav_out("-", stdin=wav), data)

    def test_chunks_around_the_data_are_not_audio(self):
        data = pcm(500, 2, seed=8)
        wav = wav_bytes(data, 48000, 2, 16, extra_chunks=b"LIST" + struct.pack("<I", 5) + b"abcde\0",
                        trailer=b"LIST" + struct.pack("<I", 4) + b"tail")
        write_bytes(self.path("in.wav"), wav)
        self.assertEqual(self.wav_out(self.path("in.wav")), data)
        self.assertEqual(self.wav_out("-", stdin=wav), data)

    def test_broken_input_fails_the_same_from_a_pipe(self):
        # Fault: a WAV cut short was accepted from a pipe, with a short output.
        cases = [
            ("WAV cut short", [], wav_bytes(pcm(100, 2), 48000, 2, 16, announced=4000),
             ["ends early", "4000", "400"]),
            ("WAV of unknown size ending mid-sample", [],
             wav_bytes(pcm(100, 2) + b"\1", 48000, 2, 16, announced=0),
             ["ends mid-sample", "401 bytes"]),
            ("announced size not whole frames", [],
             wav_bytes(pcm(100, 2) + b"\1", 48000, 2, 16), ["ends mid-sample", "401 bytes"]),
            ("raw ending mid-sample", ["--raw", "--rate", "48000", "--channels", "2"],
             pcm(100, 2) + b"\1", ["ends mid-sample", "401 bytes"]),
            ("header cut inside the format chunk", [],
             wav_bytes(pcm(100, 2), 48000, 2, 16)[:30], ["cannot read as audio"]),
        ]
        for name, extra, data, texts in cases:
            write_bytes(self.path("in"), data)
            messages = []
            for via in ("file", "pipe"):
                with self.subTest(case=name, via=via):
                    out = self.path("out.wav")
                    if via == "file":
                        r = self.run_tool("encode", *extra, self.path("in"), out)
                    else:
                        r = self.run_tool("encode", *extra, "-", out, stdin=data)
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 1, err)
                    for t in texts:
                        self.assertIn(t, err)
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(self.leftovers(), [])
                    messages.append(err.replace(self.path("in"), "IN").replace("standard input", "IN"))
            with self.subTest(case=name, check="same message"):
                first = [l for l in messages[0].splitlines() if "IN" in l][:1]
                self.assertEqual(first, [l for l in messages[1].splitlines() if "IN" in l][:1])

    def test_empty_inputs(self):
        # A 0-byte file is no audio file; empty raw input is audio with no samples.
        write_bytes(self.path("empty"), b"")
        cases = [
            ("0-byte file", [self.path("empty")], None, "cannot read as audio"),
            ("empty pipe", ["-"], b"", "cannot read as audio"),
            ("0-byte raw file", ["--raw", "--rate", "48000", "--channels", "2", self.path("empty")],
             None, "has no audio"),
            ("empty raw pipe", ["--raw", "--rate", "48000", "--channels", "2", "-"], b"",
             "has no audio"),
        ]
        for name, args, stdin, text in cases:
            with self.subTest(case=name):
                r = self.run_tool("encode", *args, self.path("out.wav"), stdin=stdin)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def run_with_stdin(self, args, fd):
        try:
            return subprocess.run(self.tool_cmd(*args), stdin=fd, capture_output=True, timeout=60)
        finally:
            os.close(fd)

    def test_closed_or_unreadable_standard_input(self):
        # Fault: with fd 0 closed, the tool read its own output file as input.
        write_bytes(self.path("wronly"), b"")
        raw = ["encode", "--raw", "--rate", "48000", "--channels", "2", "-", self.path("out.wav")]
        cases = [
            ("closed", lambda: subprocess.run(self.tool_cmd(*raw), stdin=None, capture_output=True,
                                              timeout=60, preexec_fn=lambda: os.close(0)),
             "standard input is closed"),
            ("write-only", lambda: self.run_with_stdin(raw, os.open(self.path("wronly"), os.O_WRONLY)),
             "standard input"),
        ]
        for name, run, text in cases:
            with self.subTest(stdin=name):
                r = run()
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assertEqual(self.leftovers(), [])

    def test_formats_libsndfile_cannot_stream_work_through_a_pipe(self):
        # Fault: "flac decoder lost sync" from a pipe.
        need("sox")
        data = pcm(4800, 2, seed=9)
        write_wav(self.path("src.wav"), data, 48000, 2)
        for ext in ("flac", "aiff", "caf"):
            with self.subTest(format=ext):
                src = self.path("in." + ext)
                subprocess.run(["sox", self.path("src.wav"), src], check=True)
                with open(src, "rb") as f:
                    self.assertEqual(self.wav_out("-", stdin=f.read()), data)
                self.assertEqual(self.wav_out(src), data)

    def test_standard_input_that_is_a_file_is_read_from_its_position(self):
        # Shell redirections hand over a seekable descriptor, perhaps not at
        # the file's start; libsndfile must see the file from there.
        need("sox")
        data = pcm(2400, 2, seed=10)
        write_wav(self.path("src.wav"), data, 48000, 2)
        subprocess.run(["sox", self.path("src.wav"), self.path("src.flac")], check=True)
        for ext in ("wav", "flac"):
            with self.subTest(format=ext):
                with open(self.path("src." + ext), "rb") as f:
                    write_bytes(self.path("in"), b"x" * 100 + f.read())
                fd = os.open(self.path("in"), os.O_RDONLY)
                try:
                    os.lseek(fd, 100, os.SEEK_SET)
                    r = subprocess.run(self.tool_cmd("encode", "--format", "wav", "-q", "-",
                                                     self.path("out.wav")),
                                       stdin=fd, capture_output=True, timeout=60)
                finally:
                    os.close(fd)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(SndFile.read(self.path("out.wav"))[2], data)


if __name__ == "__main__":
    clitest.main()
