#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Interrupted runs leave no temporary file; a full disk, a full device, a
file size limit and short writes are named as the cause and keep what
was there.

Run by CTest: test_disk.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import json
import os
import re
import resource
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase, pcm, write_bytes, write_wav  # noqa: E402


def without_text(line):
    """A line with the text after a module message's code cut off."""
    return re.sub(r"(: P\d{3}):.*", r"\1", line)


def holds_file_in(pid, directory):
    """True once process `pid` has a file of `directory` open (a named or
    an unnamed temporary file)."""
    fds = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith(directory + "/"):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


class SignalsTest(ToolCase):
    def start(self, out, *extra, env=None):
        p = subprocess.Popen(self.tool_cmd("encode", *extra, "--raw", "--rate", "48000",
                                           "--channels", "2", "-", out),
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        # More than one input block, so the output is open; the input pipe
        # stays open, so the run cannot finish by itself.
        p.stdin.write(pcm(800000, 2))
        p.stdin.flush()
        deadline = time.monotonic() + 60
        while not holds_file_in(p.pid, self.dir) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(holds_file_in(p.pid, self.dir), "the output was never opened")
        return p

    def test_every_fatal_signal_removes_the_temporary_files(self):
        # HUP, QUIT and the others left the hidden file behind.
        # Where the file system has O_TMPFILE there is no name to remove;
        # without it (the shim) the hidden .brevak-XXXXXX files are named.
        signals = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                   signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2)
        for signo, named in [(s, False) for s in signals] + [(s, True) for s in signals]:
            with self.subTest(signal=signo.name, named_temporary=named):
                out = self.path("out.lpcm")
                env = self.shim_env(no_tmpfile=True) if named else None
                p = self.start(out, "--units", self.path("u.csv"), env=env)
                if named:
                    self.assertNotEqual(self.leftovers(), [])
                p.send_signal(signo)
                err = p.stderr.read().decode()
                p.stderr.close()
                p.stdin.close()
                rc = p.wait(timeout=60)
                self.assertEqual(rc, 128 + signo, err)
                self.assertIn(f"interrupted; {out} was not written", err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_sigkill_leaves_nothing_where_the_file_system_has_unnamed_files(self):
        try:
            os.close(os.open(self.dir, os.O_TMPFILE | os.O_WRONLY, 0o600))
        except (OSError, AttributeError):
            clitest.skip_or_fail("no O_TMPFILE in the test folder's file system")
        p = self.start(self.path("out.lpcm"))
        p.kill()
        p.stdin.close()
        p.wait(timeout=60)
        p.stderr.close()
        self.assertEqual(os.listdir(self.dir), [])

    def test_file_size_limit_is_reported_as_the_cause(self):
        # SIGXFSZ used to kill the run and leave the temporary file.
        write_wav(self.path("in.wav"), pcm(1 << 20, 2), 48000, 2)
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))  # noqa: E731
        out = self.path("out.lpcm")
        r = self.run_tool("encode", self.path("in.wav"), out, preexec_fn=limit)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(r.returncode, 1, lines)
        self.assertEqual(lines[0], f"brevak-pcm: {out}: write error: File too large")
        self.assertEqual(lines[-1], f"brevak-pcm: {out} was not written")
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])


