#!/usr/bin/env python3
"""End-to-end tests of the brevak-pcm command-line host.

Run by CTest: test_cli.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import argparse
import ctypes
import ctypes.util
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

TOOL = MODULE = REFERENCE = None

OUTPUT_TYPE = {"dvd": 0, "bdav": 1, "wav": 2}
MODE = {1: 0, 2: 1, 6: 5}
FRAME_SAMPLES = {("dvd", 48000): 80, ("dvd", 96000): 160, ("dvd", 192000): 160,
                 ("bdav", 48000): 240, ("bdav", 96000): 480, ("bdav", 192000): 960}


def pcm(frames, channels, seed=1):
    rnd = random.Random(seed * 1000 + channels)
    return bytes(rnd.getrandbits(8) for _ in range(frames * channels * 2))


def write_wav(path, data, rate, channels, width=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def swap_pairs(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


def bdav_order(data):
    """WAV channel order L R C LFE Ls Rs to Blu-ray order L R C Ls Rs LFE."""
    out = bytearray()
    for i in range(0, len(data), 12):
        s = [data[i + 2 * c:i + 2 * c + 2] for c in range(6)]
        out += b"".join(s[c] for c in (0, 1, 2, 4, 5, 3))
    return bytes(out)


def mono_to_stereo(data):
    return b"".join(data[i:i + 2] + b"\0\0" for i in range(0, len(data), 2))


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

    def run_tool(self, *args, stdin=None, module=True):
        cmd = [TOOL] + (["--module", MODULE] if module else []) + list(args)
        return subprocess.run(cmd, input=stdin, capture_output=True, timeout=120)

    def encode(self, *args, stdin=None):
        r = self.run_tool("encode", *args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r

    def reference(self, fmt, rate, mode, count, data):
        src, out, marks = self.path("ref.pcm"), self.path("ref.out"), self.path("ref.marks")
        with open(src, "wb") as f:
            f.write(data)
        r = subprocess.run([REFERENCE, str(OUTPUT_TYPE[fmt]), str(rate), str(mode), str(count),
                            src, out, marks], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(out, "rb") as f, open(marks) as m:
            return f.read(), [tuple(int(v) for v in line.split(",")) for line in m]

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
        return sorted(n for n in os.listdir(self.dir) if ".brevak-" in n)


class EncodeTest(ToolCase):
    # format, rate, input channels, frames (not a whole number of frames,
    # so the padded last frame is exercised), what the tool hands the module
    CASES = [
        ("dvd", 48000, 2, 1000, None),
        ("dvd", 48000, 1, 333, None),
        ("dvd", 96000, 6, 401, None),
        ("dvd", 192000, 2, 170, None),
        ("bdav", 48000, 2, 500, None),
        ("bdav", 96000, 6, 1000, bdav_order),
        ("bdav", 192000, 6, 1931, bdav_order),
        ("bdav", 48000, 1, 250, mono_to_stereo),
        ("wav", 48000, 2, 700, None),
        ("wav", 96000, 6, 300, None),
        ("wav", 48000, 1, 513, None),
    ]

    def test_output_and_units_equal_the_module_driven_directly(self):
        for fmt, rate, ch, frames, mapping in self.CASES:
            with self.subTest(fmt=fmt, rate=rate, channels=ch):
                data = pcm(frames, ch)
                write_wav(self.path("in.wav"), data, rate, ch)
                self.encode("--format", fmt, "--quiet", "--units", self.path("u.csv"),
                            self.path("in.wav"), self.path("out"))
                handed = mapping(data) if mapping else data
                out_ch = 2 if mapping is mono_to_stereo else ch
                want, marks = self.reference(fmt, rate, MODE[out_ch], frames, handed)
                self.assertEqual(self.read("out"), want)
                units = self.units("u.csv")
                self.assertEqual([u[:4] for u in units], marks)
                # Start times follow the sample position, not the marks.
                header = 44 if fmt == "wav" else 4
                for offset, _, _, _, start in units[1:]:
                    self.assertAlmostEqual(start, (offset - header) // (2 * out_ch) / rate, places=6)

    def test_keep_channels_hands_bdav_samples_over_untouched(self):
        for ch in (1, 6):
            with self.subTest(channels=ch):
                data = pcm(480, ch)
                write_wav(self.path("in.wav"), data, 48000, ch)
                self.encode("--format", "bdav", "--keep-channels", "-q", self.path("in.wav"),
                            self.path("out"))
                want, _ = self.reference("bdav", 48000, MODE[ch], 480, data)
                self.assertEqual(self.read("out"), want)

    def test_frames_only_is_the_input_big_endian_padded_to_a_frame(self):
        for fmt, rate, ch, frames in [("dvd", 48000, 2, 1001), ("dvd", 96000, 1, 161),
                                      ("bdav", 48000, 2, 240), ("bdav", 192000, 2, 1000)]:
            with self.subTest(fmt=fmt, rate=rate, channels=ch):
                data = pcm(frames, ch, seed=7)
                raw = self.path("in.raw")
                with open(raw, "wb") as f:
                    f.write(data)
                self.encode("--raw", "--rate", str(rate), "--channels", str(ch), "--format", fmt,
                            "--frames-only", "-q", "--units", self.path("u.csv"), raw,
                            self.path("out"))
                frame = FRAME_SAMPLES[(fmt, rate)] * 2 * ch
                padded = data + b"\0" * (-len(data) % frame)
                self.assertEqual(self.read("out"), swap_pairs(padded))
                units = self.units("u.csv")
                self.assertEqual(len(units), len(padded) // frame)
                ticks = FRAME_SAMPLES[(fmt, rate)] * 562.5
                for k, (offset, size, mark_size, mark_time, start) in enumerate(units):
                    self.assertEqual((offset, size, mark_size, mark_time),
                                     (k * frame, frame, frame, int(k * ticks)))
                    self.assertAlmostEqual(start, k * FRAME_SAMPLES[(fmt, rate)] / rate, places=6)

    def test_pipes_in_and_out(self):
        data = pcm(800, 2, seed=3)
        r = self.encode("--raw", "--rate", "48000", "--channels", "2", "-q", "-", "-", stdin=data)
        want, _ = self.reference("dvd", 48000, 1, 800, data)
        self.assertEqual(r.stdout, want)
        self.assertEqual(r.stderr, b"")

    def test_summary_line(self):
        write_wav(self.path("in.wav"), pcm(4800, 2), 48000, 2)
        r = self.encode(self.path("in.wav"), self.path("out.lpcm"))
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)  # stderr is no terminal: no progress line
        self.assertIn("out.lpcm", lines[0])
        self.assertIn("61 units (1 header + 60 frames)", lines[0])
        self.assertIn("0.100 s", lines[0])

    def test_resampled_run_has_the_new_rate_and_length(self):
        for fmt, target in [("wav", 48000), ("wav", 96000), ("dvd", 48000)]:
            with self.subTest(fmt=fmt, rate=target):
                r = self.run_tool("tone", "--rate", "44100", "--seconds", "0.25",
                                  self.path("cd.wav"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.encode("--format", fmt, "--resample", str(target), "-q",
                            "--units", self.path("u.csv"), self.path("cd.wav"), self.path("out"))
                frames = round(11025 * target / 44100)
                if fmt == "wav":
                    rate, ch, data = SndFile.read(self.path("out"))
                    self.assertEqual((rate, ch, len(data)), (target, 2, frames * 4))
                    # A tone survives the conversion with its level.
                    peak = max(abs(v) for v in struct.unpack(f"<{len(data) // 2}h", data))
                    self.assertGreater(peak, 15000)
                    self.assertLess(peak, 17500)
                else:
                    frame = FRAME_SAMPLES[("dvd", target)]
                    self.assertEqual(len(self.units("u.csv")), 1 + -(-frames // frame))
                    self.assertEqual(self.read("out")[:4], bytes([0x43, 0x50, 0x04, 0x80]))


class WavTest(ToolCase):
    def test_wav_output_reads_back_as_the_input(self):
        for rate, ch, frames in [(48000, 2, 1234), (96000, 1, 100), (192000, 6, 77)]:
            with self.subTest(rate=rate, channels=ch):
                data = pcm(frames, ch, seed=5)
                write_wav(self.path("in.wav"), data, rate, ch)
                self.encode("--format", "wav", "-q", self.path("in.wav"), self.path("out.wav"))
                self.assertEqual(SndFile.read(self.path("out.wav")), (rate, ch, data))
                header = self.read("out.wav")[:44]
                self.assertEqual(struct.unpack("<I", header[40:44])[0], len(data))

    def test_unknown_length_to_a_file_gets_the_true_sizes(self):
        data = pcm(3000, 2, seed=9)
        r = self.run_tool("encode", "--format", "wav", "-q", "--raw", "--rate", "48000",
                          "--channels", "2", "-", self.path("out.wav"), stdin=data)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.read("out.wav")
        self.assertEqual(struct.unpack("<I", out[4:8])[0], len(data) + 36)
        self.assertEqual(struct.unpack("<I", out[40:44])[0], len(data))
        self.assertEqual(SndFile.read(self.path("out.wav")), (48000, 2, data))

    def test_unknown_length_to_a_pipe_announces_length_unknown(self):
        data = pcm(3000, 2, seed=9)
        r = self.encode("--format", "wav", "-q", "--raw", "--rate", "48000", "--channels", "2",
                        "-", "-", stdin=data)
        self.assertEqual(r.stdout[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(r.stdout[40:44], b"\xff\xff\xff\xff")
        self.assertEqual(r.stdout[44:], data)

    def test_convert_turns_24_bit_and_float_into_16_bit(self):
        frames = 500
        samples = [random.Random(2).randrange(-32768, 32768) for _ in range(frames * 2)]
        s16 = struct.pack(f"<{len(samples)}h", *samples)
        s24 = b"".join(b"\x5a" + struct.pack("<h", v) for v in samples)
        write_wav(self.path("in24.wav"), s24, 48000, 2, width=3)
        self.encode("--format", "wav", "--convert", "-q", self.path("in24.wav"),
                    self.path("out.wav"))
        self.assertEqual(SndFile.read(self.path("out.wav")), (48000, 2, s16))


class CheckTest(ToolCase):
    def check(self, *args):
        r = self.run_tool("check", *args)
        return r.returncode, r.stdout.decode().splitlines()

    def test_lists_every_problem_in_order_with_its_code(self):
        rc, lines = self.check("--rate", "44100", "--channels", "3", "--emphasis",
                               "--stream", "svcd")
        self.assertEqual(rc, 1)
        self.assertEqual(lines, [
            "P006:Invalid PCM audio sample rate (44100), should be 48000 or 96000 [code 0x100000]",
            "P007:Invalid number of PCM audio channels (3), range is 0 .. 1 [code 0x100001]",
            "P011:Invalid PCM audio emphasis for 96kHz audio, must be off [code 0x100004]",
            "P005:Invalid audio type (PCM) for SVCD, should be MPEG [code 0x1000]",
            "4 problems",
        ])

    def test_good_settings_pass(self):
        for args in [(), ("--rate", "192000", "--channels", "6", "--format", "bdav"),
                     ("--emphasis", "--channels", "1", "--format", "wav"),
                     ("--stream", "7",)]:
            with self.subTest(args=args):
                self.assertEqual(self.check(*args), (0, ["no problems"]))

    def test_input_file_settings(self):
        write_wav(self.path("cd.wav"), pcm(10, 4), 44100, 4)
        rc, lines = self.check(self.path("cd.wav"))
        self.assertEqual(rc, 1)
        self.assertEqual([l.split(":")[0] for l in lines[:2]], ["P006", "P007"])
        self.assertIn("(4)", lines[1])

    def test_channel_counts_the_module_would_misframe(self):
        for ch in (5, 9):
            with self.subTest(channels=ch):
                rc, lines = self.check("--channels", str(ch))
                self.assertEqual(rc, 1)
                self.assertIn(f"{ch} channels do not fit", lines[0])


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
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" +
            struct.pack("<I", announced) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body) + announced - len(data)) + body)


def float_wav(path):
    # WAVE_FORMAT_IEEE_FLOAT, 32-bit, which the wave module cannot write.
    data = struct.pack("<200f", *([0.25] * 200))
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 48000 * 8, 8, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class BadInputTest(ToolCase):
    # name, how to make INPUT (or None), extra arguments, output name,
    # texts the message must hold ("{in}" and "{out}" stand for the paths)
    CASES = [
        ("empty file", lambda p: open(p, "wb").close(), [], "out.lpcm",
         ["{in}", "empty"]),
        ("corrupt header", corrupt_header, [], "out.lpcm", ["{in}", "cannot read as audio"]),
        ("truncated header", truncated_header, [], "out.lpcm", ["{in}", "cannot read as audio"]),
        ("not audio", lambda p: open(p, "w").write("just some text\n" * 50), [], "out.lpcm",
         ["{in}", "cannot read as audio"]),
        ("24-bit", lambda p: write_wav(p, b"\1\2\3" * 200, 48000, 2, width=3), [], "out.lpcm",
         ["{in}", "24 bit", "16-bit PCM is required", "--convert"]),
        ("float", float_wav, [], "out.lpcm", ["{in}", "float", "16-bit PCM is required"]),
        ("44100 Hz, 4 channels, emphasis",
         lambda p: write_wav(p, pcm(100, 4), 44100, 4), ["--emphasis"], "out.lpcm",
         ["{in}: P006:Invalid PCM audio sample rate (44100)",
          "{in}: P007:Invalid number of PCM audio channels (4)",
          "{in}: P011:Invalid PCM audio emphasis"]),
        ("raw 96 kHz emphasis", lambda p: open(p, "wb").write(pcm(10, 2)),
         ["--raw", "--rate", "96000", "--channels", "2", "--emphasis"], "out.lpcm",
         ["{in}: P011"]),
        ("five channels", lambda p: write_wav(p, pcm(100, 5), 48000, 5), [], "out.lpcm",
         ["{in}", "5 channels do not fit"]),
        ("ends mid-sample", lambda p: open(p, "wb").write(pcm(100, 2) + b"\1"),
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
        open(self.path("in.wav"), "wb").close()
        r = self.run_tool("encode", self.path("in.wav"), out)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.read("out.lpcm"), b"precious")
        self.assertEqual(self.leftovers(), [])

    def test_output_failing_while_writing(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for fmt in ("dvd", "wav"):
            with self.subTest(fmt=fmt):
                write_wav(self.path("in.wav"), pcm(48000, 2), 48000, 2)
                r = self.run_tool("encode", "--format", fmt, self.path("in.wav"), "/dev/full")
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                self.assertIn("/dev/full: write error: No space left on device", err)
                self.assertIn("/dev/full was not written", err)

    def test_interrupted_run_removes_its_temporary_file(self):
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo.name):
                out = self.path("out.lpcm")
                p = subprocess.Popen([TOOL, "--module", MODULE, "encode", "--raw", "--rate",
                                      "48000", "--channels", "2", "-", out],
                                     stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                p.stdin.write(pcm(5000, 2))
                p.stdin.flush()
                # The run is under way once its temporary file exists; the
                # input pipe stays open, so it cannot finish by itself.
                deadline = time.monotonic() + 60
                while not self.leftovers() and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertTrue(self.leftovers(), "no temporary output appeared")
                p.send_signal(signo)
                err = p.stderr.read().decode()
                p.stdin.close()
                rc = p.wait(timeout=60)
                self.assertEqual(rc, 128 + signo, err)
                self.assertIn(f"interrupted; {out} was not written", err)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.leftovers(), [])


class UsageTest(ToolCase):
    def test_usage_errors_exit_2(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        inp, out = self.path("in.wav"), self.path("out")
        for args in [[], ["encode"], ["encode", inp], ["frobnicate"],
                     ["encode", "--no-such-option", inp, out],
                     ["encode", "--format", "mp3", inp, out],
                     ["encode", "--resample", "44100", inp, out],
                     ["encode", "--rate", "48000", inp, out],
                     ["encode", "--raw", inp, out],
                     ["encode", "--format", "wav", "--frames-only", inp, out],
                     ["check", "--stream", "dvd9"],
                     ["check", "--rate", "48000", inp]]:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_help_and_version(self):
        for sub in ([], ["encode"], ["check"], ["tone"]):
            with self.subTest(sub=sub):
                r = self.run_tool(*sub, "--help")
                self.assertEqual(r.returncode, 0)
                self.assertIn(b"Usage", r.stdout)
        r = self.run_tool("--version", module=False)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"brevak-pcm "))

    def test_module_that_cannot_be_loaded(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        bogus = self.path("bogus.so")
        with open(bogus, "w") as f:
            f.write("not a library")
        r = subprocess.run([TOOL, "--module", bogus, "encode", self.path("in.wav"),
                            self.path("out")], capture_output=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn(bogus.encode(), r.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_default_module_is_found_beside_the_tool(self):
        write_wav(self.path("in.wav"), pcm(10, 2), 48000, 2)
        r = self.run_tool("encode", "-q", self.path("in.wav"), self.path("out"), module=False)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--reference", required=True)
    opts, rest = ap.parse_known_args()
    TOOL, MODULE, REFERENCE = opts.tool, opts.module, opts.reference
    unittest.main(argv=[sys.argv[0]] + rest)
