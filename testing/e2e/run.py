#!/usr/bin/env python3
"""Runs the end-to-end tests: the real program in a real window, under Xvfb, against local
HTTPS servers, in a private mount namespace (see testing/harness.py).

    testing/e2e/run.py --build-dir DIR [--program FILE] [--artifacts DIR] [TEST ...]
    testing/e2e/run.py --build-dir DIR --prepare      # only build the variants the tests use

TEST is a module (test_main_window) or module.Class[.method]; none means every test_*.py here.
Prints one line "N passed, M failed, K skipped" at the end. Exit status: 0 when nothing
failed, 1 when something did, 77 when this machine cannot run the tests at all (not root, no
mount namespaces, tools missing).
"""

import argparse
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import support  # noqa: E402
import harness  # noqa: E402

SKIP = 77


class CountingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, help="the CMake build of the program")
    parser.add_argument("--program", type=Path, help="the program (default: in --build-dir)")
    parser.add_argument("--source-dir", type=Path, default=HERE.parent.parent)
    parser.add_argument("--artifacts", type=Path, help="screenshots and logs "
                        "(default: SOURCE/build/e2e-artifacts)")
    parser.add_argument("--prepare", action="store_true",
                        help="build the variant builds the tests need, then stop")
    parser.add_argument("tests", nargs="*")
    return parser.parse_args(argv)


def prepare():
    settings = harness.BuildSettings.from_build_dir(support.CONFIG.build_dir,
                                                    support.CONFIG.program)
    names = [n for n in support.VARIANTS
             if n != "test-constants" or not settings.uses_test_constants()]
    for name in names:
        support.variant(name)
    return 0


def main(argv):
    args = parse_args(argv)
    support.CONFIG.source_dir = args.source_dir.resolve()
    support.CONFIG.build_dir = args.build_dir.resolve() if args.build_dir else None
    support.CONFIG.program = args.program.resolve() if args.program else None
    support.CONFIG.artifacts_dir = (args.artifacts or
                                    support.CONFIG.source_dir / "build" / "e2e-artifacts").resolve()
    if args.prepare:
        if support.CONFIG.build_dir is None:
            sys.exit("--prepare needs --build-dir")
        return prepare()

    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as reason:
        print(f"e2e: cannot run here: {reason}")
        print("0 passed, 0 failed, all skipped")
        return SKIP

    loader = unittest.TestLoader()
    if args.tests:
        suite = loader.loadTestsFromNames(args.tests)
    else:
        suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))
    print(f"e2e: artifacts (screenshots, logs) go to {support.CONFIG.artifacts_dir}", flush=True)
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult)
    try:
        result = runner.run(suite)
    finally:
        harness.reap_orphans()
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    print(f"{result.passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
