"""The demo (testing/demo.py, what scripts/demo runs) on a display where a window manager runs, as
on a desktop: openbox puts the program's window into a frame of its own, and the demo must still
find it and keep running. The launcher the demo prints must reach the running program: a second
launch brings its window forward, and a getvorn: address goes to its handoff intake.

The test runs only the display (Xvfb) and openbox; the demo brings everything else of its own,
as it does on a desktop.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness
import support
from test_handoff_delivery import wait_until, window_state


class DemoOnADesktopTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        cls.artifacts = support.artifacts_dir("demo-desktop")
        cls.workdir = Path(tempfile.mkdtemp(prefix="vorn-demo-desktop-"))
        cls.addClassCleanup(shutil.rmtree, cls.workdir, True)
        xvfb = harness.Xvfb(log=cls.workdir / "xvfb.log").start()
        cls.addClassCleanup(xvfb.stop)
        cls.display = xvfb.display
        openbox = harness.WindowManager(log=cls.workdir / "openbox.log")
        openbox.start(dict(os.environ, DISPLAY=cls.display))
        cls.addClassCleanup(openbox.stop)

    def start_demo(self):
        log = self.workdir / "demo.log"
        self.addCleanup(lambda: shutil.copy(log, self.artifacts / log.name))
        env = {k: v for k, v in os.environ.items() if not k.startswith("SUDO_")}
        env["DISPLAY"] = self.display
        with open(log, "wb") as out:
            demo = subprocess.Popen(
                [sys.executable, str(support.TESTING_DIR / "demo.py"),
                 "--build-dir", str(self.settings.build_dir),
                 "--screenshot", str(self.artifacts / "demo.png")],
                stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self.addCleanup(harness.stop_process_tree, demo)
        return demo, log

    def run_printed(self, command, name):
        """Runs a command line as the demo printed it, as a user would paste it."""
        with open(self.workdir / f"{name}.log", "wb") as out:
            return subprocess.run(shlex.split(command), stdout=out, stderr=subprocess.STDOUT,
                                  timeout=60).returncode

    def minimise(self, wid):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", "windowminimize", "--sync", wid], check=True, env=env,
                       timeout=30)
        wait_until(lambda: window_state(self.display, wid) == (False, True), 30,
                   "the window to be minimised")

    def test_the_demo_finds_its_window_and_its_launcher_reaches_the_program(self):
        demo, log = self.start_demo()

        def output():
            return log.read_text(errors="replace")

        try:
            wait_until(lambda: "to end the demo" in output() or demo.poll() is not None, 400,
                       "the demo to show the page")
        except AssertionError:
            self.fail(f"the demo did not get to its end:\n{output()}")
        self.assertIsNone(demo.poll(), f"the demo ended:\n{output()}")
        text = output()
        self.assertRegex(text, r'page loaded: https://app\.vorn\.test/ in window "Vorn"')

        # The harness's window finder sees the program's window inside openbox's frame.
        pid = int(re.search(r"\(pid (\d+)\); waiting for the page", text).group(1))
        windows = [w for w in harness.list_windows(self.display)
                   if w.pid == pid and w.viewable]
        self.assertEqual([w.title for w in windows], ["Vorn"], windows)
        wid = windows[0].id
        flow = re.search(r"handoff is pending \(flow id ([A-Za-z0-9_-]{43})\)", text).group(1)
        program_log = Path(re.search(r"the program's output: (\S+)", text).group(1))

        def probes():
            return re.findall(r"^handoff-probe: (\w+) (\S+)$",
                              program_log.read_text(errors="replace"), re.M)

        second_launch = re.search(r"a second launch .*?:\s+(.+)$", text, re.M).group(1)
        address = re.search(r"as the desktop hands one over:\s+(.+)$", text, re.M).group(1)
        self.assertRegex(address, r"--shell-open-url 'getvorn://staff-sign-in/"
                                  r"[A-Za-z0-9_-]{43}#[A-Za-z0-9_-]{43}'$")
        self.assertIn("a handoff lives five minutes", text)

        # A second launch through the printed launcher brings the minimised window back.
        self.minimise(wid)
        self.assertEqual(self.run_printed(second_launch, "second-launch"), 0)
        wait_until(lambda: window_state(self.display, wid) == (True, False), 30,
                   "the window to come back after the second launch")

        # The printed address reaches the running program's handoff intake, which keeps the
        # demo's own handoff (still fresh) and brings the window forward.
        self.minimise(wid)
        self.assertEqual(self.run_printed(address, "address"), 0)
        wait_until(lambda: len(probes()) == 2, 30, "the address to reach the intake")
        self.assertEqual(probes(), [("stored", flow), ("kept", flow)])
        wait_until(lambda: window_state(self.display, wid) == (True, False), 30,
                   "the window to come back after the address")
        self.assertEqual([w.id for w in harness.list_windows(self.display)
                          if w.pid == pid and w.viewable], [wid])

        # Closing the window ends the program, and with it the demo.
        harness.close_window(self.display, wid)
        self.assertEqual(demo.wait(timeout=120), 0, output())
        self.assertIn("the program ended with status 0", output())
