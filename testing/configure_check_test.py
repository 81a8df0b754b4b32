#!/usr/bin/env python3
"""Configure refuses an APP_ORIGIN or UPDATE_PUBLIC_KEY that the program would refuse, in the
program's words, and accepts good ones and the opt-out of test builds.

    configure_check_test.py --source-dir DIR [--cmake CMAKE] [--c-compiler CC] [--cxx-compiler CXX]

Configures the real project again and again in one scratch build directory (the windowless
parts only: the check does not depend on them), with a key pair made by the real minisign tool.
"""

import argparse
import base64
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None

# The program's own report at start (testing/e2e/test_app_origin_builds.py sees it there).
NOT_BARE = ('Invalid compiled desktop app origin: '
            '"App origin cannot include a path, credentials, query, or fragment"')
NOT_PUBLIC = 'Invalid compiled desktop app origin: "A public HTTPS app origin is required"'
NOT_A_URL = 'Invalid compiled desktop app origin: "Invalid app origin"'
KEY_NOT_BASE64 = 'Invalid compiled update public key: "the public key is not Base64"'
KEY_NOT_A_FILE = ('Invalid compiled update public key: '
                  '"the public key is not a minisign public-key file"')


class ConfigureRefusesWhatTheProgramRefuses(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="vorn-configure-")
        scratch = Path(cls.scratch.name)
        subprocess.run(["minisign", "-G", "-W", "-s", str(scratch / "release.key"),
                        "-p", str(scratch / "release.pub")], check=True,
                       stdout=subprocess.DEVNULL)
        key_file = (scratch / "release.pub").read_bytes()
        cls.key_file_base64 = base64.b64encode(key_file).decode()
        # The second line alone, as `minisign -P` takes it: Base64 itself, but not of a key file.
        cls.key_line = key_file.decode().splitlines()[1]
        cls.build = scratch / "build"

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def configure(self, **settings):
        settings = {"APP_ORIGIN": "https://app.example.com", "UPDATE_PUBLIC_KEY": "",
                    "VORN_CHECK_SETTINGS": "ON", **settings}
        command = [ARGS.cmake, "-S", str(ARGS.source_dir), "-B", str(self.build), "-G", "Ninja",
                   "-DVORN_GTK=OFF", "-DBUILD_TESTING=OFF", "-DVORN_BENCH=OFF", "-DVORN_FUZZ=OFF",
                   *[f"-D{name}={value}" for name, value in settings.items()]]
        if ARGS.c_compiler:
            command.append(f"-DCMAKE_C_COMPILER={ARGS.c_compiler}")
        if ARGS.cxx_compiler:
            command.append(f"-DCMAKE_CXX_COMPILER={ARGS.cxx_compiler}")
        return subprocess.run(command, capture_output=True, text=True, timeout=900)

    def test_refusals_in_the_programs_words(self):
        cases = [
            ({"APP_ORIGIN": "https://app.example.com/"}, [NOT_BARE]),
            ({"APP_ORIGIN": "http://app.example.com"}, [NOT_PUBLIC]),
            ({"APP_ORIGIN": "https://app.vorn.local"}, [NOT_PUBLIC]),
            ({"APP_ORIGIN": "app.example.com"}, [NOT_A_URL]),
            ({"UPDATE_PUBLIC_KEY": self.key_line}, [KEY_NOT_A_FILE]),
            ({"UPDATE_PUBLIC_KEY": "*" + self.key_file_base64}, [KEY_NOT_BASE64]),
            # Both at once: each is told.
            ({"APP_ORIGIN": "https://192.0.2.1", "UPDATE_PUBLIC_KEY": self.key_line},
             [NOT_PUBLIC, KEY_NOT_A_FILE]),
        ]
        for settings, reports in cases:
            with self.subTest(**settings):
                run = self.configure(**settings)
                self.assertNotEqual(run.returncode, 0, run.stdout[-2000:])
                lines = run.stderr.splitlines()
                for report in reports:
                    self.assertIn(report, lines, run.stderr)
                self.assertIn("Configuring incomplete", run.stdout + run.stderr)

    def test_good_settings_and_the_opt_out_configure(self):
        cases = [
            # A port is part of the origin; an empty key leaves updates unverifiable, not refused.
            {"APP_ORIGIN": "https://app.example.com:8443", "UPDATE_PUBLIC_KEY": ""},
            {"UPDATE_PUBLIC_KEY": self.key_file_base64},
            # Builds that test the program's own refusal at start.
            {"APP_ORIGIN": "https://app.example.com/", "UPDATE_PUBLIC_KEY": self.key_line,
             "VORN_CHECK_SETTINGS": "OFF"},
        ]
        for settings in cases:
            with self.subTest(**settings):
                run = self.configure(**settings)
                self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-4000:])
                self.assertNotIn("Invalid compiled", run.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--c-compiler")
    parser.add_argument("--cxx-compiler")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
