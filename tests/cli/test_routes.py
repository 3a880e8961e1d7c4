#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The routes to a disc: BDAV frames against ffmpeg's pcm_bluray and its
decoder; DVD frames through mplex, ffmpeg's DVD muxer and dvdauthor, and
the muxing line the tool prints, decoded back to the input.

Run by CTest: test_routes.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys

import clitest
from requires import need
from clitest import BDAV_SLOTS, LAYOUT_MASK, ToolCase, bdav_order, pcm, wav_bytes, write_bytes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import mpeg_ps  # noqa: E402


class BlurayTest(ToolCase):
    """Every layout BDAV takes, from a WAV that says so, comes out in the
    Blu-ray slots ffmpeg's pcm_bluray writes: its payload equals our frames.
    That encoder takes quad, 5.0 and 5.1 as quad(side), 5.0(side) and
    5.1(side) (the same samples, labelled so), and writes 24-bit 7.1 wrong
    (each sample's low 16 bits, then 0x00): there our frames go into a
    transport stream of our own, and ffmpeg's decoder must return the input."""

    SIDE = {"quad": "quad(side)", "5.0": "5.0(side)", "5.1": "5.1(side)"}

    def ffmpeg(self, *args):
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())

    def ours(self, layout, rate, bits, data):
        channels = bin(LAYOUT_MASK[layout]).count("1")
        write_bytes(self.path("in.wav"), wav_bytes(data, rate, channels, bits, mask=LAYOUT_MASK[layout]))
        self.encode("--format", "bdav", "--bits", str(bits), "-q", self.path("in.wav"), self.path("o.lpcm"))
        return self.read("o.lpcm")

    def test_every_layout_equals_ffmpegs_pcm_bluray(self):
        need("ffmpeg")
        rnd = random.Random(20)
        for layout in BDAV_SLOTS:
            channels = bin(LAYOUT_MASK[layout]).count("1")
            for bits in (16, 24):
                for rate in (48000, 96000, 192000):
                    if layout == "7.1" and bits == 24:
                        continue  # ffmpeg's encoder is wrong there: see the test below
                    with self.subTest(layout=layout, bits=bits, rate=rate):
                        # A whole number of our 5 ms frames and ffmpeg's packets.
                        data = rnd.randbytes(rate // 200 * 24 * channels * bits // 8)
                        ours = self.ours(layout, rate, bits, data)
                        label = self.SIDE.get(layout, layout)
                        write_bytes(self.path("ff.wav"), wav_bytes(data, rate, channels, bits,
                                                                   mask=LAYOUT_MASK[label]))
                        self.ffmpeg("-i", self.path("ff.wav"), "-c:a", "pcm_bluray", "-f", "mpegts",
                                    "-mpegts_m2ts_mode", "1", self.path("ff.ts"))
                        theirs = b""
                        for pes in mpeg_ps.ts_pes_payloads(self.read("ff.ts"), 0x80):
                            while pes:
                                size = struct.unpack_from(">H", pes)[0]
                                theirs += pes[4:4 + size]
                                pes = pes[4 + size:]
                        self.assertEqual(len(ours), len(theirs))
                        if ours != theirs:
                            self.fail("first difference at byte %d" % next(
                                i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b))
                        # And the slots are the ones the table says.
                        width = bits // 8
                        self.assertEqual(ours, mpeg_ps.big_endian(bdav_order(data, width, layout), width))

    def test_24_bit_7_1_decodes_to_the_input(self):
        need("ffmpeg")
        rnd = random.Random(71)
        for rate in (48000, 96000, 192000):
            with self.subTest(rate=rate):
                frame_samples = rate // 200
                data = rnd.randbytes(frame_samples * 20 * 8 * 3)
                frames = self.ours("7.1", rate, 24, data)
                ts = mpeg_ps.wrap_bdav_lpcm(frames, frame_samples * 8 * 3, rate, 8, 24)
                write_bytes(self.path("ours.ts"), ts)
                self.ffmpeg("-f", "mpegts", "-i", self.path("ours.ts"), "-f", "s24le", "-c:a", "pcm_s24le",
                            self.path("dec.pcm"))
                self.assertEqual(self.read("dec.pcm"), data)


class AuthoringTest(ToolCase):
    """Real DVD authoring: the tool's frames through mplex (5.1, 20-bit) and
    ffmpeg's DVD muxer (7.1, which mplex refuses), then dvdauthor, decode
    back to the input (20 bits: the low 4 bits cleared)."""

    def run_ok(self, *cmd, env=None):
        r = subprocess.run(cmd, capture_output=True, cwd=self.dir, env=env)
        self.assertEqual(r.returncode, 0, f"{' '.join(cmd)}: {r.stderr.decode(errors='replace')}")

    def video(self, name="video.m2v"):
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=720x480:rate=30000/1001", "-t", "2", "-c:v", "mpeg2video",
                    "-b:v", "4M", "-f", "mpeg2video", name)

    def author_and_decode(self, program, sample_format):
        shutil.rmtree(self.path("dvd"), ignore_errors=True)  # dvdauthor adds to a tree
        env = dict(os.environ, VIDEO_FORMAT="NTSC")
        self.run_ok("dvdauthor", "-o", "dvd", "-t", program, env=env)
        self.run_ok("dvdauthor", "-o", "dvd", "-T", env=env)
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "dvd/VIDEO_TS/VTS_01_1.VOB",
                    "-map", "0:a", "-f", sample_format, "-c:a", "pcm_" + sample_format, "dec.raw")
        return self.read("dec.raw")

    def test_5_1_20_bit_through_mplex_and_dvdauthor(self):
        need("ffmpeg", "mplex", "dvdauthor")
        self.video()
        data = random.Random(51).randbytes(48000 * 2 * 6 * 3)
        write_bytes(self.path("in.raw"), data)
        self.encode("--raw", "--rate", "48000", "--channels", "6", "--bits", "20", "--convert", "-q",
                    self.path("in.raw"), self.path("a.lpcm"))
        self.run_ok("mplex", "-v", "0", "-f", "8", "-L", "48000:6:20", "-o", "x.mpg", "video.m2v", "a.lpcm")
        want = bytearray(data)
        want[0::3] = bytes(b & 0xF0 for b in data[0::3])
        self.assertEqual(self.author_and_decode("x.mpg", "s24le"), bytes(want))

    def test_7_1_through_ffmpegs_dvd_muxer_and_dvdauthor(self):
        need("ffmpeg", "dvdauthor")
        self.video()
        data = random.Random(71).randbytes(48000 * 2 * 8 * 2)
        write_bytes(self.path("in.raw"), data)
        self.encode("--raw", "--rate", "48000", "--channels", "8", "-q", self.path("in.raw"),
                    self.path("a.lpcm"))
        self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "video.m2v", "-f", "s16be", "-ar", "48000",
                    "-ac", "8", "-i", "a.lpcm", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "pcm_dvd",
                    "-f", "dvd", "y.mpg")
        self.assertEqual(self.author_and_decode("y.mpg", "s16le"), data)

    # The muxing line the tool prints after a DVD encode, run as printed:
    # the stream keeps the input's rate, channels and bits, dvdauthor builds
    # the tree, and the audio decodes back to the input.

    def printed_line(self, stderr):
        lines = [line for line in stderr.decode().splitlines() if "to multiplex with MPEG-2 video" in line]
        self.assertEqual(len(lines), 1, stderr)
        return shlex.split(lines[0].split(": ", 2)[2])

    def probe(self, name):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=codec_name,sample_rate,channels,bits_per_raw_sample", "-of", "json", name],
                           capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        st = json.loads(r.stdout)["streams"][0]
        return st["codec_name"], int(st["sample_rate"]), st["channels"], int(st.get("bits_per_raw_sample") or 16)

    def route(self, rate, channels, bits, author=False):
        width = 2 if bits == 16 else 3
        data = random.Random(rate + 10 * channels + bits).randbytes(rate // 10 * channels * width)
        write_bytes(self.path("in.raw"), data)
        deep = ["--bits", str(bits), "--convert"] if bits != 16 else []
        r = self.encode("--raw", "--rate", str(rate), "--channels", str(channels), *deep, "in.raw", "a.lpcm",
                        cwd=self.dir)
        cmd = self.printed_line(r.stderr)
        self.run_ok(*cmd)
        self.assertEqual(self.probe("OUT.mpg"), ("pcm_dvd", rate, channels, bits))
        want = bytearray(data)
        if bits == 20:
            want[0::3] = bytes(b & 0xF0 for b in data[0::3])
        fmt = "s16le" if bits == 16 else "s24le"
        if author:
            got = self.author_and_decode("OUT.mpg", fmt)
        else:
            self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "OUT.mpg", "-map", "0:a", "-f", fmt,
                        "-c:a", "pcm_" + fmt, "dec.raw")
            got = self.read("dec.raw")
        self.assertEqual(got, bytes(want))
        for name in ("OUT.mpg", "a.lpcm"):
            os.remove(self.path(name))

    def test_printed_mplex_line_for_every_stream_mplex_takes(self):
        need("ffmpeg", "ffprobe", "mplex", "dvdauthor")
        self.video("VIDEO.m2v")
        cases = [(48000, ch, bits) for bits in (16, 20, 24) for ch in range(1, 8)]
        cases += [(96000, ch, bits) for bits in (16, 20, 24) for ch in range(1, 8)
                  if 96000 * bits * ch <= 6144000]
        for rate, ch, bits in cases:
            with self.subTest(rate=rate, channels=ch, bits=bits):
                authored = (rate, ch, bits) in ((48000, 2, 16), (48000, 6, 20), (96000, 2, 24))
                self.route(rate, ch, bits, author=authored)

    def test_printed_ffmpeg_line_for_8_channels(self):
        need("ffmpeg", "ffprobe", "dvdauthor")
        self.video("VIDEO.m2v")
        data = random.Random(8).randbytes(4800 * 8 * 2)
        write_bytes(self.path("in.raw"), data)
        r = self.encode("--raw", "--rate", "48000", "--channels", "8", "in.raw", "a.lpcm", cwd=self.dir)
        lines = [line for line in r.stderr.decode().splitlines() if "mplex takes no 8 channels" in line]
        self.assertEqual(len(lines), 1, r.stderr)
        self.run_ok(*shlex.split(lines[0].split(": ", 2)[2]))
        self.assertEqual(self.probe("OUT.mpg"), ("pcm_dvd", 48000, 8, 16))
        self.assertEqual(self.author_and_decode("OUT.mpg", "s16le"), data)

    def test_bdav_and_quiet_runs(self):
        write_bytes(self.path("in.raw"), pcm(4800, 2))
        r = self.encode("--raw", "--rate", "48000", "--channels", "2", "--format", "bdav", self.path("in.raw"),
                        self.path("a.lpcm"))
        self.assertIn("a Blu-ray muxer takes --format wav (WAVE_FORMAT_EXTENSIBLE) or --format w64",
                      r.stderr.decode())
        for extra in (["-q"], ["--header"]):
            r = self.encode("--raw", "--rate", "48000", "--channels", "2", *extra, self.path("in.raw"),
                            self.path("a.lpcm"))
            self.assertNotIn("mplex", r.stderr.decode())


if __name__ == "__main__":
    clitest.main()
