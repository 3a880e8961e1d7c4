#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the tool must never damage (its input, links, devices, pipes,
other files), and the output's form following its name.

Run by CTest: test_paths.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import stat
import struct
import subprocess
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase, pcm, write_bytes, write_wav  # noqa: E402


class PathsTest(ToolCase):
    """What the tool must never damage: its input, links, other files."""

    def song(self):
        write_wav(self.path("song.wav"), pcm(2000, 2), 48000, 2)
        return self.read("song.wav")

    def test_output_or_index_that_is_the_input_is_refused(self):
        # Each of these replaced the input with LPCM and exited 0.
        # name, how to set it up, arguments (run in the test directory)
        cases = [
            ("the same name", None, ["song.wav", "song.wav"]),
            ("through ./", None, ["song.wav", "./song.wav"]),
            ("through a symlink", lambda: os.symlink("song.wav", self.path("link.wav")),
             ["song.wav", "link.wav"]),
            ("through a hard link", lambda: os.link(self.path("song.wav"), self.path("hard.wav")),
             ["song.wav", "hard.wav"]),
            ("--units is the input", None, ["--units", "song.wav", "song.wav", "out.lpcm"]),
            ("--units is the output", None, ["--units", "out.lpcm", "song.wav", "out.lpcm"]),
            ("--units links to the output", lambda: os.symlink("out.lpcm", self.path("u.csv")),
             ["--units", "u.csv", "song.wav", "out.lpcm"]),
            # Two spellings of one file yet to be made: the index was lost
            # under the output, and the run exited 0.
            ("--units is the new output through ./", None,
             ["--units", "./new.lpcm", "song.wav", "new.lpcm"]),
            ("--units is the new output through a linked directory",
             lambda: os.symlink(".", self.path("here")),
             ["--units", "here/new.lpcm", "song.wav", "new.lpcm"]),
            ("--units is the target of a dangling output link",
             lambda: os.symlink("new.lpcm", self.path("link.lpcm")),
             ["--units", "new.lpcm", "song.wav", "link.lpcm"]),
        ]
        for name, setup, args in cases:
            with self.subTest(case=name):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                before = self.song()
                write_bytes(self.path("out.lpcm"), b"precious")
                if setup:
                    setup()
                r = self.run_tool("encode", *args, cwd=self.dir)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b" is the ", r.stderr)
                self.assertEqual(self.read("song.wav"), before)
                self.assertEqual(self.read("out.lpcm"), b"precious")
                self.assertFalse(os.path.exists(self.path("new.lpcm")))
                self.assertEqual(self.leftovers(), [])

    def test_index_and_output_on_one_pipe_are_refused(self):
        # Both went to standard output, the CSV mixed into the frames, exit 0.
        self.song()
        for output, units in (("-", "/dev/stdout"), ("/dev/fd/1", "-"), ("-", "-")):
            with self.subTest(output=output, units=units):
                r = self.run_tool("encode", "--units", units, self.path("song.wav"), output)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b" is the output ", r.stderr)
                self.assertEqual(r.stdout, b"")
        # A character device takes both.
        r = self.run_tool("encode", "-q", "--units", "/dev/null", self.path("song.wav"), "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_standard_output_that_is_the_input_is_refused(self):
        # Appending the output to the input destroyed the input.
        before = self.song()
        with open(self.path("song.wav"), "ab") as out:
            r = subprocess.run(self.tool_cmd("encode", self.path("song.wav"), "-"), stdout=out,
                               stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(self.read("song.wav"), before)

    def test_symlinked_output_is_written_through_to_its_target(self):
        # The link was replaced by a regular file.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]
        os.mkdir(self.path("sub"))
        for existing in (True, False):
            with self.subTest(target_exists=existing):
                target = self.path("sub/target.lpcm")
                if existing:
                    write_bytes(target, b"old")
                elif os.path.exists(target):
                    os.remove(target)
                link = self.path("link.lpcm")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink("sub/target.lpcm", link)
                self.encode("-q", self.path("in.wav"), link)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), "sub/target.lpcm")
                self.assertEqual(self.read("sub/target.lpcm"), want)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(sorted(os.listdir(self.path("sub"))), ["target.lpcm"])
        with self.subTest(directory_is_a_link=True):
            os.remove(self.path("sub/target.lpcm"))
            os.symlink("sub", self.path("linkdir"))
            self.encode("-q", self.path("in.wav"), self.path("linkdir/out.lpcm"))
            self.assertTrue(os.path.islink(self.path("linkdir")))
            self.assertEqual(self.read("sub/out.lpcm"), want)
            self.assertEqual(sorted(os.listdir(self.path("sub"))), ["out.lpcm"])

    def test_replaced_file_keeps_its_mode_and_owner(self):
        # A replaced file lost its owner.
        write_wav(self.path("in.wav"), pcm(1000, 2), 48000, 2)
        out = self.path("out.lpcm")
        write_bytes(out, b"old")
        os.chmod(out, 0o640)
        owner = (1234, 4321) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(out, *owner)
        self.encode("-q", self.path("in.wav"), out)
        st = os.stat(out)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual((st.st_uid, st.st_gid), owner)
        self.assertNotEqual(self.read("out.lpcm"), b"old")

    def test_new_file_gets_the_mode_of_the_umask(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        r = self.run_tool("encode", "-q", self.path("in.wav"), self.path("out.lpcm"),
                          preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.lpcm")).st_mode), 0o640)

    def test_descriptor_names_write_to_the_descriptor(self):
        # Through /proc/self/fd/1 nothing reached standard output at all.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]  # plain frames, also here
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(name=name, stdout="pipe"):
                r = self.encode("-q", self.path("in.wav"), name)
                self.assertEqual(r.stdout, want)
            with self.subTest(name=name, stdout="file"):
                # Written in place, never renamed over: the same file gets it.
                out = self.path("stdout.bin")
                write_bytes(out, b"")
                inode = os.stat(out).st_ino
                with open(out, "wb") as f:
                    r = subprocess.run(self.tool_cmd("encode", "-q", self.path("in.wav"), name),
                                       stdout=f, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.stat(out).st_ino, inode)
                self.assertEqual(self.read("stdout.bin"), want)
        self.assertEqual(self.leftovers(), [])

    def test_devices_and_pipes_are_written_in_place(self):
        # Never renamed over: a device or a named pipe stays what it was.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want = self.reference("dvd", 48000, 1, 1000, data)[0][4:]
        r = self.run_tool("encode", "-q", self.path("in.wav"), "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = []

        def read_fifo():
            with open(fifo, "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=read_fifo)
        reader.start()
        r = self.run_tool("encode", "-q", self.path("in.wav"), fifo)
        reader.join(timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(got, [want])
        self.assertEqual(self.leftovers(), [])

    def test_wav_sizes_are_patched_only_where_they_can_be(self):
        # A stdout opened with >> got its size patch as 8 bytes of noise at the end.
        data = pcm(3000, 2, seed=9)
        sized = struct.pack("<I", len(data) + 36), struct.pack("<I", len(data))
        unknown = b"\xff\xff\xff\xff", b"\xff\xff\xff\xff"
        # how standard output is opened, the sizes the header must carry
        for mode, sizes in (("ab", unknown), ("wb", sized)):
            with self.subTest(stdout=mode):
                out = self.path("stdout.wav")
                write_bytes(out, b"prefix")
                with open(out, mode) as f:
                    if mode == "wb":
                        f.write(b"prefix")
                        f.flush()
                    r = subprocess.run(
                        self.tool_cmd("encode", "--format", "wav", "-q", "--raw", "--rate", "48000",
                                      "--channels", "2", "-", "-"),
                        input=data, stdout=f, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.read("stdout.wav")
                self.assertEqual(len(got), 6 + 44 + len(data))
                self.assertEqual(got[:6], b"prefix")
                self.assertEqual((got[10:14], got[46:50]), sizes)
                self.assertEqual(got[50:], data)

    def test_long_output_names_work(self):
        # The temporary name added 15 characters: 250 of them failed.
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        for length in (250, 255):
            with self.subTest(length=length):
                name = "n" * (length - 5) + ".lpcm"
                self.encode("-q", self.path("in.wav"), self.path(name))
                self.assertTrue(os.path.exists(self.path(name)))
                os.remove(self.path(name))
        self.assertEqual(self.leftovers(), [])

    def test_closed_standard_descriptors_are_errors(self):
        # With fd 0 closed, the output took its number and "-" read the output;
        # with fd 1 closed, /dev/stdout and tone's "-" went to /dev/null, exit 0.
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        out = self.path("out.lpcm")
        raw = ["--raw", "--rate", "48000", "--channels", "2"]
        # closed descriptor, arguments, message
        cases = [
            (0, ["encode", *raw, "-", out], "standard input is closed"),
            # These read the /dev/null put in its place: "it is empty", "no problems".
            (0, ["encode", "/dev/stdin", out], "standard input is closed"),
            (0, ["check", "-"], "standard input is closed"),
            (1, ["encode", self.path("in.wav"), "-"], "standard output is closed"),
            (1, ["encode", self.path("in.wav"), "/dev/stdout"], "/dev/stdout: standard output is closed"),
            (1, ["encode", self.path("in.wav"), "/proc/self/fd/1"],
             "/proc/self/fd/1: standard output is closed"),
            (1, ["tone", "-"], "standard output is closed"),
            (2, ["encode", "--units", "/dev/stderr", self.path("in.wav"), out], None),
        ]
        for fd, args, message in cases:
            with self.subTest(fd=fd, args=args[-2:]):
                r = subprocess.run(self.tool_cmd(*args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda fd=fd: os.close(fd))
                self.assertEqual(r.returncode, 1, r.stderr)
                if message:
                    self.assertIn(f"brevak-pcm: {message}".encode(), r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.leftovers(), [])


class NamesTest(ToolCase):
    """The output's form follows its name unless an option says otherwise."""

    def test_form_follows_the_name(self):
        # A .lpcm with the header made mplex play it as a click and shift every sample.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        dvd, _ = self.reference("dvd", 48000, 1, 1000, data)
        bdav, _ = self.reference("bdav", 48000, 1, 1000, data)
        wav, _ = self.reference("wav", 48000, 1, 1000, data)
        # output name, options, expected bytes. LPCM is plain frames unless
        # --header asks for the parameter header (it sent ffmpeg -f s16be a
        # stream two channels out of step).
        cases = [
            ("out.wav", [], wav),              # was DVD LPCM in a .wav name
            ("OUT.WAV", [], wav),
            ("out.lpcm", [], dvd[4:]),         # what mplex takes as .lpcm: no header
            ("out.LPCM", [], dvd[4:]),
            ("out.pcm", [], dvd[4:]),
            ("out.bdav.lpcm", ["--format", "bdav"], bdav[4:]),
            ("out.pcm", ["--format", "BDAV"], bdav[4:]),
            ("out.lpcm", ["--header"], dvd),
            ("out.lpcm", ["--frames-only"], dvd[4:]),  # a no-op now
            ("out.mpa", ["--format", "dvd"], dvd[4:]),  # with --format any name
            ("out", ["--format", "Dvd", "--header"], dvd),
            ("out", ["--format", "wav"], wav),
        ]
        for name, extra, want in cases:
            with self.subTest(name=name, options=extra):
                self.encode("-q", *extra, self.path("in.wav"), self.path(name))
                self.assertEqual(self.read(name), want)
                os.remove(self.path(name))

    def test_form_that_contradicts_the_name_is_a_usage_error(self):
        write_wav(self.path("in.wav"), pcm(100, 2), 48000, 2)
        for name, extra in [("out.wav", ["--format", "dvd"]), ("out.WAV", ["--format", "bdav"]),
                            ("out.lpcm", ["--format", "wav"]), ("out.wav", ["--header"]),
                            ("out", ["--format", "wav", "--header"]),
                            ("out.wav", ["--frames-only"]), ("out.Wav", ["--format", "dvd"]),
                            ("out.lpcm", ["--header", "--frames-only"]),
                            # A name that says no form (x.mp3 got DVD LPCM with its header).
                            ("out.mp3", []), ("out", []), ("out.mpa", ["--header"]),
                            ("out", ["--frames-only"])]:
            with self.subTest(name=name, options=extra):
                r = self.run_tool("encode", *extra, self.path("in.wav"), self.path(name))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(self.path(name)))
        r = self.run_tool("check", self.path("in.wav"), self.path("out.mp3"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(".lpcm or .pcm", r.stderr.decode())
        self.assertIn("--format", r.stderr.decode())

    def test_streams_stay_dvd_frames(self):
        # Standard output, devices and pipes say no form: DVD, plain frames.
        data = pcm(1000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        dvd, _ = self.reference("dvd", 48000, 1, 1000, data)
        r = self.encode("-q", self.path("in.wav"), "-")
        self.assertEqual(r.stdout, dvd[4:])
        r = self.encode("-q", "--header", self.path("in.wav"), "-")
        self.assertEqual(r.stdout, dvd)
        self.encode("-q", self.path("in.wav"), "/dev/null")


if __name__ == "__main__":
    clitest.main()
