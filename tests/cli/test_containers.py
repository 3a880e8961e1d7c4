#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What film masters come in: containers and their codecs read through
FFmpeg's libraries, the stream chosen as ffmpeg chooses it (or by number or
language), the stream's layout (also FLAC's mask comment and the AIFF/CAF
layout chunk), the length a container states, cut and damaged files, and
pipes. Every input is made here by ffmpeg (mplex for the VOB, our own
writer for the 24-bit 7.1 M2TS), a second or less of audio each.

Run by CTest: test_containers.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import json
import math
import os
import struct
import subprocess
import sys

import clitest
from requires import need, skip_or_fail
from clitest import ToolCase, write_bytes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import mpeg_ps  # noqa: E402

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "brevak-pcm", "commands",
                      "report.schema.json")
RATE = 48000
MASK = {"FL": 0x1, "FR": 0x2, "FC": 0x4, "LFE": 0x8, "BL": 0x10, "BR": 0x20, "FLC": 0x40, "FRC": 0x80,
        "BC": 0x100, "SL": 0x200, "SR": 0x400}
# Each speaker's own tone: a channel is known by its tone wherever it lands.
TONE = {"FL": 400, "FR": 600, "FC": 800, "LFE": 80, "BL": 1000, "BR": 1200, "FLC": 1400, "FRC": 1600,
        "BC": 1800, "SL": 2000, "SR": 2200}
# ffmpeg's layouts, their channels in its (mask) order.
LAYOUTS = {
    "stereo": ["FL", "FR"], "quad": ["FL", "FR", "BL", "BR"], "4.0": ["FL", "FR", "FC", "BC"],
    "5.1": ["FL", "FR", "FC", "LFE", "BL", "BR"], "5.1(side)": ["FL", "FR", "FC", "LFE", "SL", "SR"],
    "7.0": ["FL", "FR", "FC", "BL", "BR", "SL", "SR"], "7.1": ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"],
    "7.1(wide)": ["FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC"],
}


def mask_of(layout):
    return sum(MASK[p] for p in LAYOUTS[layout])


def wav_samples(data):
    """(channels, bits, mask, interleaved samples) of a WAV the tool wrote."""
    at, fmt, body = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            fmt = data[at + 8:at + 8 + size]
        elif cid == b"data":
            body = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    channels, bits = struct.unpack("<H", fmt[2:4])[0], struct.unpack("<H", fmt[14:16])[0]
    mask = struct.unpack("<I", fmt[20:24])[0] if len(fmt) >= 24 else None
    return channels, bits, mask, pcm_values(body, bits)


