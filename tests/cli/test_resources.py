#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tool's peak memory stays under a bound, whatever the length or the
resampling ratio.

Run by CTest: test_resources.py --tool PATH --module PATH --reference PATH [unittest args]
"""
import subprocess

import clitest
from requires import need_file
from clitest import ToolCase, pcm, write_bytes


class ResourcesTest(ToolCase):
    """Memory stays flat: peak RSS of the tool under a generous bound."""

    # Beyond the program's own footprint (its code and libraries, three
    # times larger in a sanitizer build).
    BOUND_KB = 56 * 1024

    def peak_kb(self, args, feed_bytes=None):
        # /usr/bin/time reports the tool alone; a child forked straight from
        # Python would count the interpreter's pages too.
        need_file("/usr/bin/time", "GNU time")
        feeder = None
        stdin = subprocess.DEVNULL
        if feed_bytes is not None:
            feeder = subprocess.Popen(["head", "-c", str(feed_bytes), "/dev/zero"],
                                      stdout=subprocess.PIPE)
            stdin = feeder.stdout
        report = self.path("rss")
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + self.tool_cmd(*args),
                           stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=300)
        if feeder:
            feeder.stdout.close()
            feeder.wait()
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(report) as f:
            return int(f.read().split()[-1])

    def test_peak_memory_stays_small(self):
        # Faults: memory grew with the input's length (530 MB for 4 hours);
        # 1 Hz to 192 kHz took gigabytes.
        write_bytes(self.path("tiny.raw"), pcm(4, 2))
        write_bytes(self.path("short.raw"), pcm(48000, 2))
        cases = [
            ("25 minutes of raw input through a pipe",
             ["encode", "-q", "--raw", "--rate", "48000", "--channels", "2", "-", "-"], 288_000_000),
            ("20 minutes resampled from 44.1 kHz",
             ["encode", "-q", "--raw", "--rate", "44100", "--channels", "2", "--resample", "48000",
              "-", "-"], 211_680_000),
            ("1 Hz to 192 kHz", ["encode", "-q", "--raw", "--rate", "1", "--channels", "2",
                                 "--resample", "192000", self.path("tiny.raw"), "-"], None),
        ]
        for name, args, feed in cases:
            with self.subTest(case=name):
                self.assertLess(self.peak_kb(args, feed) - self.peak_kb(["--version"]), self.BOUND_KB)


if __name__ == "__main__":
    clitest.main()
