"""The harness's own pieces, without the program: if these fail, no end-to-end result means
anything. Names map to loopback only inside the namespace, the servers are trusted through the
mounted bundle and through nothing else, reports arrive, the display works, nothing is left
running."""

import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time
import unittest
import urllib.request
from pathlib import Path
from unittest import mock

import harness
import support


def _curl(url, *extra):
    return subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30",
                           "--output", "/dev/null", "--write-out", "%{http_code}", *extra, url],
                          capture_output=True, text=True)


class HarnessTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        settings = harness.BuildSettings(
            build_dir=None, program=Path("/bin/false"),
            app_origin=harness.TEST_CONSTANTS["APP_ORIGIN"],
            staff_origin=harness.TEST_CONSTANTS["STAFF_ORIGIN"],
            update_endpoint=harness.TEST_CONSTANTS["UPDATE_ENDPOINT"])
        cls.start_stack(settings, "harness")

    def test_names_map_to_loopback_inside_the_namespace_only(self):
        for role, host in (("app", "app.vorn.test"), ("foreign", "foreign.vorn.test"),
                           ("staff", "staff.vorn.test"), ("updates", "updates.vorn.test")):
            address = socket.gethostbyname(host)
            self.assertEqual(address, self.stack.addresses[role])
            self.assertTrue(address.startswith("127."), address)
        self.assertEqual(len(set(self.stack.addresses.values())), 4)
        machine_hosts = harness.read_machine_file("/etc/hosts")
        machine_bundle = harness.read_machine_file(harness.SYSTEM_BUNDLE)
        self.assertIsNotNone(machine_hosts, "no view of the machine's own files")
        self.assertNotIn(b"vorn.test", machine_hosts)
        ca = self.stack.ca.cert.read_bytes().strip()
        self.assertNotIn(ca, machine_bundle)
        self.assertIn(ca, harness.SYSTEM_BUNDLE.read_bytes())

    def test_servers_are_trusted_through_the_system_bundle_only(self):
        for role in harness.ROLES:
            origin = self.stack.origins[role]
            result = _curl(origin + "/")  # libcurl with OpenSSL, default trust, no -k
            self.assertEqual(result.returncode, 0, f"{origin}: {result.stderr}")
            self.assertIn(result.stdout, ("200", "404"))
        with urllib.request.urlopen(self.stack.origins["app"] + "/observe.js",
                                    context=ssl.create_default_context(), timeout=30) as r:
            self.assertEqual(r.status, 200)
            self.assertIn(b"__VORN_DESKTOP__", r.read())
        # A name the certificate does not carry is refused: verification is really on.
        ip_url = f"https://{self.stack.addresses['app']}/"
        self.assertEqual(_curl(ip_url).returncode, 60)
        # And with the machine's own bundle the test CA is trusted by nothing.
        machine_bundle = self.stack.workdir / "machine-bundle.crt"
        machine_bundle.write_bytes(harness.read_machine_file(harness.SYSTEM_BUNDLE))
        plain = _curl(self.stack.origins["app"] + "/", "--cacert", str(machine_bundle))
        self.assertEqual(plain.returncode, 60, plain.stderr)

    def test_reports_of_both_web_app_servers_share_one_queue(self):
        for role in ("app", "foreign"):
            body = json.dumps({"check": "harness-probe", "from": role})
            result = subprocess.run(
                ["curl", "--silent", "--fail", "-X", "POST", "-H", "content-type: application/json",
                 "--data", body, self.stack.origins[role] + "/report"],
                capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
        for role in ("app", "foreign"):
            report = self.stack.reports.wait("harness-probe", 10, where=lambda r: r["from"] == role)
            self.assertEqual(report["_server"], role)
        with urllib.request.urlopen(self.stack.origins["app"] + "/demo-config.json",
                                    timeout=30) as r:
            config = json.load(r)
        self.assertEqual(config["origins"]["foreign"], harness.FOREIGN_ORIGIN)
        self.assertEqual(config["origins"]["app"], harness.TEST_CONSTANTS["APP_ORIGIN"])

    def test_display_takes_screenshots_and_stops_cleanly(self):
        xvfb = harness.Xvfb().start()
        try:
            shot = harness.screenshot(xvfb.display, support.artifacts_dir("harness") / "blank.png")
            size = subprocess.run(["identify", "-format", "%wx%h", str(shot)],
                                  capture_output=True, text=True, check=True).stdout
            self.assertEqual(size + "x24", harness.SCREEN_SIZE)
            server = harness.read_process(xvfb.popen.pid)
        finally:
            xvfb.stop()
        self.assertEqual(harness.still_running([server]), [])
        self.assertFalse(Path(f"/tmp/.X11-unix/X{xvfb.display[1:]}").exists())

    def test_a_display_of_its_own_keeps_running_between_clients(self):
        # An X server that resets when its last client leaves forgets the root window's
        # properties (the pause gives it the time), and drops a client that connects meanwhile.
        probe = ("xprop -root -f VORN_PROBE 8s -set VORN_PROBE kept && sleep 0.5 && "
                 "xprop -root VORN_PROBE")
        result = subprocess.run(
            [sys.executable, str(support.TESTING_DIR / "with_display.py"), "--", "sh", "-c",
             probe], capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout.strip()),
                         (0, 'VORN_PROBE(STRING) = "kept"'), result.stderr)

    def test_program_process_trees_are_stopped(self):
        run = self.stack.launch_program(program="/bin/sh",
                                        args=["-c", "sleep 600 & (sleep 600 &) ; wait"])
        # One child stays the shell's, the other is orphaned at once (re-parented to the
        # runner, still in the program's process group); both must be stopped.
        deadline = time.monotonic() + 10
        while len(harness.process_group(run.pid)) < 3:
            self.assertLess(time.monotonic(), deadline, "children did not start")
            time.sleep(0.05)
        started = [harness.read_process(pid) for pid in harness.process_group(run.pid)]
        self.assertLess(len(harness.descendants(run.pid)), 2, "no child was orphaned")
        run.stop(grace=2)
        self.assertEqual(run.exit_status(), -signal.SIGTERM)
        self.assertEqual(harness.still_running(started), [])

    def test_what_a_program_that_ended_left_running_is_stopped(self):
        run = self.stack.launch_program(program="/bin/sh", args=["-c", "sleep 600 & exit 3"])
        self.assertEqual(run.wait(timeout=10), 3)
        left = [harness.read_process(pid) for pid in harness.process_group(run.pid)]
        self.assertEqual(len(left), 1, "the program left no child running")
        run.stop(grace=2)
        self.assertEqual(run.exit_status(), 3)
        self.assertEqual(harness.still_running(left), [])

    def test_window_watcher_sees_a_window_being_shown(self):
        watcher = harness.MapWatcher(self.stack.display, self.stack.workdir / "watch.log").start()
        run = self.stack.launch_program(program="xev", args=["-name", "watched"])
        deadline = time.monotonic() + 30
        while not [w for w in harness.list_windows(self.stack.display) if w.title == "watched"]:
            self.assertLess(time.monotonic(), deadline, "xev showed no window")
            time.sleep(0.2)
        window = [w for w in harness.list_windows(self.stack.display) if w.title == "watched"][0]
        mapped = watcher.stop()
        run.stop()
        self.assertIn(window.id, mapped)

    def test_window_watcher_lists_windows_mapped_the_moment_before_it_stops(self):
        # The server has mapped them when stop() is called, but xev may not have written them
        # yet: they are listed all the same, in order, and nothing of the watcher's own is.
        # Whether xev is behind is up to the scheduler, so this is tried a few times.
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                self.assert_watcher_lists_windows_mapped_before_it_stops()

    def assert_watcher_lists_windows_mapped_before_it_stops(self):
        watcher = harness.MapWatcher(self.stack.display, self.stack.workdir / "late.log").start()
        x11 = harness.xlib()
        with harness.x_connection(self.stack.display) as connection:
            root = x11.XDefaultRootWindow(connection)
            windows = [x11.XCreateSimpleWindow(connection, root, 0, 0, 40, 40, 0, 0, 0)
                       for _ in range(3)]
            for window in windows:
                x11.XMapWindow(connection, window)
            x11.XSync(connection, 0)
            mapped = watcher.stop()
        self.assertEqual(mapped, [hex(window) for window in windows])