def pcm_values(body, bits):
    if bits == 16:
        return list(struct.unpack(f"<{len(body) // 2}h", body))
    wide = bytearray(len(body) // 3 * 4)
    wide[1::4], wide[2::4], wide[3::4] = body[0::3], body[1::3], body[2::3]
    return [v >> 8 for v in struct.unpack(f"<{len(wide) // 4}i", wide)]


def power(samples, freq):
    """Goertzel: the power of one frequency in a channel's samples."""
    k = 2 * math.cos(2 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


class ContainerCase(ToolCase):
    built_with_libav = None  # whether the tool reads containers, asked once

    def setUp(self):
        super().setUp()
        if ContainerCase.built_with_libav is None:
            path = self.tones("probe.mkv", "stereo", ["-c:a", "flac"], seconds=0.05)
            r = self.run_tool("check", path, self.path("probe.lpcm"))
            ContainerCase.built_with_libav = "BREVAK_WITH_LIBAV" not in r.stderr.decode()
        if not ContainerCase.built_with_libav and "without_ffmpegs_libraries" not in self.id():
            skip_or_fail("this brevak-pcm was built without BREVAK_WITH_LIBAV")

    def ffmpeg(self, *args, **kw):
        need("ffmpeg")
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], capture_output=True,
                           cwd=self.dir, **kw)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r

    def tones(self, name, layout, codec, seconds=0.5):
        """A file of `layout` whose every channel holds its speaker's tone."""
        exprs = "|".join(f"0.3*sin(2*PI*{TONE[p]}*t)" for p in LAYOUTS[layout])
        self.ffmpeg("-f", "lavfi", "-i", f"aevalsrc={exprs}:c={layout}:s={RATE}:d={seconds}", *codec, name)
        return self.path(name)

    def noise(self, name, layout, codec, seconds=0.5, seed=1):
        self.ffmpeg("-f", "lavfi", "-i", f"anoisesrc=r={RATE}:a=0.4:d={seconds}:seed={seed},"
                    f"aformat=channel_layouts={layout}", *codec, name)
        return self.path(name)

    def probed_layout(self, path):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=channel_layout", "-of", "csv=p=0", path], capture_output=True, text=True)
        return r.stdout.split()[0].split(",")[0]

    def ffmpeg_s32(self, path, stream=0):
        """ffmpeg's decode of an audio stream as 32-bit samples."""
        r = self.ffmpeg("-i", path, "-map", f"0:a:{stream}", "-f", "s32le", "-")
        return list(struct.unpack(f"<{len(r.stdout) // 4}i", r.stdout))

    def to_wav(self, path, *options, stdin=None):
        """The tool's WAV of `path`: (channels, bits, mask, samples) and the run."""
        out = self.path("out.wav")
        r = self.run_tool("encode", "--format", "wav", "--wav", "extensible", *options,
                          "-" if stdin is not None else path, out,
                          stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return wav_samples(self.read("out.wav")), r

    def report(self, path, *options, command="encode"):
        """The run and its report, checked against the report's schema."""
        r = self.run_tool(command, *options, "--json", self.path("r.json"), path, self.path("out.lpcm"))
        with open(self.path("r.json")) as f:
            doc = json.load(f)
        try:
            import jsonschema
        except ImportError:
            skip_or_fail("python3-jsonschema is not installed (scripts/install-deps.sh)")
        with open(SCHEMA) as f:
            jsonschema.validate(doc, json.load(f))
        return r, doc

    def assert_tones(self, channels, mask, samples, expected_mask):
        self.assertEqual(mask, expected_mask)
        positions = [p for p in MASK if mask & MASK[p]]
        middle = samples[len(samples) // 2 // channels * channels:][:4800 * channels]
        for c, p in enumerate(positions):
            ch = middle[c::channels]
            loudest = max(TONE, key=lambda q: power(ch, TONE[q]))
            self.assertEqual(loudest, p, f"channel {c} ({p}) holds the tone of {loudest}")


class ContainersTest(ContainerCase):
    """Every container with a lossless and a lossy codec: lossless streams
    equal ffmpeg's own decode sample for sample, at their own depth with no
    --convert; lossy ones keep each tone on its speaker and are named lossy."""

    # name, file, ffmpeg's codec options, layout, depth
    LOSSLESS = [
        ("Matroska FLAC 24-bit", "a.mkv", ["-c:a", "flac", "-sample_fmt", "s32"], "5.1(side)", 24),
        ("MKA FLAC 16-bit", "a.mka", ["-c:a", "flac", "-sample_fmt", "s16"], "stereo", 16),
        ("Matroska PCM 24-bit", "c.mkv", ["-c:a", "pcm_s24le"], "7.1", 24),
        ("Matroska TrueHD", "b.mkv", ["-c:a", "truehd", "-strict", "-2"], "5.1(side)", 24),
        ("MOV PCM 24-bit big-endian", "a.mov", ["-c:a", "pcm_s24be"], "7.1", 24),
        ("MOV PCM 16-bit little-endian", "b.mov", ["-c:a", "pcm_s16le"], "stereo", 16),
        ("MP4 ALAC 24-bit (planar s32)", "a.mp4", ["-c:a", "alac", "-sample_fmt", "s32p"], "5.1(side)", 24),
        ("M4A ALAC 16-bit", "a.m4a", ["-c:a", "alac", "-sample_fmt", "s16p"], "stereo", 16),
        # ffmpeg 5.1 writes TrueHD into a transport stream that no decoder reads.
        ("MPEG-TS SMPTE 302M 24-bit", "a.ts", ["-c:a", "s302m", "-strict", "-2"], "5.1", 24),
        ("M2TS Blu-ray LPCM 16-bit (0 raw bits)", "a.m2ts",
         ["-c:a", "pcm_bluray", "-sample_fmt", "s16", "-f", "mpegts", "-mpegts_m2ts_mode", "1"], "5.1(side)", 16),
        ("M2TS Blu-ray LPCM 24-bit", "b.m2ts",
         ["-c:a", "pcm_bluray", "-sample_fmt", "s32", "-f", "mpegts", "-mpegts_m2ts_mode", "1"], "stereo", 24),
        ("VOB DVD LPCM 16-bit", "a.vob", ["-c:a", "pcm_dvd", "-sample_fmt", "s16", "-f", "vob"], "stereo", 16),
    ]
    LOSSY = [
        ("Matroska AC-3", "c.mkv", ["-c:a", "ac3"], "5.1(side)"),
        ("Matroska DTS", "d.mkv", ["-c:a", "dca", "-strict", "-2"], "5.1(side)"),
        ("Matroska Opus", "e.mkv", ["-c:a", "libopus"], "5.1"),
        ("Matroska Vorbis", "f.mkv", ["-c:a", "libvorbis"], "stereo"),
        ("MOV AAC", "c.mov", ["-c:a", "aac"], "stereo"),
        ("MP4 AAC", "c.mp4", ["-c:a", "aac"], "5.1"),
        ("MP4 E-AC-3", "d.mp4", ["-c:a", "eac3"], "5.1(side)"),
        ("MPEG-TS AC-3", "c.ts", ["-c:a", "ac3"], "5.1(side)"),
        ("M2TS AAC", "c.m2ts", ["-c:a", "aac", "-f", "mpegts", "-mpegts_m2ts_mode", "1"], "stereo"),
        ("VOB AC-3", "c.vob", ["-c:a", "ac3", "-f", "vob"], "5.1(side)"),
        ("VOB MP2", "d.vob", ["-c:a", "mp2", "-f", "vob"], "stereo"),
        ("AC-3 elementary stream", "c.ac3", ["-c:a", "ac3"], "5.1(side)"),
    ]

    def test_lossless_streams_equal_ffmpegs_decode(self):
        for name, file, codec, layout, bits in self.LOSSLESS:
            with self.subTest(name):
                path = self.noise(file, layout, codec)
                (channels, got_bits, mask, samples), _ = self.to_wav(path, "--bits", str(bits))
                self.assertEqual((channels, got_bits), (len(LAYOUTS[layout]), bits))
                # The stream's layout is its decoder's (ALAC's 5.1 is the back one).
                probed = self.probed_layout(path)  # Matroska's PCM states none: the count's default
                self.assertEqual(mask, mask_of(layout if probed == "unknown" else probed))
                want = [v >> (32 - bits) for v in self.ffmpeg_s32(path)]
                self.assertEqual(len(samples), len(want))
                self.assertTrue(samples == want, "the samples differ from ffmpeg's")

    def test_lossy_streams_keep_their_speakers_and_are_named_lossy(self):
        for name, file, codec, layout in self.LOSSY:
            with self.subTest(name):
                path = self.tones(file, layout, codec)
                (channels, _, mask, samples), run = self.to_wav(path, "--convert")
                self.assert_tones(channels, mask, samples, mask_of(layout))
                self.assertIn("a lossy source", run.stderr.decode())
                _, doc = self.report(path, "--convert", "-q")
                self.assertTrue(doc["input"]["lossy"])

    def test_a_dvd_vob_of_20_bit_5_1_re_encodes_to_its_own_frames(self):
        # ffmpeg's pcm_dvd writes no 20-bit: the tool's frames through mplex.
        need("mplex")
        self.noise("in.wav", "5.1", ["-c:a", "pcm_s24le"])
        self.encode("-q", "--bits", "20", "--convert", self.path("in.wav"), self.path("a.lpcm"))
        r = subprocess.run(["mplex", "-v", "0", "-f", "8", "-L", "48000:6:20", "-o", "x.vob", "a.lpcm"],
                           capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.encode("-q", "--bits", "20", "--format", "dvd", self.path("x.vob"), self.path("b.lpcm"))
        self.assertEqual(self.read("b.lpcm"), self.read("a.lpcm"))

    def test_an_m2ts_of_24_bit_7_1_blu_ray_lpcm_re_encodes_to_its_own_frames(self):
        # ffmpeg's pcm_bluray corrupts 24-bit 7.1: our frames in our own M2TS.
        self.noise("in.wav", "7.1", ["-c:a", "pcm_s24le"])
        self.encode("-q", "--bits", "24", "--format", "bdav", self.path("in.wav"), self.path("a.bdav"))
        frames = self.read("a.bdav")
        ts = mpeg_ps.wrap_bdav_lpcm(frames, 240 * 8 * 3, RATE, 8, 24)
        m2ts = b"".join(b"\0\0\0\0" + ts[i:i + 188] for i in range(0, len(ts), 188))
        write_bytes(self.path("x.m2ts"), m2ts)
        self.encode("-q", "--bits", "24", "--format", "bdav", self.path("x.m2ts"), self.path("b.bdav"))
        self.assertEqual(self.read("b.bdav"), frames)

    def test_a_build_without_ffmpegs_libraries_says_how_to_read_a_container(self):
        if self.built_with_libav:
            self.skipTest("this brevak-pcm reads containers")
        for file, codec in (("a.mkv", ["-c:a", "flac"]), ("a.mp4", ["-c:a", "alac"]), ("a.ts", ["-c:a", "ac3"]),
                            ("a.vob", ["-c:a", "ac3", "-f", "vob"])):
            with self.subTest(file):
                path = self.tones(file, "stereo", codec, seconds=0.1)
                r = self.run_tool("encode", path, self.path("o.lpcm"))
                self.assertEqual(r.returncode, 1)
                self.assertIn("BREVAK_WITH_LIBAV", r.stderr.decode())
                self.assertIn(f"ffmpeg -i {path} -f wav - | brevak-pcm encode - OUT", r.stderr.decode())

    def test_damaged_packets_are_counted_warned_and_strict_refuses_them(self):
        path = self.tones("c.ts", "stereo", ["-c:a", "ac3"])
        data = bytearray(self.read("c.ts"))
        for k in range(len(data) // 188 // 2, len(data) // 188 // 2 + 3):  # three packets' payload
            data[k * 188 + 8:k * 188 + 188] = bytes(b ^ 0x5A for b in data[k * 188 + 8:k * 188 + 188])
        write_bytes(path, data)
        r, doc = self.report(path, "--convert", "-q")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("warning: ", r.stderr.decode())
        self.assertIn("damaged packet", r.stderr.decode())
        self.assertGreaterEqual(doc["input"]["damaged_packets"], 1)
        r = self.run_tool("encode", "--convert", "--strict", "-q", path, self.path("s.lpcm"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("(--strict)", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("s.lpcm")))


class StreamsTest(ContainerCase):
    """The stream ffmpeg takes (the default disposition, else the most
    channels, the lower index on a tie), or the one --audio-stream or
    --language names; check lists them all."""

    def three_streams(self, name, defaults):
        """An MKV of a stereo, a 5.1 and a 5.1 FLAC stream (eng, fra, deu),
        each its own noise, with the default disposition on `defaults`."""
        inputs, maps = [], []
        for n, layout in enumerate(("stereo", "5.1", "5.1")):
            inputs += ["-f", "lavfi", "-i", f"anoisesrc=r={RATE}:a=0.3:d=0.3:seed={n + 1},aformat=s16,"
                       f"aformat=channel_layouts={layout}"]
            maps += ["-map", str(n)]
        meta = []
        for n, lang in enumerate(("eng", "fra", "deu")):
            meta += [f"-metadata:s:a:{n}", f"language={lang}",
                     f"-disposition:a:{n}", "default" if n in defaults else "0"]
        meta += ["-metadata:s:a:1", "title=Director"]
        self.ffmpeg(*inputs, *maps, "-c:a", "flac", *meta, "-default_mode", "passthrough", name)
        return self.path(name)

    def chosen(self, path, *options):
        """The stream number whose samples the tool's output holds."""
        (_, _, _, samples), _ = self.to_wav(path, "--bits", "16", *options)
        for n in range(3):
            if samples == [v >> 16 for v in self.ffmpeg_s32(path, n)]:
                return n
        self.fail("the output is none of the streams")

    def ffmpegs_choice(self, path):
        """The stream ffmpeg itself maps, from its own mapping line."""
        need("ffmpeg")
        r = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        line = next(x for x in r.stderr.splitlines() if "Stream #0:" in x and "->" in x)
        return int(line.split("Stream #0:")[1].split()[0])

    def test_the_default_choice_is_ffmpegs(self):
        for defaults, want in (({0}, 0), (set(), 1), ({0, 1, 2}, 1), ({2}, 2)):
            with self.subTest(defaults=sorted(defaults)):
                path = self.three_streams("m.mkv", defaults)
                self.assertEqual(self.ffmpegs_choice(path), want)
                self.assertEqual(self.chosen(path), want)
                for command in ("encode", "check"):
                    _, doc = self.report(path, "-q", command=command)
                    self.assertEqual(doc["input"]["stream"]["number"], want)
                    self.assertEqual(len(doc["input"]["streams"]), 3)
                    self.assertEqual(doc["input"]["length_from"], "decoder")

    def test_audio_stream_and_language_choose_another(self):
        path = self.three_streams("m.mkv", {0})
        self.assertEqual(self.chosen(path, "--audio-stream", "2"), 2)
        self.assertEqual(self.chosen(path, "--language", "FRA"), 1)
        # The summary names the stream and why.
        _, run = self.to_wav(path, "--bits", "16", "--language", "fra")
        self.assertIn('audio stream 1 of 3 (flac, fra, "Director"): --language fra', run.stderr.decode())

    def test_a_choice_that_names_no_stream_is_refused(self):
        path = self.three_streams("m.mkv", {0})
        self.encode("-q", "--bits", "16", self.path("m.mkv"), self.path("ok.lpcm"))
        wav = self.path("in.wav")
        clitest.write_wav(wav, bytes(4800), RATE, 2)
        cases = [
            ((path, "--audio-stream", "3"), 1, "--audio-stream 3: it has 3 audio streams (--audio-stream 0 to 2"),
            ((path, "--language", "jpn"), 1, "its languages: eng, fra, deu"),
            ((wav, "--audio-stream", "1"), 1, "holds one audio stream"),
            ((path, "--audio-stream", "1", "--language", "fra"), 2, "excludes"),
        ]
        for (src, *options), status, text in cases:
            with self.subTest(options=options):
                r = self.run_tool("encode", "--bits", "16", *options, src, self.path("x.lpcm"))
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("x.lpcm")))

    def test_check_lists_the_streams_and_the_one_encode_takes(self):
        path = self.three_streams("m.mkv", set())
        for options, status, marked, why in (([], 0, 2, "no stream is the default: the one with the most channels"),
                                             (["--language", "deu"], 0, 3, "--language deu"),
                                             # A plan that fails (16-bit FLAC to 20 bits) lists them too.
                                             (["--bits", "20"], 1, 2, "no stream is the default")):
            with self.subTest(options=options):
                got, lines = self.check(*options, path, self.path("o.lpcm"))
                self.assertEqual(got, status, lines)
                self.assertEqual(lines[0], f"{path}: Matroska / WebM, 3 audio streams:")
                self.assertRegex(lines[1], r"^  0: stream #0, flac, 48000 Hz, 2 channels \(stereo\), eng, 0\.3\d\d s$")
                self.assertRegex(lines[2], r'^  1: stream #1, flac, 48000 Hz, 6 channels \(5\.1\), fra, "Director", '
                                           r'0\.3\d\d s')
                self.assertIn("  <- encode reads this one: " + why, lines[marked])
                self.assertEqual(sum("<- encode reads this one" in x for x in lines), 1)

    def test_a_batch_takes_the_same_stream_of_every_input(self):
        a = self.three_streams("a.mkv", {0})
        b = self.path("b.mkv")
        os.rename(self.three_streams("c.mkv", set()), b)
        os.mkdir(self.path("out"))
        r = self.run_tool("encode", "-q", "--bits", "16", "--format", "wav", "--audio-stream", "2",
                          "-o", self.path("out"), a, b)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for name, src in (("a.wav", a), ("b.wav", b)):
            _, _, _, samples = wav_samples(self.read(os.path.join("out", name)))
            self.assertTrue(samples == [v >> 16 for v in self.ffmpeg_s32(src, 2)], name)


class LayoutsTest(ContainerCase):
    """A layout the file states is kept: FLAC's mask comment or its own
    default, the AIFF and CAF layout chunk ffmpeg writes ahead of COMM, a
    container's stream layout; one the tool cannot read is refused."""

    def test_flac_keeps_its_mask_comment_and_its_own_defaults(self):
        # layout, the mask the tool's WAV states
        for layout in ("7.1(wide)", "5.1(side)", "5.1", "quad", "7.1"):
            for pipe in (False, True):
                with self.subTest(layout=layout, pipe=pipe):
                    path = self.tones("t.flac", layout, ["-sample_fmt", "s16", "-c:a", "flac"], seconds=0.3)
                    (channels, _, mask, samples), _ = self.to_wav(
                        path, stdin=self.read("t.flac") if pipe else None)
                    self.assert_tones(channels, mask, samples, mask_of(layout))
        r = self.run_tool("encode", "--format", "bdav", self.path("t.flac"), self.path("o.bdav"))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.tones("w.flac", "7.1(wide)", ["-sample_fmt", "s16", "-c:a", "flac"], seconds=0.3)
        r = self.run_tool("encode", "--format", "bdav", self.path("w.flac"), self.path("o.bdav"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("its layout 7.1(wide) cannot be carried", r.stderr.decode())

    def test_ffmpegs_aiff_and_caf_layouts_are_kept(self):
        for ext, codec in (("aiff", ["-c:a", "pcm_s16be"]), ("caf", ["-c:a", "pcm_s16le"])):
            for layout in ("7.0", "4.0", "7.1", "5.1(side)", "quad"):
                with self.subTest(ext=ext, layout=layout):
                    path = self.tones("t." + ext, layout, codec, seconds=0.3)
                    (channels, _, mask, samples), _ = self.to_wav(path)
                    # ffmpeg names quad's tag "quad(side)" and reads it so.
                    want = mask_of(layout) if layout != "quad" else 0x603
                    self.assertEqual(mask, want)
                    if layout != "quad":
                        self.assert_tones(channels, mask, samples, want)

    def chan_aiff(self, tag, bitmap=0, channels=6):
        """ffmpeg's 6-channel AIFF with its layout chunk's tag and bitmap replaced."""
        self.noise("t.aiff", "5.1(side)" if channels == 6 else "stereo", ["-c:a", "pcm_s16be"], seconds=0.1)
        data = bytearray(self.read("t.aiff"))
        at = data.find(b"CHAN")
        struct.pack_into(">II", data, at + 8, tag, bitmap)
        write_bytes(self.path("t.aiff"), data)
        return self.path("t.aiff")

    def test_a_layout_chunk_the_tool_cannot_read_is_refused(self):
        cases = [
            ("an unknown tag", (999 << 16) | 6, 0, "the channel layout tag 999"),
            ("a tag of another count", (128 << 16) | 8, 0, "a channel layout tag for 8 channels"),
            ("a bitmap of 4 channels", 1 << 16, 0x33, "the channel bitmap names 4 channels"),
        ]
        for name, tag, bitmap, text in cases:
            with self.subTest(name):
                path = self.chan_aiff(tag, bitmap)
                r = self.run_tool("encode", path, self.path("o.wav"))
                self.assertEqual(r.returncode, 1)
                self.assertIn("its CHAN chunk states " + text, r.stderr.decode())
                self.assertIn("--layout NAME", r.stderr.decode())
                (_, _, mask, _), _ = self.to_wav(path, "--layout", "5.1")
                self.assertEqual(mask, 0x3F)

    def test_a_stream_with_no_channel_order_has_the_default_with_a_note(self):
        path = self.noise("u.mkv", "3.0", ["-c:a", "pcm_s16le"], seconds=0.1)  # Matroska keeps the count only
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of",
                                "csv=p=0", path], capture_output=True, text=True)
        if probe.stdout.strip() != "unknown":
            self.skipTest("ffmpeg wrote a channel order: " + probe.stdout)
        (_, _, mask, _), run = self.to_wav(path)
        self.assertEqual(mask, 0x7)
        self.assertIn("states no channel order: read as the default for 3 channels", run.stderr.decode())


class LengthTest(ContainerCase):
    """MP4 and MOV have the length they state (the edit list's); the others
    the decoder's; a container that states more than it holds is cut."""

    def frames_of(self, path, *options):
        (channels, _, _, samples), run = self.to_wav(path, "--convert", "--bits", "24", *options)
        return len(samples) // channels, run.stderr.decode()

    def stated(self, path):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=duration_ts", "-of", "csv=p=0", path], capture_output=True, text=True)
        return int(r.stdout.split()[0].split(",")[0])

    def test_mp4_and_mov_have_the_length_they_state(self):
        for file, codec in (("a.mp4", "aac"), ("b.mp4", "libopus"), ("c.mp4", "ac3"), ("d.mov", "aac"),
                            ("e.m4a", "alac")):
            with self.subTest(file):
                path = self.tones(file, "stereo", ["-c:a", codec], seconds=1)
                decoded = len(self.ffmpeg_s32(path)) // 2
                frames, text = self.frames_of(path)
                self.assertEqual(frames, self.stated(path))
                self.assertIn("the length its container states", text)
                if codec == "aac":
                    # ffmpeg's own decode keeps AAC's padding at the end.
                    self.assertEqual((frames, decoded), (48000, 48128))

    def test_a_fragmented_mp4_keeps_every_fragment(self):
        # From a pipe its moov states the first fragments only: 1.5 s of 3 were kept.
        path = self.tones("f.mp4", "stereo", ["-c:a", "alac", "-movflags", "frag_keyframe+empty_moov",
                                              "-frag_duration", "500000"], seconds=3)
        for stdin in (None, self.read("f.mp4")):
            with self.subTest(pipe=stdin is not None):
                (channels, _, _, samples), _ = self.to_wav(path, "--convert", "--bits", "24", stdin=stdin)
                self.assertEqual(len(samples) // channels, 3 * RATE)

    def test_others_have_the_decoders_length(self):
        for file, codec in (("a.mkv", "aac"), ("b.mkv", "libopus"), ("c.ts", "ac3")):
            with self.subTest(file):
                path = self.tones(file, "stereo", ["-c:a", codec], seconds=1)
                frames, text = self.frames_of(path)
                self.assertEqual(frames, len(self.ffmpeg_s32(path)) // 2)
                self.assertIn("the length its decoder gives", text)

    def test_a_cut_file_is_refused(self):
        for file, codec in (("a.mkv", ["-c:a", "flac"]), ("b.mkv", ["-c:a", "aac"]),
                            ("c.mp4", ["-c:a", "alac", "-movflags", "+faststart"]),
                            ("d.mov", ["-c:a", "pcm_s16le", "-movflags", "+faststart"])):
            for pipe in (False, True):
                with self.subTest(file=file, pipe=pipe):
                    data = self.read(os.path.basename(self.tones(file, "stereo", codec, seconds=1)))
                    cut = data[:len(data) * 6 // 10]
                    write_bytes(self.path("cut"), cut)
                    r = self.run_tool("encode", "--convert", "-" if pipe else self.path("cut"),
                                      self.path("o.lpcm"), stdin=cut if pipe else None)
                    self.assertEqual(r.returncode, 1, r.stderr.decode())
                    self.assertIn("ends early", r.stderr.decode())
                    self.assertIn("sample frames its container states (the file is cut short)",
                                  r.stderr.decode())
                    self.assertFalse(os.path.exists(self.path("o.lpcm")))


class PipesTest(ContainerCase):
    """MKV, TS and M2TS read from a pipe as from the file; an MP4 whose
    index is at its end is refused from its first bytes."""

    def test_a_pipe_reads_as_the_file(self):
        for file, codec, layout in (("a.mkv", ["-c:a", "flac"], "5.1(side)"), ("b.ts", ["-c:a", "ac3"], "5.1(side)"),
                                    ("c.m2ts", ["-c:a", "pcm_bluray", "-f", "mpegts", "-mpegts_m2ts_mode", "1"],
                                     "stereo"),
                                    ("d.mp4", ["-c:a", "alac", "-movflags", "+faststart"], "stereo")):
            with self.subTest(file):
                path = self.noise(file, layout, codec)
                from_file, _ = self.to_wav(path, "--convert", "--bits", "24")
                from_pipe, _ = self.to_wav(path, "--convert", "--bits", "24", stdin=self.read(file))
                self.assertEqual(from_file[:3], from_pipe[:3])
                self.assertTrue(from_file[3] == from_pipe[3])

    def test_an_mp4_with_its_index_at_its_end_is_refused_before_the_pipe_ends(self):
        path = self.noise("x.mov", "stereo", ["-c:a", "pcm_s24le"], seconds=3)
        data = self.read("x.mov")
        p = subprocess.Popen(self.tool_cmd("encode", "--bits", "24", "-", self.path("o.lpcm")),
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            p.stdin.write(data[:len(data) // 2])  # and no end: the tool must not wait for one
            p.stdin.flush()
            status = p.wait(timeout=60)
        finally:
            p.kill()
            p.stdin.close()
        err = p.stderr.read().decode()
        p.stderr.close()
        self.assertEqual(status, 1, err)
        self.assertIn("an MP4 or MOV whose index is at its end", err)
        self.assertIn("-movflags +faststart", err)
        self.assertTrue(path)

    def test_memory_does_not_grow_with_the_length(self):
        measure = ("import resource, subprocess, sys\n"
                   "r = subprocess.run(sys.argv[1:], stderr=subprocess.PIPE)\n"
                   "sys.stderr.buffer.write(r.stderr)\n"
                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                   "sys.exit(r.returncode)\n")
        # AddressSanitizer holds freed blocks (each packet's) back for a while:
        # a growth of its own, which a small quarantine takes away.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1").lstrip(":")
        peaks = []
        for seconds in (2, 60):
            path = self.noise("m.mkv", "7.1", ["-c:a", "flac", "-sample_fmt", "s32"], seconds=seconds)
            r = subprocess.run([sys.executable, "-c", measure] +
                               self.tool_cmd("encode", "-q", "--bits", "24", "--format", "bdav", path, "/dev/null"),
                               capture_output=True, env=env)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            peaks.append(int(r.stdout))
        self.assertLess(peaks[1] - peaks[0], 4096, peaks)


if __name__ == "__main__":
    clitest.main()
