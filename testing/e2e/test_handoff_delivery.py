"""getvorn: addresses handed over by the desktop's own plumbing, end to end.

The program is installed with `cmake --install` into the run's home (~/.local, the per-user
installation of the README), registered as the handler of x-scheme-handler/getvorn with
`xdg-mime`, and reached with `gio open`, as a staff admin panel's link would reach it. Openbox
runs on the display, so that windows can really be minimised and the active window be read.

Until the page can ask for it, the handoff the program kept is read from the line that test
builds write to standard error ("handoff-probe: stored|kept <flow id>").
"""

import os
import re
import subprocess
import time
from pathlib import Path

import harness
import support

FLOW_A = "A" * 40 + "a-_"
NONCE_A = "N" * 43
FLOW_B = "B" * 43
NONCE_B = "n" * 43


def handoff_address(flow, nonce):
    return f"getvorn://staff-sign-in/{flow}#{nonce}"


def install_for_user(stack):
    """`cmake --install` into ~/.local and the scheme default set as the README says; returns
    the installed executable."""
    prefix = stack.home / ".local"
    subprocess.run(["cmake", "--install", str(stack.settings.build_dir), "--prefix", str(prefix)],
                   check=True, capture_output=True)
    env = stack._base_env()
    subprocess.run(["xdg-mime", "default", "app.vorn.desktop.desktop",
                    "x-scheme-handler/getvorn"], check=True, env=env, capture_output=True)
    return prefix / "Vorn.app" / "vorn-desktop"


def gio_open(stack, address, stderr_path):
    """Runs `gio open ADDRESS` in the run's session; what it starts inherits `stderr_path`."""
    with open(stderr_path, "ab") as err:
        return subprocess.run(["gio", "open", address], env=stack._base_env(),
                              cwd=str(stack.home), stdout=err, stderr=err, timeout=60).returncode


def pids_running(executable):
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


def client_windows(display, pid):
    """The window manager's client windows of a process."""
    env = dict(os.environ, DISPLAY=display)
    listed = harness.root_property(display, "_NET_CLIENT_LIST") or ""
    found = []
    for wid in re.findall(r"0x[0-9a-f]+", listed):
        props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True,
                               text=True, env=env).stdout
        if f"= {pid}" in props:
            found.append(wid)
    return found


def window_state(display, wid):
    """(viewable, minimised) of a client window."""
    env = dict(os.environ, DISPLAY=display)
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                          env=env).stdout
    state = subprocess.run(["xprop", "-id", wid, "WM_STATE", "_NET_WM_STATE"],
                           capture_output=True, text=True, env=env).stdout
    return ("Map State: IsViewable" in info,
            "Iconic" in state or "_NET_WM_STATE_HIDDEN" in state)


def active_window(display):
    value = harness.root_property(display, "_NET_ACTIVE_WINDOW") or ""
    match = re.search(r"0x[0-9a-f]+", value)
    return int(match.group(0), 16) if match else None


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


class HandoffWhileRunningTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "handoff-running", window_manager=True)
        cls.installed = install_for_user(stack)
        cls.program = stack.launch_program(program=cls.installed)

    def probes(self):
        return re.findall(r"^handoff-probe: (\w+) (\S+)$", self.program.stderr(), re.M)

    def main_window(self):
        windows = client_windows(self.stack.display, self.program.pid)
        self.assertEqual(len(windows), 1, windows)
        return windows[0]

    def minimise_under_another_window(self, wid):
        """Minimises our window and activates a window of another client."""
        env = dict(os.environ, DISPLAY=self.stack.display)
        subprocess.run(["xdotool", "windowminimize", "--sync", wid], check=True, env=env,
                       timeout=30)
        wait_until(lambda: window_state(self.stack.display, wid) == (False, True), 30,
                   "the window to be minimised")
        self.activate_another_application(wid)

    def activate_another_application(self, wid):
        env = dict(os.environ, DISPLAY=self.stack.display)
        other = subprocess.Popen(["xev", "-name", "another-application"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.addCleanup(harness.stop_process_tree, other, 2)
        wait_until(lambda: active_window(self.stack.display) not in (None, 0, int(wid, 16)), 30,
                   "another window to be active")

    def assert_forward_and_active(self, wid):
        wait_until(lambda: window_state(self.stack.display, wid) == (True, False), 30,
                   "the window to come back")
        wait_until(lambda: active_window(self.stack.display) == int(wid, 16), 30,
                   "the window to be active")

    def assert_painted(self, name):
        _, pixels = self.stack.wait_for_painted_screenshot(self.artifacts / name)
        self.assertGreaterEqual(pixels, 2000, f"the page does not show in {name}")

    def test_deliveries_and_second_launches(self):
        self.wait_report("page-loaded", timeout=120)
        wait_until(lambda: len(client_windows(self.stack.display, self.program.pid)) == 1, 60,
                   "the main window")
        wid = self.main_window()

        # A plain second launch whose argument is a handoff address: the window comes back from
        # minimised and is activated over another application; the address is not taken.
        self.minimise_under_another_window(wid)
        second = self.stack.launch_program(program=self.installed,
                                           args=[handoff_address(FLOW_A, NONCE_A)],
                                           name="plain-second")
        self.assertEqual(second.wait(timeout=60), 0, second.stderr())
        self.assert_forward_and_active(wid)
        self.assert_painted("after-second-launch.png")
        self.assertEqual(self.probes(), [])

        # The desktop hands over an address while the program runs: stored, window forward.
        self.minimise_under_another_window(wid)
        self.assertEqual(gio_open(self.stack, handoff_address(FLOW_A, NONCE_A),
                                  self.stack.workdir / "gio-1.log"), 0)
        wait_until(lambda: self.probes() == [("stored", FLOW_A)], 30, "the handoff to be stored")
        self.assert_forward_and_active(wid)
        self.assert_painted("after-delivery.png")

        # A second address while the first is fresh: the first stays.
        self.assertEqual(gio_open(self.stack, handoff_address(FLOW_B, NONCE_B),
                                  self.stack.workdir / "gio-2.log"), 0)
        wait_until(lambda: len(self.probes()) == 2, 30, "the second delivery")
        self.assertEqual(self.probes()[1], ("kept", FLOW_A))

        # Shown but behind another application's active window: a second launch activates it.
        self.activate_another_application(wid)
        self.assertEqual(window_state(self.stack.display, wid), (True, False))
        second = self.stack.launch_program(program=self.installed, name="plain-second-2")
        self.assertEqual(second.wait(timeout=60), 0, second.stderr())
        wait_until(lambda: active_window(self.stack.display) == int(wid, 16), 30,
                   "the window to be active again")

        # Every delivery was handed to this one process; nothing else of ours still runs.
        self.assertEqual(pids_running(self.installed), [self.program.pid])
        self.assertNotIn(NONCE_A, self.program.stderr())


class HandoffAtFirstStartTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "handoff-first-start")
        cls.installed = install_for_user(stack)

    def test_gio_open_starts_the_program_with_the_address(self):
        log = self.stack.workdir / "gio-first.log"
        self.assertEqual(pids_running(self.installed), [])
        self.assertEqual(gio_open(self.stack, handoff_address(FLOW_A, NONCE_A), log), 0)
        wait_until(lambda: len(pids_running(self.installed)) == 1, 60, "the program to start")
        self.wait_report("page-loaded", timeout=120)
        text = log.read_text(errors="replace")
        self.assertEqual(re.findall(r"^handoff-probe: (\w+) (\S+)$", text, re.M),
                         [("stored", FLOW_A)])
        pid = pids_running(self.installed)[0]
        windows = [w for w in harness.list_windows(self.stack.display)
                   if w.pid == pid and w.viewable]
        self.assertEqual(len(windows), 1, windows)
        _, pixels = self.stack.wait_for_painted_screenshot(self.artifacts / "first-start.png")
        self.assertGreaterEqual(pixels, 2000, "the page does not show")
