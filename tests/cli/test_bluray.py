#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The HDMV LPCM stream (--format hdmv): the module's BDAV frames, each after
its 4-byte header, which Blu-ray muxers read as a .pcm stream. ffmpeg's
pcm_bluray encoder writes the same header in each packet, so its packets
are the oracle of the header (whole at 16 bits; at 24 bits its packets are
7.5 ms long, so there only the layout, rate and depth bytes).

Run by CTest: test_bluray.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import importlib
import json
import os
import shlex
import subprocess

import clitest
from clitest import ToolCase, pcm, write_bytes
from requires import need, skip_or_fail
from test_report import SCHEMA


def need_module(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        skip_or_fail(f"python3-{name} is not installed (scripts/install-deps.sh)")

# The ten layouts Blu-ray carries, their channel counts, and the name ffmpeg
# gives the header's code (side and back variants share one code).
LAYOUTS = [
    ("mono", 1, "mono"), ("stereo", 2, "stereo"), ("3.0", 3, "3.0"), ("3.0(back)", 3, "3.0(back)"),
    ("4.0", 4, "4.0"), ("quad", 4, "quad(side)"), ("quad(side)", 4, "quad(side)"),
    ("5.0", 5, "5.0(side)"), ("5.0(side)", 5, "5.0(side)"), ("5.1", 6, "5.1(side)"),
    ("5.1(side)", 6, "5.1(side)"), ("7.0", 7, "7.0"), ("7.1", 8, "7.1"),
]


def payload_bytes(rate, channels, bits):
    stored = channels + (channels & 1)  # an odd layout's pad channel is stored
    return rate // 200 * stored * (2 if bits == 16 else 3)


def payloads(stream):
    """The samples of an HDMV stream, each frame's header taken off."""
    out, at = [], 0
    while at + 4 <= len(stream):
        size = int.from_bytes(stream[at:at + 2], "big")
        out.append(stream[at + 4:at + 4 + size])
        at += 4 + size
    return b"".join(out)


class HdmvTest(ToolCase):
    def wav(self, layout, channels, rate, bits):
        path = self.path("in.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"anoisesrc=r={rate}:a=0.3:seed=7",
                        "-t", "0.02", "-ac", str(channels), "-channel_layout", layout,
                        "-c:a", f"pcm_s{bits}le", "-y", path], check=True)
        return path

    def ffmpeg_packets(self, path):
        """The payloads of ffmpeg's pcm_bluray packets of `path`, end to end."""
        ts, data = self.path("ff.m2ts"), self.path("ff.bin")
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-c:a", "pcm_bluray", "-mpegts_m2ts_mode", "1",
                        "-f", "mpegts", "-y", ts], check=True)
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=channel_layout", "-of", "csv=p=0", ts], capture_output=True, text=True,
                               check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-i", ts, "-map", "0:a", "-c", "copy", "-f", "data", "-y", data],
                       check=True)
        with open(data, "rb") as f:
            return f.read(), probe.stdout.split()[0]

    def test_each_frame_carries_the_header_ffmpeg_writes(self):
        need("ffmpeg", "ffprobe")
        for layout, channels, named in LAYOUTS:
            for rate in (48000, 96000, 192000):
                for bits in (16, 24):
                    with self.subTest(layout=layout, rate=rate, bits=bits):
                        src = self.wav(layout, channels, rate, bits)
                        out = self.path("out.pcm")
                        self.encode("-q", "--format", "hdmv", "--bits", str(bits), src, out)
                        ours = self.read("out.pcm")
                        theirs, decoded_as = self.ffmpeg_packets(src)
                        self.assertEqual(decoded_as, named)
                        size = payload_bytes(rate, channels, bits)
                        frames = len(ours) // (4 + size)
                        self.assertEqual(len(ours), frames * (4 + size))
                        headers = {ours[k * (4 + size):k * (4 + size) + 4] for k in range(frames)}
                        self.assertEqual(len(headers), 1, "every frame has the same header")
                        header = headers.pop()
                        self.assertEqual(int.from_bytes(header[:2], "big"), size)
                        self.assertEqual(header[2:], theirs[2:4])
                        # ffmpeg's packets hold 5 ms at 48 kHz 16-bit only.
                        if bits == 16 and rate == 48000:
                            self.assertEqual(ours, theirs[:len(ours)])
                        # The samples, without the headers (ffmpeg 5.1 corrupts 24-bit 7.0 and 7.1).
                        if bits == 16 or channels < 7:
                            self.assertEqual(payloads(ours), payloads(theirs)[:frames * size])

    def test_the_frames_are_the_bdav_frames_and_the_index_counts_the_headers(self):
        data = pcm(4800, 6)
        write_bytes(self.path("in.raw"), data)
        raw = ["--raw", "--rate", "48000", "--channels", "6"]
        self.encode("-q", *raw, "--format", "bdav", self.path("in.raw"), self.path("bd.lpcm"))
        self.encode("-q", *raw, "--format", "hdmv", "--units", self.path("u.csv"), "--json", self.path("r.json"),
                    self.path("in.raw"), self.path("hd.pcm"))
        with open(self.path("r.json")) as f:
            report = json.load(f)
        self.assertEqual(report["output"]["form"], "HDMV LPCM")
        jsonschema = need_module("jsonschema")
        with open(SCHEMA) as f:
            jsonschema.validate(report, json.load(f))
        bd, hd = self.read("bd.lpcm"), self.read("hd.pcm")
        size = payload_bytes(48000, 6, 16)
        self.assertEqual(len(hd), len(bd) + 4 * (len(bd) // size))
        self.assertEqual(b"".join(hd[k + 4:k + 4 + size] for k in range(0, len(hd), 4 + size)), bd)
        rows = self.units("u.csv")
        self.assertEqual([(r[0], r[1]) for r in rows], [(k * (4 + size), 4 + size) for k in range(len(rows))])

    def test_what_the_frame_headers_cannot_say_is_refused(self):
        write_bytes(self.path("in.raw"), pcm(480, 2))
        raw = ["--raw", "--rate", "48000", "--channels", "2", self.path("in.raw")]
        for args, status in ((["--header"], 2), (["--mute"], 2), (["--layout", "2.1", "--channels", "3"], 1)):
            with self.subTest(args=args):
                cmd = ["encode", "--format", "hdmv", *args, *raw, self.path("o.pcm")]
                if "--layout" in args:
                    write_bytes(self.path("in.raw"), pcm(480, 3))
                    cmd = ["encode", "--format", "hdmv", "--raw", "--rate", "48000", "--channels", "3",
                           "--layout", "2.1", self.path("in.raw"), self.path("o.pcm")]
                r = self.run_tool(*cmd)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertFalse(os.path.exists(self.path("o.pcm")))


class M2tsTest(ToolCase):
    def decoded(self, path, bits):
        return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", f"s{bits}le", "-"],
                              capture_output=True, check=True).stdout

    def test_every_layout_decodes_to_the_input_from_192_byte_packets(self):
        need("ffmpeg", "ffprobe")
        for layout, channels, named in LAYOUTS:
            for rate in (48000, 96000, 192000):
                for bits in (16, 24):
                    with self.subTest(layout=layout, rate=rate, bits=bits):
                        src = HdmvTest.wav(self, layout, channels, rate, bits)
                        self.encode("-q", "--bits", str(bits), src, self.path("o.m2ts"))
                        ts = self.read("o.m2ts")
                        self.assertEqual(len(ts) % 192, 0)
                        self.assertTrue(all(ts[k + 4] == 0x47 for k in range(0, len(ts), 192)))
                        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                                                "-show_entries", "stream=codec_name,sample_fmt,sample_rate,"
                                                "channel_layout,bits_per_raw_sample", "-of", "csv=p=0",
                                                self.path("o.m2ts")],
                                               capture_output=True, text=True, check=True).stdout.split()[0]
                        # ffmpeg states no raw bits for 16-bit Blu-ray LPCM: its sample format says it.
                        depth = "s16,{},{},N/A" if bits == 16 else "s32,{},{},24"
                        self.assertEqual(probe, "pcm_bluray," + depth.format(rate, named))
                        want = subprocess.run(["ffmpeg", "-v", "error", "-i", src, "-f", f"s{bits}le", "-"],
                                              capture_output=True, check=True).stdout
                        self.assertEqual(self.decoded(self.path("o.m2ts"), bits), want)

    def test_the_printed_line_puts_the_track_beside_a_video_unchanged(self):
        need("ffmpeg")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1",
                        "-c:v", "mpeg2video", "-f", "mpeg2video", "-y", self.path("video.m2v")], check=True)
        src = HdmvTest.wav(self, "5.1", 6, 48000, 24)
        r = self.encode("--bits", "24", src, "film.m2ts", cwd=self.dir)
        line = next(x for x in r.stderr.decode().splitlines() if "ffmpeg -fflags +genpts" in x)
        command = line.split(": ", 2)[2].split(" (raw H.264")[0]
        words = [{"VIDEO.m2v": "video.m2v", "MOVIE.m2ts": "movie.m2ts"}.get(w, w) for w in shlex.split(command)]
        self.assertEqual(words[0], "ffmpeg")
        subprocess.run(words[:1] + ["-v", "error"] + words[1:], cwd=self.dir, check=True)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                self.path("movie.m2ts")], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted({w.strip(",") for w in probe}), ["mpeg2video", "pcm_bluray"])
        want = subprocess.run(["ffmpeg", "-v", "error", "-i", src, "-f", "s24le", "-"], capture_output=True,
                              check=True).stdout
        self.assertEqual(self.decoded(self.path("movie.m2ts"), 24), want)


