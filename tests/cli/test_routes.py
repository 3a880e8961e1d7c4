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

    # What encode prints after its summary, for every form, rate, channel
    # count and depth it takes: for DVD the muxing line, run as printed (the
    # stream keeps the input's rate, channels and bits, dvdauthor builds
    # the tree for some, and the audio decodes back to the input), or why
    # there is none; for BDAV the word on its muxers; for WAV nothing.

    DVD_LINES = ({(48000, ch, bits) for ch in range(1, 8) for bits in (16, 20, 24)} |
                 {(96000, ch, bits) for ch in range(1, 8) for bits in (16, 20, 24) if 96000 * bits * ch <= 6144000} |
                 {(48000, 8, 16)})
    AUTHORED = {(48000, 2, 16), (48000, 6, 20), (96000, 2, 24), (48000, 8, 16)}
    BDAV_WORD = ("BDAV LPCM frames go to an authoring host's muxer; a Blu-ray muxer takes --format hdmv output "
                 "instead (the HDMV LPCM stream, named .pcm)")
    HEADER_WORD = ("mplex and ffmpeg read plain frames only (without --header): this output starts with the LPCM "
                   "parameter header")

    def after_summary(self, stderr):
        """The lines encode printed after its summary, without "brevak-pcm: "."""
        lines = stderr.decode().splitlines()
        at = [i for i, line in enumerate(lines) if " units (" in line]
        self.assertEqual(len(at), 1, stderr)
        return [line.split(": ", 1)[1] for line in lines[at[0] + 1:]]

    def encode_raw(self, rate, channels, bits, *options, out="a.lpcm"):
        """Random samples at that depth, encoded; the samples and what followed the summary."""
        width = 2 if bits == 16 else 3
        data = random.Random(rate + 10 * channels + bits).randbytes(rate // 10 * channels * width)
        write_bytes(self.path("in.raw"), data)
        deep = ["--bits", str(bits), "--convert"] if bits != 16 else []
        r = self.encode("--raw", "--rate", str(rate), "--channels", str(channels), *deep, *options, "in.raw", out,
                        cwd=self.dir)
        return data, self.after_summary(r.stderr)

    def mux_command(self, line):
        """The command of a printed muxing line."""
        self.assertRegex(line, r"^to multiplex with MPEG-2 video( \(mplex takes no 8 channels\))?: ")
        return shlex.split(line.split(": ", 1)[1])

    def probe(self, name):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=codec_name,sample_rate,channels,bits_per_raw_sample,channel_layout", "-of",
                            "json", name], capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        st = json.loads(r.stdout)["streams"][0]
        return (st["codec_name"], int(st["sample_rate"]), st["channels"], int(st.get("bits_per_raw_sample") or 16),
                st.get("channel_layout"))

    def dvd_route(self, rate, channels, bits):
        """A muxing line the tool prints runs and decodes to the input; where it prints none it says why."""
        data, printed = self.encode_raw(rate, channels, bits)
        self.assertEqual(len(printed), 1, printed)
        if not printed[0].startswith("to multiplex"):
            self.assertTrue(printed[0].startswith(f"no DVD multiplexer the tool knows takes {rate} Hz {bits}-bit "
                                                  f"{channels}-channel LPCM: "), printed)
            self.assertNotIn((rate, channels, bits), self.DVD_LINES)
            return
        self.run_ok(*self.mux_command(printed[0]))
        self.assertEqual(self.probe("OUT.mpg")[:4], ("pcm_dvd", rate, channels, bits))
        want = bytearray(data)
        if bits == 20:
            want[0::3] = bytes(b & 0xF0 for b in data[0::3])
        fmt = "s16le" if bits == 16 else "s24le"
        if (rate, channels, bits) in self.AUTHORED:
            got = self.author_and_decode("OUT.mpg", fmt)
        else:
            self.run_ok("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "OUT.mpg", "-map", "0:a", "-f", fmt,
                        "-c:a", "pcm_" + fmt, "dec.raw")
            got = self.read("dec.raw")
        self.assertEqual(got, bytes(want))
        for name in ("OUT.mpg", "a.lpcm"):
            os.remove(self.path(name))
        self.assertIn((rate, channels, bits), self.DVD_LINES)

    def test_every_printed_line_runs(self):
        need("ffmpeg", "ffprobe", "mplex", "dvdauthor")
        self.video("VIDEO.m2v")
        for rate in (48000, 96000, 192000):
            for ch in range(1, 9):
                for bits in (16, 20, 24):
                    with self.subTest(form="dvd", rate=rate, channels=ch, bits=bits):
                        self.dvd_route(rate, ch, bits)
                    with self.subTest(form="bdav", rate=rate, channels=ch, bits=bits):
                        # A plain 7-channel input is 6.1, which BDAV refuses.
                        seven = ["--layout", "7.0"] if ch == 7 else []
                        self.assertEqual(self.encode_raw(rate, ch, bits, "--format", "bdav", *seven)[1],
                                         [self.BDAV_WORD])
                    with self.subTest(form="wav", rate=rate, channels=ch, bits=bits):
                        self.assertEqual(self.encode_raw(rate, ch, bits, out="a.wav")[1], [])

    def test_header_output_and_quiet_runs(self):
        # mplex takes the parameter header for samples (the channels come out
        # rotated) and ffmpeg's s16be does too: a header run says so instead
        # of printing a line; -q prints neither.
        cases = [
            ([], "to multiplex with MPEG-2 video: mplex -f 8 -L 48000:2:16 -o OUT.mpg VIDEO.m2v a.lpcm"),
            (["--header"], self.HEADER_WORD),
            (["-q"], None), (["-q", "--header"], None),
            (["--format", "bdav", "--header"], None),
        ]
        for options, word in cases:
            with self.subTest(options=options):
                write_bytes(self.path("in.raw"), pcm(4800, 2))
                r = self.encode("--raw", "--rate", "48000", "--channels", "2", *options, "in.raw", "a.lpcm",
                                cwd=self.dir)
                printed = self.after_summary(r.stderr) if "-q" not in options else r.stderr.decode().splitlines()
                self.assertEqual(printed, [word] if word else [])

    # DVD LPCM states only the channel count, and ffmpeg's pcm_dvd decoder
    # gives each count one layout. The tool warns (W004, with -q too, and in
    # the report) where the input's layout is another, naming the decoder's.

    # Per count, the first of these that the decoder does not take is the
    # layout that must be warned of.
    OTHER_LAYOUTS = {
        1: [(0x1, "FL"), (0x4, "mono")], 2: [(0x5, "FL+FC"), (0x3, "stereo")],
        3: [(0x7, "3.0"), (0xB, "2.1")], 4: [(0x33, "quad"), (0x107, "4.0")],
        5: [(0x607, "5.0(side)"), (0x37, "5.0")], 6: [(0x60F, "5.1(side)"), (0x3F, "5.1")],
        7: [(0x13F, "6.1(back)"), (0x70F, "6.1")], 8: [(0xFF, "7.1(wide)"), (0x63F, "7.1")],
    }

    def ffmpeg_masks(self):
        """ffmpeg's layout names and their WAVE_FORMAT_EXTENSIBLE masks (its first 18 channels are the
        mask's bits, in order), from ffmpeg -layouts."""
        r = subprocess.run(["ffmpeg", "-hide_banner", "-layouts"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        channels, layouts = r.stdout.split("Standard channel layouts:")
        bit = {line.split()[0]: 1 << i for i, line in enumerate(channels.splitlines()[2:]) if line.strip()}
        return {line.split()[0]: sum(bit[c] for c in line.split()[1].split("+"))
                for line in layouts.splitlines()[2:] if line.strip()}

    def decoded_layout(self, channels):
        """The layout ffmpeg's pcm_dvd decoder gives the tool's DVD LPCM of that count, muxed by the
        printed line, as ffprobe names it."""
        _, printed = self.encode_raw(48000, channels, 16)
        self.run_ok(*self.mux_command(printed[0]))
        layout = self.probe("OUT.mpg")[4]
        os.remove(self.path("OUT.mpg"))
        return layout

    def test_dvd_warns_where_decoders_take_another_layout(self):
        need("ffmpeg", "ffprobe", "mplex")
        self.video("VIDEO.m2v")
        masks = self.ffmpeg_masks()
        for ch in range(1, 9):
            with self.subTest(channels=ch):
                layout = self.decoded_layout(ch)
                mask = masks[layout]
                data = pcm(480, ch)
                other, name = next((m, n) for m, n in self.OTHER_LAYOUTS[ch] if m != mask)
                for stated, warned in ((mask, False), (other, True)):
                    write_bytes(self.path("in.wav"), wav_bytes(data, 48000, ch, 16, mask=stated))
                    r = self.encode("-q", "--json", "r.json", "in.wav", "b.lpcm", cwd=self.dir)
                    with open(self.path("r.json")) as f:
                        codes = [m["code"] for m in json.load(f)["messages"]]
                    if not warned:
                        self.assertEqual((r.stderr, codes), (b"", []))
                        continue
                    count = "1 channel" if ch == 1 else f"{ch} channels"
                    self.assertEqual(r.stderr.decode(), "brevak-pcm: in.wav: warning: W004:DVD LPCM states no layout: "
                                     "decoders (ffmpeg's pcm_dvd and the players built on it) take "
                                     f"{count} as {layout}, not as this {name}\n")
                    self.assertEqual(codes, ["W004"])


if __name__ == "__main__":
    clitest.main()
