#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Inputs readers_fuzzer found the readers mishandling, each with what it
should give: read from a file and from a pipe alike, and as what they
hold. Under the sanitizer build a read past a buffer fails them too.

Run by CTest: test_hostile_inputs.py --tool PATH --module PATH --reference PATH GROUP
"""
import json
import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase, pcm, wav_bytes, write_bytes  # noqa: E402


def chunk(cid, body, big_endian=False):
    return cid + struct.pack(">I" if big_endian else "<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def with_second_format(data, second):
    """A 48 kHz stereo 16-bit WAV with a second `fmt ` chunk after the first."""
    plain = wav_bytes(data, 48000, 2, 16)
    body = plain[12:36] + chunk(b"fmt ", second) + plain[36:]
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def aiff_5_1(chan_first):
    """6-channel 16-bit AIFF with a CHAN chunk naming 5.1 by its CoreAudio tag
    (L R C LFE Ls Rs), ahead of COMM as ffmpeg writes it, or after it."""
    frames = 480
    data = bytes(range(256)) * (frames * 12 // 256) + bytes(frames * 12 % 256)
    comm = chunk(b"COMM", struct.pack(">hIh", 6, frames, 16) + struct.pack(">HQ", 16383 + 15, 48000 << 48), True)
    chan = chunk(b"CHAN", struct.pack(">III", (121 << 16) | 6, 0, 0), True)
    ssnd = chunk(b"SSND", struct.pack(">II", 0, 0) + data, True)
    chunks = (chan + comm if chan_first else comm + chan) + ssnd
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"AIFF" + chunks


class HostileTest(ToolCase):
    """Each input read as a file and as a pipe: the same result both ways,
    and the one its samples call for."""

    def both_ways(self, data, *args):
        """encode --format wav of `data` as a file and as a pipe: each run's
        exit status, message and output."""
        src = self.path("in")
        write_bytes(src, data)
        runs = []
        for source in ("file", "pipe"):
            out = self.path(f"out-{source}.wav")
            if os.path.exists(out):
                os.remove(out)
            r = self.run_tool("encode", "-q", "--format", "wav", *args, src if source == "file" else "-", out,
                              stdin=data if source == "pipe" else None)
            runs.append((r.returncode, r.stderr.decode(), self.read(out) if r.returncode == 0 else None))
        return runs

    def stated_layout(self, data):
        """The layout check reports for `data`, as a file and as a pipe."""
        src = self.path("in")
        write_bytes(src, data)
        layouts = []
        for source in ("file", "pipe"):
            r = self.run_tool("check", "--format", "wav", "--json", "-", src if source == "file" else "-",
                              stdin=data if source == "pipe" else None)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            layouts.append(json.loads(r.stdout)["input"]["layout"])
        return layouts

    def test_a_second_format_chunk_is_passed_over(self):
        # The fast path took the first, then met a second it does not read
        # and handed the input on: from a pipe without the bytes it had read
        # ("Format not recognised"), from a file to libsndfile.
        data = pcm(480, 2)
        write_bytes(self.path("plain.wav"), wav_bytes(data, 48000, 2, 16))
        self.encode("-q", "--format", "wav", self.path("plain.wav"), self.path("want.wav"))
        want = self.read("want.wav")
        adpcm = struct.pack("<HHIIHHHH", 2, 2, 48000, 48000 * 4, 4, 16, 2, 0)
        extensible_float = (struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 48000 * 8, 8, 32, 22, 32, 3) +
                            struct.pack("<H", 3) + clitest.KSDATAFORMAT_TAIL)
        cases = [
            ("a format the fast path does not read", adpcm),
            ("a format chunk too long for any format", bytes(2000)),
            ("a format chunk too short", bytes(6)),
            ("another readable format", extensible_float),
        ]
        for name, second in cases:
            for (status, message, out), source in zip(self.both_ways(with_second_format(data, second)),
                                                      ("file", "pipe")):
                with self.subTest(second=name, source=source):
                    self.assertEqual(status, 0, message)
                    self.assertEqual(out, want)

    def test_a_file_cut_within_its_first_data_bytes_is_cut(self):
        # libsndfile's row read the stated length from the data chunk's
        # header only where 28 bytes of its body were there too: a file cut
        # sooner was read as whole, its few samples and a success.
        def pcm8(held):  # 8-bit PCM, which the fast path leaves to libsndfile
            return wav_bytes(bytes(i % 256 for i in range(held)), 48000, 1, 8, announced=8000)

        def rf64(held):
            data = pcm(held // 4 + 1, 2)[:held]
            fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
            return (b"RF64\xff\xff\xff\xffWAVE" + chunk(b"ds64", struct.pack("<QQQI", 8036, 8000, 2000, 0)) +
                    chunk(b"fmt ", fmt) + b"data\xff\xff\xff\xff" + data)

        for name, make in (("8-bit WAV", pcm8), ("RF64", rf64)):
            for held in (0, 4, 27, 28, 400):
                for (status, message, _), source in zip(self.both_ways(make(held), "--convert"), ("file", "pipe")):
                    with self.subTest(form=name, held=held, source=source):
                        self.assertEqual(status, 1, message)
                        self.assertIn("ends early", message)

    def test_a_layout_chunk_ahead_of_comm_states_its_layout(self):
        # libsndfile sizes its map of an AIFF CHAN chunk by the channels it
        # has seen, none ahead of COMM, and handed out six entries from it:
        # a read past its buffer, heap bytes taken for positions.
        after = self.stated_layout(aiff_5_1(chan_first=False))
        self.assertEqual(after[0], after[1])
        self.assertEqual(self.stated_layout(aiff_5_1(chan_first=True)), after)

    def test_a_stream_that_decodes_to_no_rate_is_refused(self):
        # 32 bytes of MPEG-PS whose AC-3 frame decodes to 0 Hz: handed on,
        # the check asked for --resample, whose ratio then had 0 below it.
        ps = bytes.fromhex("000001ba44000001bb000001c0024c809a0021000001bd8005210007d8610b77")
        for (status, message, _), source in zip(self.both_ways(ps, "--convert"), ("file", "pipe")):
            with self.subTest(source=source):
                self.assertEqual(status, 1, message)
                if "BREVAK_WITH_LIBAV" in message:
                    self.skipTest("this brevak-pcm was built without BREVAK_WITH_LIBAV")
                self.assertIn("decodes to 0 Hz", message)
                self.assertNotIn("--resample", message)

    def test_a_list_chunk_libsndfile_loops_in_is_passed_over(self):
        # libsndfile 1.2.0 never returned from a LIST chunk whose sub-chunk
        # states a size past its end: an 8-bit WAV or an RF64 of 255 bytes
        # held the tool at full CPU, from a file and from a pipe.
        trap = chunk(b"LIST", bytes.fromhex("e0fffffff7ffffff") + b"\xff" * 38)
        fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 48000, 48000, 1, 8))
        data = chunk(b"data", bytes(range(96)))
        ds64 = chunk(b"ds64", struct.pack("<QQQI", 4 + 28 + 8 + len(fmt) + len(trap) + len(data), 96, 0, 0))
        cases = {
            "8-bit WAV": (b"RIFF", fmt + trap + data, 0),
            "RF64": (b"RF64", ds64 + fmt + trap + data, 0),
            "RF64 with no data": (b"RF64", ds64 + trap, 1),
        }
        for name, (magic, body, status) in cases.items():
            riff = struct.pack("<I", 0xFFFFFFFF if magic == b"RF64" else 4 + len(body))
            write_bytes(self.path("in.wav"), magic + riff + b"WAVE" + body)
            for source in ("file", "pipe"):
                with self.subTest(form=name, source=source):
                    src = self.path("in.wav") if source == "file" else "-"
                    stdin = self.read("in.wav") if source == "pipe" else None
                    r = self.run_tool("encode", "-q", "--convert", "--format", "wav", src, self.path("o.wav"),
                                      stdin=stdin, timeout=30)
                    self.assertEqual(r.returncode, status, r.stderr.decode())
                    if status == 0:
                        self.assertEqual(self.read("o.wav")[-192:], b"".join(
                            struct.pack("<h", (b - 128) << 8) for b in range(96)))


if __name__ == "__main__":
    clitest.main()
