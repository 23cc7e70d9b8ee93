"""Shared helpers of the end-to-end tests: where the program is and how to run it."""

import os
import subprocess
import sys
import unittest

KORVANE = os.environ.get("KORVANE", os.path.join(os.path.dirname(__file__), "../../build/korvane"))


def run(*args, timeout=30, exe=None, env=None, prefix=()):
    """Runs the program with the arguments as given; returns the finished process."""
    return subprocess.run([*prefix, exe or KORVANE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, env=env)


def main():
    unittest.main(argv=[sys.argv[0], "-v"])
