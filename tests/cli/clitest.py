# SPDX-License-Identifier: MIT
"""Shared pieces of the brevak-pcm end-to-end tests: input generators, an
independent WAV reader, and a test case that runs the tool and the
reference host (a host linked straight against the module).

A test file calls main() with its own argv; CTest passes
--tool PATH --module PATH --reference PATH [--shim PATH] GROUP.
"""
import argparse
import ctypes
import ctypes.util
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from requires import need_file, skip_or_fail  # noqa: E402,F401

TOOL = MODULE = REFERENCE = SHIM = None

OUTPUT_TYPE = {"dvd": 0, "bdav": 1, "wav": 2, "wavx": 3, "w64": 4}
HEADER_BYTES = {"dvd": 4, "bdav": 4, "wav": 44, "wavx": 104, "w64": 128}


def wav_form(fmt, channels, bits=16):
    """The module's form --format wav becomes: plain WAV for mono and stereo
    16-bit in the default layout, else the extensible WAV."""
    return "wavx" if fmt == "wav" and (channels > 2 or bits != 16) else fmt
MODE = {n: n - 1 for n in range(1, 9)}  # channels: the module's channel mode
FRAME_SAMPLES = {("dvd", 48000): 80, ("dvd", 96000): 160, ("dvd", 192000): 160,
                 ("bdav", 48000): 240, ("bdav", 96000): 480, ("bdav", 192000): 960}
DVD_HEADER = bytes([0x43, 0x50, 0x04, 0x80])


def pcm(frames, channels, seed=1):
    """Random 16-bit samples, the same for the same arguments."""
    return random.Random(seed * 1000 + channels).randbytes(frames * channels * 2)


def write_wav(path, data, rate, channels, width=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


KSDATAFORMAT_TAIL = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                           0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def wav_bytes(data, rate, channels, bits, tag=1, mask=None, announced=None, extra_chunks=b"",
              trailer=b"", riff=None, valid_bits=None):
    """A WAV with any format tag, an optional WAVE_FORMAT_EXTENSIBLE mask and
    any announced data size (the wave module writes only plain PCM); the
    RIFF size is the true one unless `riff` is given; `extra_chunks` come
    before the format chunk."""
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if mask is not None else tag, channels, rate,
                      rate * align, align, bits)
    if mask is not None:
        fmt += struct.pack("<HHI", 22, valid_bits or bits, mask) + struct.pack("<H", tag) + KSDATAFORMAT_TAIL
    size = len(data) if announced is None else announced
    body = (b"WAVE" + extra_chunks + b"fmt " + struct.pack("<I", len(fmt)) + fmt +
            b"data" + struct.pack("<I", size) + data + trailer)
    return b"RIFF" + struct.pack("<I", len(body) if riff is None else riff) + body


_m2ts = None


def m2ts_written(case):
    """Whether this brevak-pcm writes M2TS (a build with FFmpeg's libraries)."""
    global _m2ts
    if _m2ts is None:
        write_bytes(case.path("m2ts-probe.raw"), pcm(480, 2))
        r = case.run_tool("encode", "-q", "--raw", "--rate", "48000", "--channels", "2",
                          case.path("m2ts-probe.raw"), case.path("m2ts-probe.m2ts"))
        _m2ts = r.returncode == 0
        for name in ("m2ts-probe.raw", "m2ts-probe.m2ts"):
            if os.path.exists(case.path(name)):
                os.remove(case.path(name))
    return _m2ts