# The header's channel assignment of each layout (side and back variants
# share one), its sampling frequency and depth codes.
ASSIGNMENT = {"mono": 1, "stereo": 3, "3.0": 4, "3.0(back)": 5, "4.0": 6, "quad": 7, "quad(side)": 7,
              "5.0": 8, "5.0(side)": 8, "5.1": 9, "5.1(side)": 9, "7.0": 10, "7.1": 11}
FREQUENCY = {48000: 1, 96000: 4, 192000: 5}
DEPTH = {16: 1, 20: 2, 24: 3}


def frames_of(stream):
    """An HDMV stream's frames as (header fields, samples), read field by field."""
    out, at = [], 0
    while at < len(stream):
        head = stream[at:at + 4]
        size = int.from_bytes(head[:2], "big")
        fields = {"assignment": head[2] >> 4, "frequency": head[2] & 15, "depth": head[3] >> 6,
                  "rest": head[3] & 63}
        out.append((fields, stream[at + 4:at + 4 + size]))
        at += 4 + size
    return out


def m2ts_payload(ts):
    """The payloads of an M2TS's audio PES packets, end to end: its 192-byte
    packets read as a transport stream, the audio PID found through the PAT
    and the PMT (stream type 0x80, Blu-ray LPCM)."""
    packets = [ts[k + 4:k + 192] for k in range(0, len(ts), 192)]

    def payload(p):
        at = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        return p[at:] if p[3] & 0x10 else b""

    def pid(p):
        return (p[1] & 0x1F) << 8 | p[2]

    def section(of_pid):
        p = next(p for p in packets if pid(p) == of_pid and p[1] & 0x40)
        body = payload(p)
        body = body[1 + body[0]:]  # the pointer field
        return body[:3 + ((body[1] & 0x0F) << 8 | body[2])]

    pat = section(0)
    pmt_pid = next((pat[k + 2] & 0x1F) << 8 | pat[k + 3] for k in range(8, len(pat) - 4, 4)
                   if pat[k] << 8 | pat[k + 1])
    pmt = section(pmt_pid)
    at = 12 + ((pmt[10] & 0x0F) << 8 | pmt[11])
    audio = None
    while at < len(pmt) - 4:
        if pmt[at] == 0x80:
            audio = (pmt[at + 1] & 0x1F) << 8 | pmt[at + 2]
        at += 5 + ((pmt[at + 3] & 0x0F) << 8 | pmt[at + 4])
    pes = bytearray()
    out = bytearray()
    for p in packets:
        if pid(p) != audio:
            continue
        if p[1] & 0x40 and pes:
            out += pes[9 + pes[8]:]
            pes = bytearray()
        pes += payload(p)
    if pes:
        out += pes[9 + pes[8]:]
    return bytes(out)