class DiskTest(ToolCase):
    """A full disk, and a disk that takes writes in pieces."""

    def test_full_disk_names_its_cause_first(self):
        # Larger inputs fail while the module runs, smaller ones in the
        # last write; either way the cause is the first message.
        cases = [("dvd", "out.lpcm", 1 << 21), ("wav", "out.wav", 1 << 21), ("dvd", "out.lpcm", 1 << 16)]
        # M2TS is written on threads of their own, the last bytes at the end.
        if clitest.m2ts_written(self):
            cases += [("m2ts", "out.m2ts", 1 << 21), ("m2ts", "out.m2ts", 1 << 16)]
        for fmt, name, frames in cases:
            with self.subTest(fmt=fmt, frames=frames):
                write_wav(self.path("in.wav"), pcm(frames, 2), 48000, 2)
                out = self.path(name)
                write_bytes(out, b"precious")
                r = self.run_tool("encode", self.path("in.wav"), out, env=self.shim_env(limit=100000))
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 1, lines)
                # The cause came last, after two P-messages.
                self.assertEqual(lines[0], f"brevak-pcm: {out}: write error: No space left on device")
                if frames > 1 << 20:
                    self.assertTrue(any(": P0" in line for line in lines[1:-1]), lines)
                self.assertEqual(lines[-1], f"brevak-pcm: {out} was not written")
                self.assertEqual(self.read(name), b"precious")
                self.assertEqual(self.leftovers(), [])

    def test_full_device_fails_the_run(self):
        clitest.need_file("/dev/full", "full device")
        write_wav(self.path("in.wav"), pcm(1 << 19, 2), 48000, 2)
        for fmt in ("dvd", "wav"):
            with self.subTest(fmt=fmt):
                r = self.run_tool("encode", "--format", fmt, self.path("in.wav"), "/dev/full")
                lines = r.stderr.decode().splitlines()
                self.assertEqual(r.returncode, 1, lines)
                self.assertEqual(lines[0], "brevak-pcm: /dev/full: write error: No space left on device")
                self.assertEqual(lines[-1], "brevak-pcm: /dev/full was not written")

    def test_full_disk_while_writing_the_index(self):
        data = pcm(48000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want, _ = self.reference("dvd", 48000, 1, 48000, data)
        out, units = self.path("out.lpcm"), self.path("u.csv")
        r = self.run_tool("encode", "--units", units, self.path("in.wav"), out,
                          env=self.shim_env(limit=len(want) + 100))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn(f"{units}: write error: No space left on device", err)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(units))
        self.assertEqual(self.leftovers(), [])

    def test_the_modules_lines_about_a_failed_index_name_the_index(self):
        # They were attributed to the output, and whether they came at all
        # hung on the load of the machine. /dev/full fails the index's first
        # write; the run takes the failure once four blocks of 8192 rows
        # (55 s of DVD LPCM) are handed over. A longer run then fails in the
        # module (its lines name the index), a shorter one at its end: the
        # same lines on every run, and in the report.
        out, report = self.path("out.lpcm"), self.path("r.json")
        cause = "brevak-pcm: /dev/full: write error: No space left on device"
        lost = f"brevak-pcm: {out} was not written"
        for seconds, want in ((80, [cause, "brevak-pcm: /dev/full: P003", "brevak-pcm: /dev/full: P002", lost]),
                              (20, [cause, "brevak-pcm: /dev/full was not written", lost])):
            with self.subTest(seconds=seconds):
                write_wav(self.path("in.wav"), pcm(48000 * seconds, 2), 48000, 2)
                r = self.run_tool("encode", "--no-sync", "--json", report, "--units", "/dev/full",
                                  self.path("in.wav"), out)
                lines = [without_text(line) for line in r.stderr.decode().splitlines()]
                self.assertEqual(r.returncode, 1, lines)
                self.assertEqual(lines, want)
                with open(report) as f:
                    logged = [without_text("brevak-pcm: " + m["text"]) for m in json.load(f)["messages"]]
                self.assertEqual(logged, want)
                self.assertFalse(os.path.exists(out))

    def test_tone_on_a_full_disk_keeps_the_existing_file(self):
        # tone wrote straight over the file and lost it when the disk filled.
        out = self.path("tone.wav")
        write_bytes(out, b"precious")
        r = self.run_tool("tone", "--seconds", "2", out, env=self.shim_env(limit=50000))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"No space left on device", r.stderr)
        self.assertEqual(self.read("tone.wav"), b"precious")
        self.assertEqual(self.leftovers(), [])

    def test_short_writes_are_retried(self):
        for fmt, frames in (("dvd", 300001), ("wav", 70000)):
            with self.subTest(fmt=fmt):
                data = pcm(frames, 2)
                write_wav(self.path("in.wav"), data, 48000, 2)
                want, marks = self.reference(fmt, 48000, 1, frames, data)
                r = self.run_tool("encode", "--format", fmt, *(["--header"] if fmt != "wav" else []), "-q",
                                  "--units", self.path("u.csv"), self.path("in.wav"), self.path("out"),
                                  env=self.shim_env(short=4097))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("out"), want)
                self.assertEqual([u[:4] for u in self.units("u.csv")], marks)

    def test_no_sync_gives_the_same_bytes(self):
        data = pcm(5000, 2)
        write_wav(self.path("in.wav"), data, 48000, 2)
        want, _ = self.reference("bdav", 48000, 1, 5000, data)
        self.encode("-q", "--no-sync", "--format", "bdav", "--header", self.path("in.wav"), self.path("out"))
        self.assertEqual(self.read("out"), want)
        r = self.run_tool("tone", "--no-sync", self.path("t.wav"))
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    clitest.main()
