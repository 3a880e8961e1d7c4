#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Inputs read to their real end, never to an estimate, from a file and a
pipe alike; what a container states of its samples; a pipe that is not
audio.

Run by CTest: test_end.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import math
import os
import random
import resource
import struct
import subprocess

import clitest
from requires import need, need_file
from clitest import SndFile, ToolCase, pcm, samples16, wav_bytes, write_bytes


class EndTest(ToolCase):
    """Inputs read to their real end: never to an estimate, never shorter
    than their container states, from a file and from a pipe alike."""

    def ffmpeg(self, *args):
        need("ffmpeg")
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

    def seconds(self, name):
        rate, ch, data = SndFile.read(self.path(name))
        return len(data) / (2 * ch * rate)

    def both_ways(self, name, *extra):
        """encode from the file and from a pipe: the two runs' results."""
        runs = []
        for source in ("file", "pipe"):
            out = self.path(f"out-{source}.wav")
            if os.path.exists(out):
                os.remove(out)
            if source == "file":
                r = self.run_tool("encode", "-q", "--convert", "--resample", "48000", *extra, self.path(name), out)
            else:
                with open(self.path(name), "rb") as f:
                    r = self.run_tool("encode", "-q", "--convert", "--resample", "48000", *extra, "-", out,
                                      stdin=f.read())
            runs.append((r, out))
        return runs

    def test_mpeg_audio_is_read_to_the_decoders_end(self):
        # libsndfile's frame estimate: 10 s of VBR audio became 2 to 6.6 s
        # (exit 0), and a complete CBR file was refused as cut.
        tone = ["-f", "lavfi", "-i", "sine=f=440:d=10:r=44100", "-ac", "2", "-c:a", "libmp3lame"]
        self.ffmpeg(*tone, "-q:a", "2", "-write_xing", "0", "vbr.mp3")
        self.ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=10:r=44100:a=0.3", "-ac", "2", "-c:a", "libmp3lame",
                    "-q:a", "0", "-write_xing", "0", "vbr-noise.mp3")
        self.ffmpeg(*tone, "-b:a", "192k", "-write_xing", "0", "cbr.mp3")
        self.ffmpeg(*tone, "-q:a", "2", "xing.mp3")
        for name, want in (("vbr.mp3", 10.03), ("vbr-noise.mp3", 10.03), ("cbr.mp3", 10.03), ("xing.mp3", 10.0)):
            for (r, out), source in zip(self.both_ways(name), ("file", "pipe")):
                with self.subTest(name=name, source=source):
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertAlmostEqual(self.seconds(os.path.basename(out)), want, delta=0.01)
        # A Xing or Info frame states the count: a file that holds less is cut.
        data = self.read("xing.mp3")
        write_bytes(self.path("cut.mp3"), data[:len(data) * 6 // 10])
        for (r, out), source in zip(self.both_ways("cut.mp3"), ("file", "pipe")):
            with self.subTest(name="cut.mp3", source=source):
                self.assertEqual(r.returncode, 1)
                self.assertIn("ends early", r.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_a_container_that_states_more_than_it_holds_is_cut(self):
        # AIFF, 8-bit and IMA ADPCM WAV cut to 60 % gave 60 % of the audio
        # with exit 0, while 16- and 24-bit WAV were refused.
        tone = ["-f", "lavfi", "-i", "sine=f=440:d=2:r=48000", "-ac", "2"]
        self.ffmpeg(*tone, "s.aiff")
        self.ffmpeg(*tone, "-c:a", "pcm_u8", "u8.wav")
        self.ffmpeg(*tone, "-c:a", "adpcm_ima_wav", "ima.wav")
        self.ffmpeg(*tone, "-c:a", "pcm_s16le", "s16.wav")
        for name in ("s.aiff", "u8.wav", "ima.wav", "s16.wav"):
            data = self.read(name)
            write_bytes(self.path("cut-" + name), data[:len(data) * 6 // 10])
            for (r, _), source in zip(self.both_ways(name), ("file", "pipe")):
                with self.subTest(name=name, source=source):
                    self.assertEqual(r.returncode, 0, r.stderr)
            for (r, out), source in zip(self.both_ways("cut-" + name), ("file", "pipe")):
                with self.subTest(name="cut-" + name, source=source):
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("ends early", r.stderr.decode())

    def test_bw64_reads_as_rf64(self):
        # "Format not recognised"; ffmpeg reads it exactly.
        self.ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=1:r=48000", "-ac", "2", "-c:a", "pcm_s24le", "-rf64",
                    "always", "r64.wav")
        data = bytearray(self.read("r64.wav"))
        self.assertEqual(data[:4], b"RF64")
        data[:4] = b"BW64"
        write_bytes(self.path("bw64.wav"), bytes(data))
        self.encode("-q", "--bits", "24", self.path("r64.wav"), self.path("want.lpcm"))
        for (r, out), source in zip(self.both_ways("bw64.wav", "--bits", "24"), ("file", "pipe")):
            with self.subTest(source=source):
                self.assertEqual(r.returncode, 0, r.stderr)
        self.encode("-q", "--bits", "24", self.path("bw64.wav"), self.path("got.lpcm"))
        self.assertEqual(self.read("got.lpcm"), self.read("want.lpcm"))

    def test_valid_bits_say_what_the_samples_hold(self):
        # 24 valid bits in 32-bit containers were dithered with --bits 24
        # --convert: 2799 of 9600 samples changed by one LSB.
        rng = random.Random(24)
        values = [rng.randrange(-2 ** 23, 2 ** 23) for _ in range(9600)]
        raw = struct.pack(f"<{len(values)}i", *[v << 8 for v in values])
        write_bytes(self.path("in.wav"), wav_bytes(raw, 48000, 2, 32, mask=3, valid_bits=24))
        self.encode("-q", "--bits", "24", "--convert", "--format", "wav", self.path("in.wav"), self.path("out.wav"))
        out = self.read("out.wav")[-len(values) * 3:]
        got = [int.from_bytes(out[3 * i:3 * i + 3], "little", signed=True) for i in range(len(values))]
        self.assertEqual(got, values)

    def test_non_finite_float_samples_become_zero_and_are_counted(self):
        # One NaN silenced tens of milliseconds of its channel after
        # --resample, exit 0 and no word.
        values = [0.5 * math.sin(i / 10) for i in range(88200)]
        values[1000], values[5001], values[7000] = float("nan"), float("inf"), float("-inf")
        write_bytes(self.path("in.wav"), wav_bytes(struct.pack(f"<{len(values)}f", *values), 44100, 2, 32, tag=3))
        r = self.encode("--convert", "--resample", "48000", "--format", "wav", "--json", self.path("r.json"),
                        self.path("in.wav"), self.path("out.wav"))
        err = r.stderr.decode()
        self.assertIn("warning: 3 non-finite samples (NaN or infinity) in the input became 0", err)
        self.assertIn("3 non-finite samples made 0", err)
        with open(self.path("r.json")) as f:
            self.assertEqual(json.load(f)["nonfinite_samples"], 3)
        _, _, data = SndFile.read(self.path("out.wav"))
        left = samples16(data)[0::2]
        # The channel goes on around the NaN: no run of silence.
        quiet = max(len(run) for run in bytes(1 if abs(v) < 8 else 0 for v in left).split(b"\0"))
        self.assertLess(quiet, 48)

    def test_a_large_chunk_before_the_format_is_not_held(self):
        # A 64 MiB JUNK chunk ahead of fmt gave a 136 MB peak.
        need_file("/usr/bin/time", "GNU time")
        junk = b"JUNK" + struct.pack("<I", 64 << 20) + bytes(64 << 20)
        write_bytes(self.path("in.wav"), wav_bytes(pcm(48000, 2), 48000, 2, 16, extra_chunks=junk))
        for source in ("file", "pipe"):
            with self.subTest(source=source):
                args = ["/usr/bin/time", "-f", "%M", "-o", self.path("rss")] + self.tool_cmd(
                    "encode", "-q", self.path("in.wav") if source == "file" else "-", self.path("out.lpcm"))
                if source == "pipe":
                    r = subprocess.run(args, input=self.read("in.wav"), capture_output=True)
                else:
                    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path("rss")) as f:
                    self.assertLess(int(f.read().split()[-1]), 40 * 1024)
                self.assertEqual(len(self.read("out.lpcm")), 48000 * 4)

    def test_a_pipe_that_is_not_audio_is_refused_before_it_is_copied(self):
        # 5 MB of random bytes with a small TMPDIR said "No space left on
        # device" instead of "not audio".
        noise = random.Random(5).randbytes(5 << 20)
        env = dict(os.environ, TMPDIR=self.path("no-such-dir"))
        r = self.run_tool("encode", "-", self.path("out.lpcm"), stdin=noise, env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("standard input: cannot read as audio: Format not recognised", r.stderr.decode())


    def test_check_copies_only_the_start_of_a_pipe(self):
        # check - on a piped FLAC copied the whole stream to TMPDIR, though
        # it reads only the first block. Under a 20 MB file size limit a
        # 40 MB FLAC could not be copied whole.
        self.ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=460:r=48000:a=0.5", "-ac", "2", "-sample_fmt", "s16", "-c:a",
                    "flac", "big.flac")
        self.assertGreater(os.path.getsize(self.path("big.flac")), 30 << 20)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20 << 20, 20 << 20))
        r = subprocess.run(self.tool_cmd("check", "-"), input=self.read("big.flac"), capture_output=True,
                           preexec_fn=limit)
        self.assertEqual((r.returncode, r.stdout), (0, b"no problems\n"), r.stderr)


if __name__ == "__main__":
    clitest.main()
