#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The peak memory of an encode does not grow with the input's length.

Run by CTest: test_memory.py --tool PATH --module PATH --reference PATH --shim PATH GROUP
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clitest  # noqa: E402
from clitest import ToolCase  # noqa: E402


class MemoryTest(ToolCase):
    # A child's peak counts the memory of the process it was started from,
    # so the tool is started from a small interpreter of its own.
    MEASURE = ("import resource, subprocess, sys\n"
               "r = subprocess.run(sys.argv[1:], stderr=subprocess.PIPE)\n"
               "sys.stderr.buffer.write(r.stderr)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
               "sys.exit(r.returncode)\n")

    def startup_rss_kib(self):
        """The tool's own footprint before any work: its code and libraries
        (three times larger in a sanitizer build, and growing with it)."""
        r = subprocess.run([sys.executable, "-c", self.MEASURE] + self.tool_cmd("--version", module=False),
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return int(r.stdout.split()[-1])

    def peak_rss_kib(self, size, *extra):
        """Peak resident memory of one encode of `size` bytes of silence."""
        raw = self.path("in.raw")
        with open(raw, "wb") as f:
            f.truncate(size)  # sparse: no disk, fast to read
        r = subprocess.run([sys.executable, "-c", self.MEASURE] +
                           self.tool_cmd("encode", "-q", *extra, "--raw", "--rate", "48000",
                                         "--channels", "2", raw, "/dev/null"),
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.remove(raw)
        return int(r.stdout)

    def test_peak_memory_does_not_grow_with_the_length(self):
        # It grew by about 32 bytes per unit, index or not: 137 MB an hour.
        for fmt in ("dvd", "wav"):
            for extra in ([], ["--units", "/dev/null"]):
                with self.subTest(fmt=fmt, options=extra):
                    short = self.peak_rss_kib(8 << 20, "--format", fmt, *extra)
                    long = self.peak_rss_kib(768 << 20, "--format", fmt, *extra)
                    self.assertLess(long - short, 4096, (short, long))
                    # What the run takes beyond the program itself.
                    self.assertLess(long - self.startup_rss_kib(), 24 << 10)


if __name__ == "__main__":
    clitest.main()
