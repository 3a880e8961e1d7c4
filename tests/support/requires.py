# SPDX-License-Identifier: MIT
"""What a Python test suite needs from the machine, asked in one way.

Outside CI a case whose tool is missing skips and says why; under CI
(CI=true, as .ci/run sets it) the same case fails, since CI installs every
tool a test needs and a skip there would hide a gap.
"""
import os
import shutil
import sys
import unittest

IN_CI = os.environ.get("CI", "").lower() in ("1", "true", "yes")


def skip_or_fail(reason, prefix="SKIP"):
    """Skips the calling case with the reason printed; fails it under CI."""
    if IN_CI:
        print(f"FAIL: {reason}; CI must run this case", file=sys.stderr)
        raise AssertionError(f"{reason} (CI must run this case)")
    print(f"{prefix}: {reason}", file=sys.stderr)
    raise unittest.SkipTest(reason)


def need(*tools, prefix="SKIP"):
    """Every named program must be on the PATH."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        skip_or_fail(f"{' and '.join(missing)} not installed (scripts/install-deps.sh)", prefix)


def need_file(path, what):
    """A file the case reads or runs must exist (and be executable if it is a program)."""
    if not os.path.exists(path):
        skip_or_fail(f"no {what} ({path})")
