"""device_vault end to end: the page keeps a device secret in a real gnome-keyring-daemon through
the real bridge, and the secret outlives the program (and the daemon).

The stack starts its own keyring daemon on the run's private session bus, with a new login
keyring under the run's empty home. The first program run saves a secret and reads it back; the
item is then looked at with `secret-tool` on the same bus; the program and the daemon are
stopped, the daemon is started again on the same keyring, and a second program run reads the
secret, forgets it and reads null.

Slot and secret are throwaway values made for each run; the secret is never printed.
"""

import base64
import json
import os
import re
import secrets
import subprocess

import harness
import support

SERVICE_PREFIX = "app.vorn.device-vault.v1:"
SCHEMA = "app.vorn.shell.Credential"
UNAVAILABLE = "Device storage is unavailable for this page"
UNKNOWN_OPERATION = "Unknown device storage operation"
INVALID_SECRET = "Invalid device secret"


def device_secret():
    """22 characters of unpadded URL-safe Base64: 16 random bytes."""
    return base64.urlsafe_b64encode(os.urandom(16)).rstrip(b"=").decode()


def vault(operation, slot, value=None, name=None):
    args = {"operation": operation, "slot": slot}
    if value is not None:
        args["value"] = value
    return {"check": "invoke", "command": "device_vault", "args": json.dumps(args),
            "step": name or operation}


def fields(text):
    """The "name = value" lines of `secret-tool search` output, in order."""
    return [tuple(part.strip() for part in line.split(" = ", 1))
            for line in text.splitlines() if " = " in line]


class DeviceVaultTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        cls.artifacts = support.artifacts_dir("device-vault")
        cls.stack = harness.Stack(cls.settings, name="device-vault", artifacts_dir=cls.artifacts,
                                  keyring=True)
        cls.addClassCleanup(cls._stop_stack)
        cls.stack.start()
        cls.service = SERVICE_PREFIX + cls.settings.app_origin
        cls.slot = secrets.token_hex(32)
        cls.other_slot = secrets.token_hex(32)
        cls.secret = device_secret()
        cls.stack.servers["app"].autorun = [
            vault("read", cls.slot, name="read before save"),
            vault("save", cls.slot, cls.secret),
            vault("read", cls.slot, name="read after save"),
            vault("save", cls.slot, cls.secret + "A", name="save 23 characters"),
            vault("read", cls.slot, name="read after refused save"),
            vault("read", cls.slot.upper(), name="upper-case slot"),
            vault("save", cls.slot[:-1], cls.secret, name="63-character slot"),
            vault("Read", cls.slot, name="word with a capital"),
            vault("forget", cls.other_slot, name="forget a slot never saved"),
        ]
        cls.first_run = cls.stack.launch_program(name="first-run")

    def step(self, name, after=0, timeout=120):
        try:
            report = self.stack.reports.wait("invoke", timeout, after=after,
                                             where=lambda r: r["params"].get("step") == name)
        except TimeoutError as error:
            self.fail(f"{error}\nprogram stderr:\n{self._program_stderr()}")
        self.assertEqual(report["origin"], self.settings.app_origin)
        return report

    def assertAnswered(self, report, value):
        self.assertTrue(report["ok"], f"{report['params']['step']}: {report.get('error')}")
        self.assertEqual(report["value"], value, report["params"]["step"])

    def assertRefused(self, report, text):
        self.assertEqual((report["ok"], report.get("error")), (False, text),
                         report["params"]["step"])

    def keyring_items(self):
        """The keyring's items for this origin's service, asked of the daemon on the run's bus:
        a list of [path, {field: value}] (label, secret, schema, attribute.NAME, ...)."""
        env = {k: v for k, v in self.stack._base_env().items() if k != "DISPLAY"}
        found = subprocess.run(["secret-tool", "search", "--all", "service", self.service],
                               env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(found.returncode, 0, found.stderr)
        # One "[path]" line per item on stdout with its label and secret; secret-tool writes
        # the attributes to stderr, so they are told apart by item only when there is one.
        paths = re.findall(r"^\[(.+)\]$", found.stdout, re.M)
        if len(paths) != 1:
            return [[path, {}] for path in paths]
        return [[paths[0], dict(fields(found.stdout) + fields(found.stderr))]]

    def test_refusals_come_before_or_instead_of_the_store(self):
        self.assertRefused(self.step("upper-case slot"), UNAVAILABLE)
        self.assertRefused(self.step("63-character slot"), UNAVAILABLE)
        # A word outside the three is tested only once the store was reached.
        self.assertRefused(self.step("word with a capital"), UNKNOWN_OPERATION)
        self.assertRefused(self.step("save 23 characters"), INVALID_SECRET)
        self.assertAnswered(self.step("forget a slot never saved"), None)

    def test_secret_outlives_the_program_and_is_forgotten(self):
        self.assertAnswered(self.step("read before save"), None)
        self.assertAnswered(self.step("save"), None)
        # Compared without assertEqual, which would print the secret on failure.
        self.assertTrue(self.step("read after save")["value"] == self.secret,
                        "the secret read back is not the one saved")
        self.assertTrue(self.step("read after refused save")["value"] == self.secret,
                        "a refused save changed the stored secret")
        self.step("forget a slot never saved")  # the first run's last check

        # The keyring holds one item for the slot: our schema, the service and the slot as its
        # attributes, the secret as its secret and nowhere else.
        items = self.keyring_items()
        self.assertEqual(len(items), 1, [path for path, _ in items])
        item = items[0][1]
        self.assertEqual(item.get("schema"), SCHEMA)
        self.assertEqual(item.get("attribute.service"), self.service)
        self.assertEqual(item.get("attribute.account"), self.slot)
        self.assertTrue(item.get("secret") == self.secret, "the item's secret is not the one saved")
        shown = [v for k, v in item.items() if k != "secret"]
        self.assertFalse(any(self.secret in v for v in shown),
                         "the secret shows in the item's label or attributes")

        # Neither the program nor the daemon keeps it in memory only.
        self.first_run.stop()
        self.stack.keyring.stop()
        self.stack.keyring.start(self.stack._base_env())
        after = len(self.stack.reports.all())
        self.stack.servers["app"].autorun = [
            vault("read", self.slot, name="second run: read"),
            vault("forget", self.slot, name="second run: forget"),
            vault("read", self.slot, name="second run: read after forget"),
            vault("forget", self.slot, name="second run: forget again"),
        ]
        self.stack.launch_program(name="second-run")
        self.assertTrue(self.step("second run: read", after=after)["value"] == self.secret,
                        "the secret did not outlive the program")
        self.assertAnswered(self.step("second run: forget", after=after), None)
        self.assertAnswered(self.step("second run: read after forget", after=after), None)
        self.assertAnswered(self.step("second run: forget again", after=after), None)
        self.assertEqual(self.keyring_items(), [], "forget left the item in the keyring")