class Hdmv20Test(ToolCase):
    """ffmpeg reads no 20-bit Blu-ray LPCM: the tests' own parsers of the
    stream and of the M2TS are the oracle."""

    def test_20_bit_frames_come_back_with_every_header_field(self):
        for layout, channels, _ in LAYOUTS:
            for rate in (48000, 96000, 192000):
                with self.subTest(layout=layout, rate=rate):
                    # 20 valid bits in 24-bit containers, 7 ms: one frame and part of another.
                    frames = rate * 7 // 1000
                    data = bytearray(os.urandom(frames * channels * 3))
                    data[0::3] = bytes(b & 0xF0 for b in data[0::3])
                    write_bytes(self.path("in.wav"), clitest.wav_bytes(
                        bytes(data), rate, channels, 24, mask=clitest.LAYOUT_MASK[layout], valid_bits=20))
                    self.encode("-q", "--bits", "20", "--format", "hdmv", self.path("in.wav"),
                                self.path("o.pcm"))
                    self.encode("-q", "--bits", "20", self.path("in.wav"), self.path("o.m2ts"))
                    stream = self.read("o.pcm")
                    self.assertEqual(m2ts_payload(self.read("o.m2ts")), stream)
                    size = payload_bytes(rate, channels, 20)
                    want_fields = {"assignment": ASSIGNMENT[layout], "frequency": FREQUENCY[rate],
                                   "depth": DEPTH[20], "rest": 0}
                    got = frames_of(stream)
                    self.assertEqual(len(got), 2)  # the last frame padded with silence
                    for fields, samples in got:
                        self.assertEqual(fields, want_fields)
                        self.assertEqual(len(samples), size)
                    big_endian = b"".join(data[i:i + 3][::-1] for i in range(0, len(data), 3))
                    samples = b"".join(s for _, s in got)
                    want = clitest.bdav_order(big_endian, width=3, layout=layout)
                    self.assertEqual(samples[:len(want)], want)
                    self.assertEqual(samples[len(want):], bytes(len(samples) - len(want)))


