"""The harness's own pieces, without the program: if these fail, no end-to-end result means
anything. Names map to loopback only inside the namespace, the servers are trusted through the
mounted bundle and through nothing else, reports arrive, the display works, nothing is left
running."""

import json
import socket
import ssl
import subprocess
import time
import urllib.request
from pathlib import Path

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
            pid = xvfb.popen.pid
        finally:
            xvfb.stop()
        self.assertFalse(harness._alive(pid))
        self.assertFalse(Path(f"/tmp/.X11-unix/X{xvfb.display[1:]}").exists())

    def test_program_process_trees_are_stopped(self):
        run = self.stack.launch_program(program="/bin/sh",
                                        args=["-c", "sleep 600 & (sleep 600 &) ; wait"])
        # One child stays the shell's, the other is orphaned at once (re-parented to the
        # runner, still in the program's process group); both must be stopped.
        deadline = time.monotonic() + 10
        while len(harness.process_group(run.pid)) < 3:
            self.assertLess(time.monotonic(), deadline, "children did not start")
            time.sleep(0.05)
        started = harness.process_group(run.pid)
        self.assertLess(len(harness.descendants(run.pid)), 2, "no child was orphaned")
        run.stop(grace=2)
        self.assertIsNotNone(run.exit_status())
        self.assertEqual([p for p in started if harness._alive(p)], [])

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
