"""What the end-to-end tests share: the run's configuration, variant builds, a base test case.

run.py fills `CONFIG` before it loads the tests.
"""

import base64
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

TESTING_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TESTING_DIR))

import harness  # noqa: E402

# Variant builds the tests use: a name and the constants that differ from the test constants.
VARIANTS = {
    # Used only when the build under test was not compiled with the test constants.
    "test-constants": {"VORN_HANDOFF_PROBE": "ON"},
    "app-port-8443": {"APP_ORIGIN": "https://app.vorn.test:8443"},
    # Configure refuses this origin as the program does; the test needs the program's refusal.
    "invalid-app-origin": {"APP_ORIGIN": "https://app.vorn.test/", "VORN_CHECK_SETTINGS": "OFF"},
    "invalid-update-endpoint": {
        "UPDATE_ENDPOINT": "https://updates.vorn.test/downloads/macos/latest.json?"},
    # The public half of a key pair made for the test runs (update_signing_key below).
    "update-signing-key": {"UPDATE_PUBLIC_KEY": lambda: update_signing_key()["public_base64"]},
    # The same program as a newer version: what the end-to-end update installs over the above.
    "update-signing-key-0.3.0": {
        "UPDATE_PUBLIC_KEY": lambda: update_signing_key()["public_base64"],
        "VORN_VERSION_OVERRIDE": "0.3.0"},
}


@dataclass
class Config:
    source_dir: Path
    build_dir: Path = None
    program: Path = None
    artifacts_dir: Path = None


CONFIG = Config(source_dir=TESTING_DIR.parent)

_main_build = None


def log(message):
    print(message, file=sys.stderr, flush=True)


def main_build():
    """The program with the test constants: the build under test when it has them, else the
    "test-constants" variant."""
    global _main_build
    if _main_build is None:
        if CONFIG.build_dir is None:
            raise unittest.SkipTest("no build given (--build-dir)")
        settings = harness.BuildSettings.from_build_dir(CONFIG.build_dir, CONFIG.program)
        if not settings.uses_test_constants():
            log(f"{CONFIG.build_dir} has APP_ORIGIN={settings.app_origin!r}, not the test "
                f"constants; using the test-constants variant")
            settings = variant("test-constants")
        if not settings.program.is_file():
            raise AssertionError(f"no program at {settings.program}; build vorn-desktop first")
        _main_build = settings
    return _main_build


def variant_arguments(name):
    constants = dict(harness.TEST_CONSTANTS)
    constants.update(VARIANTS[name])
    arguments = [f"-D{key}={value() if callable(value) else value}"
                 for key, value in constants.items()]
    # Batched into unity sources as the build under test is, so that ccache serves the variant
    # every object its settings do not touch.
    if CONFIG.build_dir is not None:
        cache = harness.read_cmake_cache(CONFIG.build_dir / "CMakeCache.txt")
        if "CMAKE_UNITY_BUILD" in cache:
            arguments.append(f"-DCMAKE_UNITY_BUILD={cache['CMAKE_UNITY_BUILD']}")
    return arguments


def variant(name):
    """Builds variant `name` (a no-op when it is up to date) and returns its settings."""
    directory = CONFIG.source_dir / "build" / f"variant-{name}"
    logfile = artifacts_dir() / f"variant-{name}.log"
    log(f"building variant {name} in {directory} (log: {logfile})")
    started = time.monotonic()
    with open(logfile, "wb") as out:
        result = subprocess.run(
            [str(TESTING_DIR / "build_variant.sh"), name, *variant_arguments(name)],
            stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        tail = logfile.read_text(errors="replace")[-4000:]
        raise AssertionError(f"building variant {name} failed:\n{tail}")
    log(f"variant {name} ready after {time.monotonic() - started:.0f} s")
    return harness.BuildSettings.from_build_dir(directory)


def update_signing_key():
    """A minisign key pair for the update tests, made once under build/ (never
    committed, never compiled in but for its public half): {"secret", "public", "public_base64"}."""
    directory = CONFIG.source_dir / "build" / "update-signing-key-material"
    secret, public = directory / "update.key", directory / "update.pub"
    if not secret.exists() or not public.exists():
        directory.mkdir(parents=True, exist_ok=True)
        subprocess.run(["minisign", "-G", "-f", "-W", "-s", str(secret), "-p", str(public)],
                       check=True, stdout=subprocess.DEVNULL)
    return {"secret": secret, "public": public,
            "public_base64": base64.b64encode(public.read_bytes()).decode()}


def artifacts_dir(*parts):
    path = Path(CONFIG.artifacts_dir or CONFIG.source_dir / "build" / "e2e-artifacts", *parts)
    path.mkdir(parents=True, exist_ok=True)
    return path


class StackTestCase(unittest.TestCase):
    """A test class that runs one Stack for all its tests (starting WebKit is slow)."""

    stack = None

    @classmethod
    def start_stack(cls, settings, name, **options):
        cls.artifacts = artifacts_dir(name)
        cls.stack = harness.Stack(settings, name=name, artifacts_dir=cls.artifacts, **options)
        cls.addClassCleanup(cls._stop_stack)
        cls.stack.start()
        return cls.stack

    @classmethod
    def _stop_stack(cls):
        if cls.stack is None:
            return
        try:
            for run in cls.stack.runs:
                run.stop()
            cls.stack.save_logs(cls.artifacts)
        finally:
            cls.stack.stop()
            cls.stack = None

    def launch_to_exit_watching_maps(self, **launch_options):
        """Launches the program, waits for it to end, and returns the run, its exit status and
        the windows mapped meanwhile."""
        watcher = harness.MapWatcher(self.stack.display, self.stack.workdir / "maps.log").start()
        run = self.stack.launch_program(**launch_options)
        status = run.wait(timeout=60)
        # Whatever the program mapped before it ended is in the watcher's log by the time
        # stop() has seen its own marker there.
        return run, status, watcher.stop()

    def wait_report(self, check, timeout=90, where=None):
        try:
            return self.stack.reports.wait(check, timeout, where=where)
        except TimeoutError as error:
            self.fail(f"{error}\nprogram stderr:\n{self._program_stderr()}")

    def _program_stderr(self):
        texts = [run.stderr()[-3000:] for run in self.stack.runs]
        return "\n---\n".join(texts) if texts else "(no program started)"