def start_as(pid, args, attempts=100):
    """Starts `args`, in a session of its own, as process `pid` (a free id): the kernel gives
    the next process the id after /proc/sys/kernel/ns_last_pid, unless another process starting
    meanwhile takes it first, so this tries again. None when every attempt lost that race."""
    for _ in range(attempts):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        popen = subprocess.Popen(args, start_new_session=True)
        if popen.pid == pid:
            return popen
        popen.kill()
        popen.wait()
    return None


def pidfd_target(fd):
    """The id of the process that pidfd `fd` holds (-1 once it has been reaped)."""
    for line in Path(f"/proc/self/fdinfo/{fd}").read_text().splitlines():
        if line.startswith("Pid:"):
            return int(line.split()[1])
    raise AssertionError(f"descriptor {fd} is no pidfd")


class ProcessStopTest(unittest.TestCase):
    """What the harness signals once a process it started has ended and been reaped: its id
    is free then, and the next process to start may be given it."""

    def record_signals(self):
        """Records each signal sent from here on: (call, the process's or group's id, signal)."""
        sent = []
        for module, name, target in ((os, "kill", int), (os, "killpg", int),
                                     (signal, "pidfd_send_signal", pidfd_target)):
            def record(first, sig, call=getattr(module, name), name=name, target=target):
                sent.append((name, target(first), sig))
                return call(first, sig)

            patch = mock.patch.object(module, name, record)
            patch.start()
            self.addCleanup(patch.stop)
        return sent

    def test_a_reaped_process_is_not_signalled_when_its_id_is_another_processs(self):
        ended = subprocess.Popen(["true"], start_new_session=True)
        ended.wait()
        # As another run's display, bus or server would be: in a session of its own.
        bystander = start_as(ended.pid, ["sleep", "600"])
        self.assertIsNotNone(bystander, f"could not start a process as {ended.pid}")
        self.addCleanup(harness.stop_process_tree, bystander, 2)
        sent = self.record_signals()
        harness.stop_process_tree(ended, grace=2)
        self.assertEqual(sent, [])
        self.assertIsNone(bystander.poll(), "the process given the freed id was stopped")

    def test_what_a_reaped_process_left_in_its_group_is_still_stopped(self):
        ended = subprocess.Popen(["/bin/sh", "-c", "sleep 600 & echo $!"],
                                 stdout=subprocess.PIPE, start_new_session=True)
        with ended.stdout:
            orphan = harness.read_process(int(ended.stdout.readline()))
        ended.wait()
        self.assertEqual(orphan.pgid, ended.pid)
        harness.stop_process_tree(ended, grace=2)
        self.assertEqual(harness.still_running([orphan]), [])
