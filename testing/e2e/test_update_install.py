"""The whole update, end to end in a real window: version 0.2.7 of the program, installed as a
bundle under a temporary prefix, checks, downloads and installs version 0.3.0 of the same program,
packaged and signed by scripts/make-release (the real minisign, a key made for the test runs and
compiled into both builds) and served by the local update server. The restart question shows on
the main window; "Not now" leaves the package ready; "Restart to update" replaces the bundle and
the process becomes the new version, whose page reads `__VORN_DESKTOP__.version` "0.3.0". The new
version starts with the environment and the descriptor limit the user started the old one with
(a desktop's soft limit of 1024, which each version raises for itself): a browser it opens gets
none of the variables the shell set for its own rendering, and that limit.

A package changed after the download's verification is refused by the install job; that case
needs the bytes held in the program's memory, so it is tested by the unit tests of the install
(desktop/tests/update_install_test.cpp).

The bundle's `update-installer`, which pkexec runs as root for a bundle the user cannot write,
is also started directly, as any process could start it, on a copy of the installed bundle: it
installs the release with its own signature, and refuses a signature by another key or a
correctly signed version that is not newer than its bundle's.
"""

import base64
import hashlib
import json
import resource
import shutil
import subprocess
from pathlib import Path

import harness
import servers
import support
from desktop_fixtures import Display, RecordingBrowser, screenshot_window

MANIFEST_PATH = "/downloads/macos/latest.json"
RELEASE_PATH = "/downloads/macos/"
RESTART_TITLE = "Restart Vorn to update?"
MAIN_TITLE = "Vorn"
LEAVE_TITLE = "Leave Vorn?"
# What the shell may set for its own rendering (never for the programs it starts).
RENDERING_VARIABLES = ("WEBKIT_DISABLE_COMPOSITING_MODE", "GSK_RENDERER", "GDK_DEBUG")
USER_VARIABLE = "VORN_TEST_USER_VARIABLE"
DESKTOP_LIMIT = 1024  # the soft limit on open descriptors a desktop session starts programs with


