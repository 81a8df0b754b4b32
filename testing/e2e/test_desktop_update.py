"""desktop_update end to end: the page drives status, check, download and status through the real
bridge, in a real window, against the local update server, and sees the phases and the progress.

The program is a variant built with the public key of a minisign key pair made for the test runs
(support.update_signing_key); the package is signed with its secret key by the real minisign.
"""

import base64
import json
import os
import subprocess
import time

import servers
import support

MANIFEST_PATH = "/downloads/macos/latest.json"
PACKAGE_PATH = "/downloads/macos/Vorn_0.3.0_aarch64.app.tar.gz"
PACKAGE_SIZE = 4 * 1024 * 1024
PIECE = 64 * 1024


def is_under_way(poll):
    """Whether a status poll of the page found the download started and not yet done."""
    return (poll["ok"] and poll["value"]["phase"] == "downloading"
            and 0 < poll["value"]["downloaded"] < PACKAGE_SIZE)


def invoke(operation, step):
    return {"check": "invoke", "command": "desktop_update",
            "args": json.dumps({"operation": operation}), "step": step}


class DesktopUpdateTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.variant("update-signing-key")
        key = support.update_signing_key()
        stack = cls.start_stack(cls.settings, "desktop-update")
        package = stack.workdir / "package.app.tar.gz"
        package.write_bytes(os.urandom(PACKAGE_SIZE))
        signature = stack.workdir / "package.minisig"
        subprocess.run(["minisign", "-S", "-s", key["secret"], "-m", package, "-x", signature,
                        "-t", "timestamp:1\tfile:Vorn_0.3.0_aarch64.app.tar.gz\tversion:0.3.0"],
                       check=True, stdout=subprocess.DEVNULL)
        origin = stack.origins["updates"]
        manifest = {
            "version": "v0.3.0",
            "notes": "Demo release",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"darwin-aarch64-app": {
                "url": origin + PACKAGE_PATH,
                "signature": base64.b64encode(signature.read_bytes()).decode()}},
        }
        cls.package_bytes = package.read_bytes()

        def pieces():
            for at in range(0, len(cls.package_bytes), PIECE):
                if at == PACKAGE_SIZE // 2:
                    # The second half waits until the page has seen the download under way,
                    # however long its status calls take. Should that never come, the download
                    # goes on after a minute (well inside the two the program gives the
                    # request), and the test fails on what the polls saw.
                    try:
                        stack.reports.wait("invoke-polling-poll", timeout=60,
                                           where=lambda r: is_under_way(r["poll"]))
                    except TimeoutError:
                        pass
                time.sleep(0.02)  # paced, so that the polls usually see the count grow as well
                yield cls.package_bytes[at:at + PIECE]

        updates = stack.servers["updates"]
        updates.route("GET", MANIFEST_PATH, lambda request: servers.Response.json(manifest))
        updates.route("GET", PACKAGE_PATH, lambda request: servers.Response(
            200, pieces(), "application/octet-stream", {"Content-Length": str(PACKAGE_SIZE)}))
        stack.servers["app"].autorun = [
            invoke("status", "first status"),
            invoke("check", "check"),
            {"check": "invoke-polling", "command": "desktop_update",
             "args": json.dumps({"operation": "download"}), "pollCommand": "desktop_update",
             "pollArgs": json.dumps({"operation": "status"}), "reportPolls": True,
             "step": "download"},
            invoke("status", "last status"),
        ]
        stack.launch_program(name="updates")

    def step(self, name):
        return self.wait_report(
            "invoke" if name != "download" else "invoke-polling", timeout=180,
            where=lambda r: r["params"].get("step") == name)

    def test_status_check_download_status(self):
        first = self.step("first status")
        self.assertTrue(first["ok"], first)
        self.assertEqual(first["value"], {"phase": "idle", "currentVersion": "0.2.7",
                                          "version": None, "downloaded": 0, "total": None,
                                          "message": None})

        check = self.step("check")
        self.assertTrue(check["ok"], check)
        self.assertEqual(check["value"]["phase"], "available")
        self.assertEqual(check["value"]["version"], "0.3.0")

        download = self.step("download")
        self.assertTrue(download["ok"], download)
        self.assertEqual(download["value"], {"phase": "ready", "currentVersion": "0.2.7",
                                             "version": "0.3.0", "downloaded": PACKAGE_SIZE,
                                             "total": PACKAGE_SIZE, "message": None})
        under_way = [p["value"] for p in download["polls"] if is_under_way(p)]
        self.assertTrue(under_way, download["polls"])
        self.assertTrue(all(p["total"] == PACKAGE_SIZE for p in under_way), under_way)
        counts = [p["downloaded"] for p in under_way]
        self.assertEqual(counts, sorted(counts))

        last = self.step("last status")
        self.assertEqual(last["value"], download["value"])

        requests = self.stack.servers["updates"].requests()
        self.assertEqual([r.target for r in requests if r.method == "GET"],
                         [MANIFEST_PATH, PACKAGE_PATH])
        shot, pixels = self.stack.wait_for_painted_screenshot(self.artifacts / "desktop-update.png")
        self.assertGreater(pixels, 2000, shot)


class InvalidUpdateEndpointTest(support.StackTestCase):
    """A build whose update endpoint breaks the endpoint rule stops in the setup hook, before
    any window exists, with status 101 and the hook's report."""

    @classmethod
    def setUpClass(cls):
        cls.settings = support.variant("invalid-update-endpoint")
        cls.start_stack(cls.settings, "invalid-update-endpoint")

    def test_stops_with_101_and_the_report_and_shows_no_window(self):
        run, status, mapped = self.launch_to_exit_watching_maps()
        self.assertEqual(status, 101, run.stderr())
        self.assertIn("Failed to setup app: error encountered during setup hook: "
                      "Updates require a public HTTPS latest.json endpoint", run.stderr())
        self.assertEqual(mapped, [], "a window was shown")
        self.assertEqual(self.stack.servers["app"].requests(), [], "the app origin was asked")
