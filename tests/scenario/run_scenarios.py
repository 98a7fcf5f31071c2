#!/usr/bin/env python3
"""Runs the scenario tests (tests/scenario/test_*.py) against one build of the add-in.

ctest calls it once for the native build and once for the Windows build under Wine; the
settings reach the tests through environment variables that harness.py reads.
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True, help="orvela-host executable")
    parser.add_argument("--lib", required=True, help="the add-in library")
    parser.add_argument("--probe", default="", help="terminal_probe: one request through the request core")
    parser.add_argument("--platform", required=True, choices=["posix", "win32"])
    parser.add_argument("--emulator", default="", help="runs the programs of a cross build (Wine, qemu-i386)")
    parser.add_argument("patterns", nargs="*", default=["test_*.py"], help="scenario files to run")
    args = parser.parse_args()

    os.environ["ORVELA_HOST"] = args.host
    os.environ["ORVELA_LIB"] = args.lib
    os.environ["ORVELA_PLATFORM"] = args.platform
    os.environ["ORVELA_EMULATOR"] = args.emulator
    os.environ["ORVELA_PROBE"] = args.probe
    os.environ.setdefault("ORVELA_TERMINAL", os.path.join(ROOT, "dist", "linux-x86_64", "orvela-terminal"))

    sys.path.insert(0, HERE)
    suite = unittest.TestSuite(unittest.defaultTestLoader.discover(HERE, pattern=p, top_level_dir=HERE)
                               for p in args.patterns)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A module or class skipped as a whole is reported without being counted as run.
    ran = [t for t, _ in result.failures + result.errors + result.skipped if hasattr(t, "_testMethodName")]
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - len(ran)
    print(f"{passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