class BlurayWarningTest(ToolCase):
    def test_streams_the_muxers_refuse_are_named_and_strict_refuses_them(self):
        write_bytes(self.path("in.raw"), pcm(1920, 8))
        raw = ["--raw", "--rate", "192000", "--channels", "8", self.path("in.raw")]
        for fmt in ("hdmv", "bdav"):
            with self.subTest(fmt=fmt):
                r = self.encode("-q", "--format", fmt, *raw, self.path("o.pcm"))
                self.assertIn(b"warning: W006:192000 Hz with 8 channels is a stream common Blu-ray muxers do not "
                              b"take", r.stderr)
                r = self.run_tool("encode", "-q", "--strict", "--format", fmt, *raw, self.path("s.pcm"))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertFalse(os.path.exists(self.path("s.pcm")))
        r = self.encode("-q", "--format", "hdmv", "--raw", "--rate", "96000", "--channels", "8",
                        self.path("in.raw"), self.path("o.pcm"))
        self.assertNotIn(b"W006", r.stderr)

    def test_wav_a_blu_ray_muxer_refuses_is_named(self):
        w005 = (b"common Blu-ray muxers read plain RIFF WAV or Wave64 of a stated length only (one writes an "
                b"empty M2TS and reports success); write .w64 or --format hdmv for them")
        # Past 4 GiB: RF64; the warning comes before the header.
        _, err = self.big_wav_head()
        self.assertIn(b"warning: W005:the output is RF64: " + w005, err)
        # A pipe of unknown length: the header says "unknown".
        wav = clitest.wav_bytes(pcm(4800, 6), 48000, 6, 16, mask=0x3F, announced=0xFFFFFFFF, riff=0xFFFFFFFF)
        r = self.run_tool("encode", "-q", "--format", "wav", "-", "-", stdin=wav)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"warning: W005:the header states no length: " + w005, r.stderr)
        # A file below 4 GiB with its length known: nothing to say.
        write_bytes(self.path("s.wav"), clitest.wav_bytes(pcm(4800, 6), 48000, 6, 16, mask=0x3F))
        r = self.encode("-q", self.path("s.wav"), self.path("o.wav"))
        self.assertNotIn(b"W005", r.stderr)

    def test_after_hdmv_the_meta_file_line_after_bdav_the_hdmv_form(self):
        write_bytes(self.path("in.raw"), pcm(4800, 2))
        raw = ["--raw", "--rate", "48000", "--channels", "2", self.path("in.raw")]
        r = self.encode("--format", "hdmv", *raw, self.path("film.pcm"))
        self.assertIn(f'for a Blu-ray muxer\'s meta file, beside the video\'s line: A_LPCM, "{self.path("film.pcm")}"'
                      .encode(), r.stderr)
        r = self.encode("--format", "bdav", *raw, self.path("film.lpcm"))
        self.assertIn(b"takes --format hdmv output", r.stderr)


if __name__ == "__main__":
    clitest.main()