def invoke(operation, step):
    return {"check": "invoke", "command": "desktop_update",
            "args": json.dumps({"operation": operation}), "step": step}


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def environment_of(pid):
    """A process's environment as it was started (execve's), {name: value}."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().decode(errors="replace").split("\0")
    return dict(entry.split("=", 1) for entry in entries if "=" in entry)


def web_process_environments(pid):
    """The environments of the engine's web processes under a process: each started with the
    environment the program had by then, its own variables included."""
    found = []
    for child in harness.descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            if argv0.endswith(b"/WebKitWebProcess"):
                found.append(environment_of(child))
        except OSError:
            pass
    return found


class UpdateInstallTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        old = support.variant("update-signing-key")
        new = support.variant("update-signing-key-0.3.0")
        key = support.update_signing_key()
        cls.settings = old
        stack = cls.start_stack(old, "update-install")

        # Version 0.2.7, installed as a user would install it.
        cls.prefix = stack.workdir / "prefix"
        subprocess.run(["cmake", "--install", str(old.build_dir), "--prefix", str(cls.prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        cls.bundle = cls.prefix / "Vorn.app"
        cls.old_digest = digest(cls.bundle / "vorn-desktop")
        cls.bundle_copy = (stack.workdir / "copy" / "Vorn.app").resolve()
        shutil.copytree(cls.bundle, cls.bundle_copy, symlinks=True)

        # Version 0.3.0, released as a deployment would release it.
        release = stack.workdir / "release"
        updates = stack.origins["updates"]
        made = subprocess.run(
            [str(support.CONFIG.source_dir / "scripts" / "make-release"),
             "--build-dir", str(new.build_dir), "--secret-key", str(key["secret"]),
             "--public-key", str(key["public"]), "--base-url", updates + RELEASE_PATH,
             "--out", str(release), "--notes", "End-to-end release"],
            check=True, capture_output=True, text=True)
        manifest_file, package_file = (Path(line) for line in made.stdout.split())
        cls.new_digest = digest(new.program)
        cls.manifest = json.loads(manifest_file.read_text())
        cls.package = package_file.read_bytes()
        cls.release = release
        cls.package_file = package_file

        server = stack.servers["updates"]
        server.route("GET", MANIFEST_PATH, lambda request: servers.Response.json(cls.manifest))
        server.route("GET", RELEASE_PATH + package_file.name, lambda request: servers.Response(
            200, cls.package, "application/octet-stream"))
        stack.servers["app"].autorun = [
            invoke("check", "check"),
            invoke("download", "download"),
            invoke("install", "declined"),
            invoke("install", "confirmed"),
        ]
        cls.browser = RecordingBrowser(stack)
        cls.hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        cls.program = stack.launch_program(
            program="prlimit", args=[f"--nofile={DESKTOP_LIMIT}:{cls.hard_limit}", "--",
                                     str(cls.bundle / "vorn-desktop")],
            name="updating", env={USER_VARIABLE: "kept"})
        cls.display = Display(stack, cls.program)

    def step(self, name, timeout=120):
        return self.wait_report("invoke", timeout=timeout,
                                where=lambda r: r["params"].get("step") == name)

    def restart_dialog(self, shot):
        dialog = self.display.wait_titled(RESTART_TITLE, timeout=60)
        screenshot_window(self.stack, self.artifacts, dialog, shot)
        return dialog

    def test_from_0_2_7_to_0_3_0(self):
        self.assertEqual(self.manifest["version"], "0.3.0")
        check = self.step("check")
        self.assertEqual(check["value"]["phase"], "available", check)
        self.assertEqual(check["value"]["version"], "0.3.0")
        download = self.step("download")
        self.assertEqual(download["value"], {
            "phase": "ready", "currentVersion": "0.2.7", "version": "0.3.0",
            "downloaded": len(self.package), "total": len(self.package), "message": None})

        # The question, on the main window; "Not now" keeps the package.
        main = self.program.wait_for_window(where=lambda w: w.title == MAIN_TITLE)
        dialog = self.restart_dialog("restart-dialog")
        self.assertEqual(self.display.transient_for(dialog), main.id,
                         "the dialog is not attached to the main window")
        self.display.press_dialog_button(dialog, "left")
        self.display.wait_gone(dialog)
        declined = self.step("declined")
        self.assertTrue(declined["ok"], declined)
        self.assertEqual(declined["value"]["phase"], "ready")
        self.assertIsNone(declined["value"]["message"])
        self.assertEqual(digest(self.bundle / "vorn-desktop"), self.old_digest)

        # Asked again; "Restart to update". The page the new version opens reports itself.
        dialog = self.restart_dialog("restart-dialog-again")
        foreign = harness.FOREIGN_ORIGIN + "/after-restart"
        self.stack.servers["app"].autorun = ["bridge-object", invoke("status", "after restart"),
                                             {"check": "navigate", "href": foreign}]
        self.display.press_dialog_button(dialog, "right")

        after = self.step("after restart", timeout=180)
        self.assertTrue(after["ok"], after)
        self.assertEqual(after["value"], {
            "phase": "idle", "currentVersion": "0.3.0", "version": None, "downloaded": 0,
            "total": None, "message": None})
        seen = self.wait_report("bridge-object", timeout=30)
        version = [m["value"] for m in seen["before"]["members"] if m["name"] == "version"]
        self.assertEqual(version, ["0.3.0"])

        # The same process, now the new program from the replaced bundle; nothing left beside it.
        self.assertIsNone(self.program.exit_status(), self.program.stderr())
        self.assertEqual(digest(self.bundle / "vorn-desktop"), self.new_digest)
        self.assertEqual(sorted(p.name for p in self.bundle.iterdir()),
                         ["update-installer", "vorn-desktop"])
        self.assertEqual(sorted(p.name for p in self.prefix.iterdir()), ["Vorn.app", "share"])
        # The page's "confirmed" call was never answered: the process was replaced first.
        self.assertEqual([r for r in self.stack.reports.all()
                          if r.get("params", {}).get("step") == "confirmed"], [])
        gets = [r.target for r in self.stack.servers["updates"].requests() if r.method == "GET"]
        self.assertEqual(gets, [MANIFEST_PATH, RELEASE_PATH + "Vorn-0.3.0.app.tar.gz"])
        main = self.program.wait_for_window(where=lambda w: w.title == MAIN_TITLE)
        screenshot_window(self.stack, self.artifacts, main, "after-restart")

        # The new version started with the user's environment, and so does the browser it
        # opens for a page outside the app, though the shell has set variables for itself.
        set_by_shell = {name for env in web_process_environments(self.program.pid)
                        for name in RENDERING_VARIABLES if name in env}
        support.log(f"rendering variables the shell set for itself: {sorted(set_by_shell)}")
        self.display.press_dialog_button(self.display.wait_titled(LEAVE_TITLE, timeout=60),
                                         "right")
        self.assertEqual(self.browser.wait_new(), [foreign])
        self.assertEqual(self.browser.descriptor_limits(), (DESKTOP_LIMIT, self.hard_limit))
        browser_env = self.browser.environment()
        self.assertEqual(browser_env.get(USER_VARIABLE), "kept")
        self.assertEqual([name for name in RENDERING_VARIABLES if name in browser_env], [])
        started_with = environment_of(self.program.pid)
        self.assertEqual(started_with.get(USER_VARIABLE), "kept")
        self.assertEqual([name for name in RENDERING_VARIABLES if name in started_with], [])

    def run_helper(self, version, signature, package):
        """The copy's update-installer, started directly with the signature and the package on
        its standard input."""
        return subprocess.run(
            [str(self.bundle_copy / "update-installer"), str(self.bundle_copy), "vorn-desktop",
             version],
            input=signature.encode() + b"\n" + package, capture_output=True)

    def sign(self, secret_key, comment):
        signature = self.release / "check.minisig"
        subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(self.package_file),
                        "-x", str(signature), "-t", comment], check=True,
                       stdout=subprocess.DEVNULL)
        return base64.b64encode(signature.read_bytes()).decode()

    def test_the_bundles_helper_checks_the_package_itself(self):
        other = self.release / "other-key"
        other.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-s", str(other / "key"), "-p",
                        str(other / "key.pub")], check=True, stdout=subprocess.DEVNULL)
        refused = {
            "signed by another key": (
                "0.3.0", self.sign(other / "key", "timestamp:1\tversion:0.3.0")),
            "signed as the installed version": (
                "0.2.7", self.sign(support.update_signing_key()["secret"],
                                   "timestamp:1\tversion:0.2.7")),
        }
        for name, (version, signature) in refused.items():
            helper = self.run_helper(version, signature, self.package)
            self.assertNotEqual(helper.returncode, 0, name)
            self.assertEqual(digest(self.bundle_copy / "vorn-desktop"), self.old_digest, name)

        release_signature = self.manifest["platforms"]["darwin-aarch64-app"]["signature"]
        helper = self.run_helper("0.3.0", release_signature, self.package)
        self.assertEqual(helper.returncode, 0, helper.stderr)
        self.assertEqual(digest(self.bundle_copy / "vorn-desktop"), self.new_digest)
