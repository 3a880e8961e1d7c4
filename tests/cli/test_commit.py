#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The output and its unit index are one result, and protections hold:
interrupts at random moments leave both old or both new and nothing
behind; concurrent runs into the same names leave one run's pair; a folder
whose fsync fails says what is true; a file we may not write is refused
unless --force; another process's descriptor is truncated as the shell
would; a folder we may not write in is named as the cause.

Run by CTest: test_commit.py --tool PATH --module PATH --reference PATH --shim PATH [unittest args]
"""
import os
import random
import shutil
import signal
import subprocess
import time

import clitest
from clitest import ToolCase, pcm, write_bytes, write_wav

NOBODY = 65534


class CommitTest(ToolCase):
    def runs(self, n):
        """n inputs of different lengths, and what each gives: output, index."""
        results = []
        for i in range(n):
            name = self.path(f"in{i}.wav")
            write_wav(name, pcm(48000 + 4000 * i, 2, seed=i), 48000, 2)
            out, units = self.path(f"want{i}.lpcm"), self.path(f"want{i}.csv")
            self.encode("-q", "--no-sync", "--units", units, name, out)
            results.append((name, self.read(f"want{i}.lpcm"), self.read(f"want{i}.csv")))
            os.remove(out)
            os.remove(units)
        return results

    def test_interrupts_leave_both_old_or_both_new(self):
        # The index was renamed into place before the output was committed:
        # a signal in between left a new index beside the old output.
        (inp, want_out, want_units), = self.runs(1)
        out, units = self.path("out.lpcm"), self.path("out.csv")
        rng = random.Random(24)
        catchable = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1]
        seen = set()
        # Signals from the start to a little past a whole run's length, on
        # this machine and build (a sanitizer build is slower).
        start = time.monotonic()
        self.encode("-q", "--units", units, inp, out, env=self.shim_env())
        span = (time.monotonic() - start) * 1.2
        for run in range(100):  # two runs each: with and without O_TMPFILE
            write_bytes(out, b"old output")
            write_bytes(units, b"old index")
            for tmpfile in (False, True):
                env = self.shim_env(no_tmpfile=not tmpfile)
                p = subprocess.Popen(self.tool_cmd("encode", "-q", "--units", units, inp, out),
                                     stderr=subprocess.PIPE, env=env)
                time.sleep(rng.uniform(0, span))
                p.send_signal(rng.choice(catchable))
                _, err = p.communicate(timeout=60)
                pair = (self.read("out.lpcm"), self.read("out.csv"))
                self.assertIn(pair, [(b"old output", b"old index"), (want_out, want_units)],
                              f"run {run}: a mismatched pair; {err.decode()}")
                self.assertEqual(self.leftovers(), [], f"run {run}")
                seen.add(pair[0] == want_out)
                write_bytes(out, b"old output")
                write_bytes(units, b"old index")
        self.assertEqual(seen, {False, True}, "the signals came both before and after the commit")

    def test_concurrent_runs_leave_one_runs_pair(self):
        # Sixteen runs into one OUTPUT and --units: the index beside the
        # output belonged to another run in 3 of 4 rounds.
        results = self.runs(16)
        out, units = self.path("out.lpcm"), self.path("out.csv")
        pairs = {(o, u) for _, o, u in results}
        for round_ in range(4):
            procs = [subprocess.Popen(self.tool_cmd("encode", "-q", "--no-sync", "--units", units, name, out),
                                      stderr=subprocess.PIPE) for name, _, _ in results]
            for p in procs:
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 0, err.decode())
            self.assertIn((self.read("out.lpcm"), self.read("out.csv")), pairs, f"round {round_}")
        self.assertEqual(self.leftovers(), [])

    def test_a_new_output_is_linked_straight_to_its_name(self):
        # A SIGKILL between linking the unnamed file and the rename left the
        # whole output under .brevak-XXXXXX: a new name takes no rename. A
        # replaced file does: killed there, the new output is left under
        # that name beside the old one (as the README says).
        (inp, want_out, _), = self.runs(1)
        env = self.shim_env(kill_at_rename=True)
        r = self.run_tool("encode", "-q", inp, self.path("new.lpcm"), env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("new.lpcm"), want_out)
        self.assertEqual(self.leftovers(), [])
        r = self.run_tool("encode", "-q", inp, self.path("new.lpcm"), env=env)
        self.assertEqual(r.returncode, -signal.SIGKILL)
        self.assertEqual(self.read("new.lpcm"), want_out)
        (left,) = self.leftovers()
        self.assertEqual(self.read(left), want_out)

    def test_a_folder_that_cannot_be_made_durable_is_named_and_the_output_kept(self):
        # The output had replaced the old file, yet the tool said it "was not written".
        (inp, want_out, _), = self.runs(1)
        out = self.path("out.lpcm")
        write_bytes(out, b"old")
        r = self.run_tool("encode", "-q", inp, out, env=self.shim_env(fsync_dir_eio=True))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn(f"{out} is written, but its folder {self.dir} could not be made durable", err)
        self.assertIn("Input/output error", err)
        self.assertNotIn("was not written", err)
        self.assertEqual(self.read("out.lpcm"), want_out)


class ProtectionTest(ToolCase):
    def as_nobody(self, *args):
        """A run of the tool as an ordinary user (the suite may run as root)."""
        if os.geteuid() != 0:
            return self.run_tool(*args)

        def drop():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        # The build tree may sit where that user cannot reach (a clone in a
        # 0700 directory): run copies of the tool and the module.
        bin_dir = self.path("bin")
        if not os.path.isdir(bin_dir):
            os.mkdir(bin_dir)
            for src in (clitest.TOOL, clitest.MODULE):
                shutil.copy(src, bin_dir)
            os.chmod(bin_dir, 0o755)
        tool, module = (os.path.join(bin_dir, os.path.basename(p)) for p in (clitest.TOOL, clitest.MODULE))
        return subprocess.run([tool, "--module", module, *args], capture_output=True, preexec_fn=drop, timeout=60)

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        write_wav(self.path("in.wav"), pcm(4800, 2), 48000, 2)
        os.chmod(self.path("in.wav"), 0o644)

    def test_a_file_we_may_not_write_is_refused_unless_forced(self):
        # Replaced with exit 0, where the shell's >, cp and ffmpeg refuse.
        out = self.path("ro.lpcm")
        write_bytes(out, b"keep me")
        os.chmod(out, 0o444)
        if os.geteuid() == 0:
            os.chown(out, NOBODY, NOBODY)
        r = self.as_nobody("encode", "-q", self.path("in.wav"), out)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"{out}: not replaced: the file is not writable (--force replaces it)", r.stderr.decode())
        self.assertEqual(self.read("ro.lpcm"), b"keep me")
        r = self.as_nobody("encode", "-q", "--force", self.path("in.wav"), out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.read("ro.lpcm")), 4800 * 4)

    def test_a_folder_we_may_not_write_in_is_named(self):
        # "cannot create: Permission denied" was said of the file.
        folder = self.path("locked")
        os.mkdir(folder)
        out = os.path.join(folder, "out.lpcm")
        write_bytes(out, b"")
        os.chmod(out, 0o666)
        os.chmod(folder, 0o555)
        try:
            r = self.as_nobody("encode", "-q", self.path("in.wav"), out)
        finally:
            os.chmod(folder, 0o755)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"{out}: cannot write in its folder {folder}", r.stderr.decode())
        self.assertIn("Permission denied", r.stderr.decode())

    def test_another_processs_descriptor_is_truncated(self):
        # /proc/PID/fd/N of another process: its file's start was
        # overwritten and the stale rest kept (exit 0).
        target = self.path("target.bin")
        write_bytes(target, b"\xaa" * 300000)
        holder = subprocess.Popen(["sleep", "60"], stdout=open(target, "r+b"))
        try:
            r = self.run_tool("encode", "-q", "--format", "dvd", self.path("in.wav"),
                              f"/proc/{holder.pid}/fd/1")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.read("target.bin")), 4800 * 4)


if __name__ == "__main__":
    clitest.main()