def swap_pairs(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


# Where each Blu-ray slot's samples come from in a WAV of that layout (its
# channels in mask order), -1 for the silent pad: the slots Blu-ray players
# read, as ffmpeg's pcm_bluray writes them.
BDAV_SLOTS = {
    "mono": [0, -1], "stereo": [0, 1], "3.0": [0, 1, 2, -1], "3.0(back)": [0, 1, 2, -1],
    "4.0": [0, 1, 2, 3], "quad": [0, 1, 2, 3], "quad(side)": [0, 1, 2, 3],
    "5.0": [0, 1, 2, 3, 4, -1], "5.0(side)": [0, 1, 2, 3, 4, -1],
    "5.1": [0, 1, 2, 4, 5, 3], "5.1(side)": [0, 1, 2, 4, 5, 3],
    "7.0": [0, 1, 2, 5, 3, 4, 6, -1], "7.1": [0, 1, 2, 6, 4, 5, 7, 3],
}
# The WAVE_FORMAT_EXTENSIBLE masks of those layouts.
LAYOUT_MASK = {
    "mono": 0x4, "stereo": 0x3, "3.0": 0x7, "3.0(back)": 0x103, "4.0": 0x107, "quad": 0x33,
    "quad(side)": 0x603, "5.0": 0x37, "5.0(side)": 0x607, "5.1": 0x3F, "5.1(side)": 0x60F,
    "7.0": 0x637, "7.1": 0x63F,
}


def bdav_order(data, width=2, layout="5.1"):
    """Samples of a WAV with that layout in its Blu-ray slots (silence for the pad)."""
    slots = BDAV_SLOTS[layout]
    channels = sum(1 for c in slots if c >= 0)
    out = bytearray()
    for i in range(0, len(data), channels * width):
        s = [data[i + width * c:i + width * (c + 1)] for c in range(channels)]
        out += b"".join(s[c] if c >= 0 else bytes(width) for c in slots)
    return bytes(out)


def mono_to_stereo(data):
    return b"".join(data[i:i + 2] + b"\0\0" for i in range(0, len(data), 2))


def samples16(data):
    return struct.unpack(f"<{len(data) // 2}h", data)


class SndFile:
    """libsndfile through ctypes: an independent reader of the tool's WAV."""

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]

    @classmethod
    def read(cls, path):
        info = cls.Info()
        f = cls.lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
        if not f:
            raise AssertionError(f"libsndfile cannot open {path}")
        chunks = []
        buf = (ctypes.c_int16 * (4096 * info.channels))()
        while True:
            n = cls.lib.sf_readf_short(f, buf, 4096)
            if n <= 0:
                break
            chunks.append(struct.pack(f"<{n * info.channels}h", *buf[:n * info.channels]))
        cls.lib.sf_close(f)
        return info.samplerate, info.channels, b"".join(chunks)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="brevak-cli-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool_cmd(self, *args, module=True):
        return [TOOL] + (["--module", MODULE] if module else []) + list(args)

    def run_tool(self, *args, stdin=None, module=True, env=None, timeout=120, **kw):
        return subprocess.run(self.tool_cmd(*args, module=module), input=stdin, capture_output=True,
                              timeout=timeout, env=env, **kw)

    def encode(self, *args, stdin=None, **kw):
        r = self.run_tool("encode", *args, stdin=stdin, **kw)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r

    def check(self, *args):
        """check's exit status and the lines it printed."""
        r = self.run_tool("check", *args)
        return r.returncode, r.stdout.decode().splitlines()

    def shim_env(self, limit=None, short=None, no_tmpfile=False, fsync_dir_eio=False, kill_at_rename=False):
        """The environment for a run with write(2) failing or cut short, or
        on a file system without O_TMPFILE."""
        if not SHIM:
            skip_or_fail("no write shim built")
        env = dict(os.environ, LD_PRELOAD=SHIM, ASAN_OPTIONS="verify_asan_link_order=0")
        if limit is not None:
            env["BREVAK_SHIM_LIMIT"] = str(limit)
        if short is not None:
            env["BREVAK_SHIM_SHORT"] = str(short)
        if no_tmpfile:
            env["BREVAK_SHIM_NO_TMPFILE"] = "1"
        if fsync_dir_eio:
            env["BREVAK_SHIM_FSYNC_DIR_EIO"] = "1"
        if kill_at_rename:
            env["BREVAK_SHIM_KILL_AT_RENAME"] = "1"
        return env

    def big_wav_head(self):
        """The first 104 bytes and the messages of 4294967260 bytes of raw
        stereo (more than plain RIFF can state) encoded as WAV to a pipe: only
        the header is read, which comes first with the length the input
        states; the run is then stopped."""
        big = self.path("big.raw")
        with open(big, "wb") as f:
            f.truncate(4294967260)
        p = subprocess.Popen(self.tool_cmd("encode", "-q", "--raw", "--rate", "48000", "--channels", "2",
                                           "--format", "wav", big, "-"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            head = p.stdout.read(104)
        finally:
            p.kill()
            _, err = p.communicate()
        return head, err

    def reference(self, fmt, rate, mode, count, data, quantization=0):
        src, out, marks = self.path("ref.pcm"), self.path("ref.out"), self.path("ref.marks")
        write_bytes(src, data)
        r = subprocess.run([REFERENCE, str(OUTPUT_TYPE[fmt]), str(rate), str(mode), str(count),
                            src, out, marks, str(quantization)], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(out, "rb") as f, open(marks) as m:
            result = f.read(), [tuple(int(v) for v in line.split(",")) for line in m]
        for p in (src, out, marks):
            os.remove(p)
        return result

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def units(self, name):
        with open(self.path(name)) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "unit,offset,bytes,mark_size,mark_time,start_seconds")
        rows = [line.split(",") for line in lines[1:]]
        for i, row in enumerate(rows):
            self.assertEqual(int(row[0]), i)
        return [(int(r[1]), int(r[2]), int(r[3]), int(r[4]), float(r[5])) for r in rows]

    def leftovers(self):
        """Temporary files the tool left in the test directory."""
        return sorted(n for n in os.listdir(self.dir) if n.startswith(".brevak-"))


def main(argv=None):
    global TOOL, MODULE, REFERENCE, SHIM
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--shim")
    opts, rest = ap.parse_known_args(argv)
    TOOL, MODULE, REFERENCE, SHIM = opts.tool, opts.module, opts.reference, opts.shim
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest)
