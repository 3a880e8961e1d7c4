#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Channel layouts: from the file or --layout, mapped to the target's
channel order, or refused.

Run by CTest: test_layouts.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import math
import os
import struct
import subprocess

import clitest
from requires import need, skip_or_fail
from clitest import SndFile, ToolCase, bdav_order, samples16, wav_bytes, write_bytes


def channel_marks(frames, channels, bits=16):
    """Each channel holds its own constant, so the order is visible in the output."""
    per = b"".join(((c + 1) * 1000).to_bytes(bits // 8, "little", signed=True)
                   if bits == 16 else (((c + 1) * 1000) << 8).to_bytes(3, "little", signed=True)
                   for c in range(channels))
    return per * frames


def reorder(data, channels, order, width=2):
    """Frames of `data` with their channels picked by `order` (-1: silence)."""
    frame = channels * width
    out = bytearray()
    for i in range(0, len(data), frame):
        for c in order:
            out += b"\0" * width if c < 0 else data[i + c * width:i + (c + 1) * width]
    return bytes(out)


class LayoutTest(ToolCase):
    """The layout comes from the file (or --layout) and is mapped to the target, or refused."""

    FRAMES = 480

    # name, how the input states its layout, extra options, format,
    # the target's channels from the input's (or the text of the refusal)
    CASES = [
        ("5.1(back) mask to BDAV", {"mask": 0x3F}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("5.1(side) mask to BDAV", {"mask": 0x60F}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("5.1(side) mask to DVD", {"mask": 0x60F}, [], "dvd", [0, 1, 2, 3, 4, 5]),
        ("plain 6-channel WAV to BDAV", {}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("raw 6 channels to BDAV", {"raw": True}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("raw with --layout 5.1(side) to BDAV", {"raw": True}, ["--layout", "5.1(side)"], "bdav",
         [0, 1, 2, 4, 5, 3]),
        ("6-channel FLAC to BDAV", {"flac": True}, [], "bdav", [0, 1, 2, 4, 5, 3]),
        ("mono mask to BDAV", {"mask": 0x4, "channels": 1}, [], "bdav", [0, -1]),
        ("stereo mask to DVD", {"mask": 0x3, "channels": 2}, [], "dvd", [0, 1]),
        ("6.0 with --keep-channels to BDAV", {"mask": 0x707}, ["--keep-channels"], "bdav",
         [0, 1, 2, 3, 4, 5]),
        # DVD takes every layout of 1 to 8 channels in mask order (these
        # were refused while DVD took 1, 2 and 6 channels only).
        ("6.0 mask to DVD", {"mask": 0x707}, [], "dvd", [0, 1, 2, 3, 4, 5]),
        ("front centre and LFE as two channels to DVD", {"mask": 0xC, "channels": 2}, [], "dvd", [0, 1]),
        ("7.1 mask to DVD", {"mask": 0x63F, "channels": 8}, [], "dvd", [0, 1, 2, 3, 4, 5, 6, 7]),
        ("plain 3-channel WAV to DVD", {"channels": 3}, [], "dvd", [0, 1, 2]),
        ("plain 7-channel WAV to DVD", {"channels": 7}, [], "dvd", [0, 1, 2, 3, 4, 5, 6]),
        ("raw 5 channels to DVD", {"raw": True, "channels": 5}, [], "dvd", [0, 1, 2, 3, 4]),
        # BDAV: the Blu-ray slots, padded for odd counts.
        ("plain 8-channel WAV to BDAV", {"channels": 8}, [], "bdav", [0, 1, 2, 6, 4, 5, 7, 3]),
        ("raw with --layout 7.0 to BDAV", {"raw": True, "channels": 7}, ["--layout", "7.0"], "bdav",
         [0, 1, 2, 5, 3, 4, 6, -1]),
        ("plain 3-channel WAV to BDAV", {"channels": 3}, [], "bdav", [0, 1, 2, -1]),
        # Fault: a 6.0 input went out as 5.1 with its back centre in the LFE slot.
        ("6.0 mask to BDAV", {"mask": 0x707}, [], "bdav", "its layout 6.0 cannot be carried"),
        ("raw with --layout 6.0 to BDAV", {"raw": True}, ["--layout", "6.0"], "bdav", "6.0"),
        ("2.1 mask to BDAV", {"mask": 0xB, "channels": 3}, [], "bdav",
         "BDAV takes mono, stereo, 3.0, 3.0(back), 4.0, quad, quad(side), 5.0, 5.0(side), 5.1, "
         "5.1(side), 7.0, 7.1"),
        ("plain 7-channel WAV (6.1) to BDAV", {"channels": 7}, [], "bdav", "its layout 6.1 cannot"),
        ("--layout of another count", {"raw": True, "channels": 2}, ["--layout", "5.1"], "dvd",
         "--layout 5.1 has 6 channels"),
    ]

    def make(self, how):
        channels = how.get("channels", 6)
        data = channel_marks(self.FRAMES, channels)
        if how.get("raw"):
            write_bytes(self.path("in.raw"), data)
            return ["--raw", "--rate", "48000", "--channels", str(channels), self.path("in.raw")], data
        write_bytes(self.path("in.wav"), wav_bytes(data, 48000, channels, 16, mask=how.get("mask")))
        if how.get("flac"):
            need("sox")
            subprocess.run(["sox", self.path("in.wav"), self.path("in.flac")], check=True)
            return [self.path("in.flac")], data
        return [self.path("in.wav")], data

    def test_each_layout_maps_or_is_refused(self):
        for name, how, extra, fmt, want in self.CASES:
            with self.subTest(case=name):
                inp, data = self.make(how)
                out = self.path("out." + fmt)
                if os.path.exists(out):
                    os.remove(out)
                r = self.run_tool("encode", "--format", fmt, *extra, *inp, out)
                err = r.stderr.decode()
                if isinstance(want, str):
                    self.assertEqual(r.returncode, 1, err)
                    self.assertIn(want, err)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(r.returncode, 0, err)
                channels = how.get("channels", 6)
                mapped = reorder(data, channels, want)
                ref, _ = self.reference(fmt, 48000, clitest.MODE[len(want)], self.FRAMES, mapped)
                # LPCM leaves out its parameter header by default.
                self.assertEqual(self.read("out." + fmt), ref if fmt == "wav" else ref[4:])

    def test_summary_names_the_layout(self):
        for mask, name in [(0x60F, "5.1(side)"), (0x3F, "5.1"), (None, "5.1")]:
            with self.subTest(layout=name):
                write_bytes(self.path("in.wav"), wav_bytes(channel_marks(480, 6), 48000, 6, 16,
                                                           mask=mask))
                r = self.encode("--format", "bdav", self.path("in.wav"), self.path("out.bdav"))
                self.assertIn(f"6 channels ({name})", r.stderr.decode())

    def test_vorbis_streams_keep_their_channels_meaning(self):
        # Vorbis stores six channels as L C R Ls Rs LFE; libsndfile hands them
        # over in that order. Fault: centre and right swapped, LFE as Ls.
        need("ffmpeg")
        frames, rate = 24000, 48000
        freqs = [300, 500, 700, 60, 900, 1100]  # L R C LFE Ls Rs, each its own tone
        values = [round(8000 * math.sin(2 * math.pi * f * i / rate)) for i in range(frames)
                  for f in freqs]
        write_bytes(self.path("in.wav"), wav_bytes(struct.pack(f"<{len(values)}h", *values), rate,
                                                   6, 16, mask=0x3F))
        # ffmpeg puts WAV order into Vorbis order, as any Vorbis encoder must.
        r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.path("in.wav"), "-c:a",
                            "libvorbis", self.path("in.ogg")], capture_output=True)
        if r.returncode != 0:
            skip_or_fail("ffmpeg cannot write Vorbis: " + r.stderr.decode())
        self.encode("--format", "wav", "--convert", "-q", self.path("in.ogg"), self.path("out.wav"))
        out = samples16(SndFile.read(self.path("out.wav"))[2])

        def strength(channel, f):
            xs = out[channel + 6 * 4000:6 * 20000:6]
            w = 2 * math.pi * f / rate
            return math.hypot(sum(x * math.sin(w * i) for i, x in enumerate(xs)),
                              sum(x * math.cos(w * i) for i, x in enumerate(xs)))

        tones = [max(freqs, key=lambda f, c=c: strength(c, f)) for c in range(6)]
        self.assertEqual(tones, freqs)

    def test_mapping_and_conversion_together(self):
        # A 24-bit 5.1(side) file to 16-bit BDAV: converted, then reordered.
        data24 = channel_marks(480, 6, bits=24)
        write_bytes(self.path("in.wav"), wav_bytes(data24, 48000, 6, 24, mask=0x60F))
        self.encode("--format", "bdav", "--convert", "--no-dither", "-q", self.path("in.wav"),
                    self.path("out.bdav"))
        ref, _ = self.reference("bdav", 48000, 5, 480, bdav_order(channel_marks(480, 6)))
        self.assertEqual(self.read("out.bdav"), ref[4:])


if __name__ == "__main__":
    clitest.main()
