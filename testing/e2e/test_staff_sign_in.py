"""A whole staff sign-in in the real window.

`gio open` hands the installed program a handoff address (the desktop entry in the run's home,
as a staff admin panel's link would reach it); the page then calls staff_login through the real
bridge, "pending", "challenge", "approve" with a proof, "cancel", "dismiss", against the local
staff admin server, which records exactly what it received. A second handoff is then completed
through the demo page's staff panel, pressed as a person would press it.

"Vorn navigated away" needs the main web view to leave the app origin while a request runs; the
navigation policy keeps the real window on the app origin, so that reply is covered by the unit
tests only (StaffLogin.ChecksTheCallerBeforeAndAfterTheExchange).
"""

import json
import time

import support
from test_handoff_delivery import gio_open, install_for_user, pids_running, wait_until

FLOW = "F" * 40 + "f-_"
NONCE = "N" * 40 + "n-_"
PANEL_FLOW = "P" * 40 + "p-_"
PANEL_NONCE = "Q" * 40 + "q-_"
ACCOUNT = "staff-account-0001"
SIGNATURE = "S" * 86


def invoke(args):
    return {"check": "invoke", "command": "staff_login", "args": json.dumps(args)}


class StaffSignInTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "staff-sign-in")
        cls.installed = install_for_user(stack)
        proof = {"flow_id": FLOW, "account_xid": ACCOUNT, "signature": SIGNATURE}
        stack.servers["app"].autorun = [
            invoke({"operation": "pending"}),
            invoke({"operation": "challenge", "flowId": FLOW}),
            invoke({"operation": "approve", "flowId": FLOW, "proof": proof}),
            # A proof given with "cancel" is not sent.
            invoke({"operation": "cancel", "flowId": FLOW,
                    "proof": [FLOW, ACCOUNT, SIGNATURE]}),
            # Still pending after the server's answers, until dismissed.
            invoke({"operation": "pending"}),
            invoke({"operation": "dismiss", "flowId": FLOW}),
            invoke({"operation": "pending"}),
            {"check": "staff-panel", "timeout": 90},
        ]

    def invoke_reports(self):
        return [r for r in self.stack.reports.all() if r.get("check") == "invoke"]

    def test_a_handoff_from_the_desktop_is_approved_by_the_page(self):
        log = self.stack.workdir / "gio.log"
        self.assertEqual(pids_running(self.installed), [])
        self.assertEqual(gio_open(self.stack, f"getvorn://staff-sign-in/{FLOW}#{NONCE}", log), 0)
        self.wait_report("page-loaded", timeout=120)
        try:
            wait_until(lambda: len(self.invoke_reports()) == 7, 120, "the page's seven calls")
        except AssertionError:
            self.fail(f"the page's calls: {self.invoke_reports()}\n"
                      f"program stderr:\n{log.read_text(errors='replace')[-3000:]}")
        outcome = [(r["ok"], r.get("value"), r.get("error")) for r in self.invoke_reports()]
        pending = (True, {"flow_id": FLOW}, None)
        self.assertEqual(outcome, [
            pending,
            (True, {"challenge": "sign-in-" + FLOW[:12], "flow_id": FLOW,
                    "state": "challenged"}, None),
            (True, {"account_xid": ACCOUNT, "flow_id": FLOW, "state": "approved"}, None),
            (True, {"flow_id": FLOW, "state": "canceled"}, None),
            pending,
            (True, None, None),
            (True, None, None),
        ])

        plain = ('{"flow_id":"%s","nonce":"%s"}' % (FLOW, NONCE)).encode()
        approve = ('{"flow_id":"%s","nonce":"%s","proof":{"account_xid":"%s","flow_id":"%s",'
                   '"signature":"%s"}}' % (FLOW, NONCE, ACCOUNT, FLOW, SIGNATURE)).encode()
        self.assertEqual(len(plain), 111)
        self.assertEqual(len(approve), 295 + len(ACCOUNT))
        staff = self.stack.servers["staff"]
        received = staff.staff_requests
        self.assertEqual([(r["action"], r["body"]) for r in received],
                         [("challenge", plain), ("approve", approve), ("cancel", plain)])
        for request in received:
            self.assertEqual(request["origin"], self.settings.staff_origin)
            self.assertEqual(request["content_type"], "application/json")
            # No user agent, cookie or credential.
            self.assertEqual(request["header_names"],
                             ["accept", "content-length", "content-type", "host", "origin"])
        self.assertEqual([r.method for r in staff.requests()], ["POST"] * 3)
        # The nonce left the program only inside the request bodies.
        self.assertNotIn(NONCE, log.read_text(errors="replace"))
        self.assertNotIn(NONCE, json.dumps(self.stack.reports.all()))
        self.assertEqual(len(pids_running(self.installed)), 1)

        # A second handoff, delivered to the running program, completed in the staff panel.
        self.assertEqual(gio_open(self.stack, f"getvorn://staff-sign-in/{PANEL_FLOW}#{PANEL_NONCE}",
                                  log), 0)
        panel = self.wait_report("staff-panel", timeout=120)
        self.assertNotIn("error", panel)
        shown = [(step["operation"], step["state"], json.loads(step["shown"].split(": ", 1)[1]))
                 for step in panel["steps"]]
        self.assertEqual(shown, [
            ("pending", "result ok", {"flow_id": PANEL_FLOW}),
            ("challenge", "result ok", {"challenge": "sign-in-" + PANEL_FLOW[:12],
                                        "flow_id": PANEL_FLOW, "state": "challenged"}),
            ("approve", "result ok", {"account_xid": "demo-staff-account", "flow_id": PANEL_FLOW,
                                      "state": "approved"}),
        ])
        panel_plain = ('{"flow_id":"%s","nonce":"%s"}' % (PANEL_FLOW, PANEL_NONCE)).encode()
        panel_approve = ('{"flow_id":"%s","nonce":"%s","proof":{"account_xid":"demo-staff-account",'
                         '"flow_id":"%s","signature":"%s"}}'
                         % (PANEL_FLOW, PANEL_NONCE, PANEL_FLOW, "S" * 86)).encode()
        self.assertEqual([(r["action"], r["body"]) for r in received[3:]],
                         [("challenge", panel_plain), ("approve", panel_approve)])
        self.assertEqual(len(pids_running(self.installed)), 1)
        _, pixels = self.stack.wait_for_painted_screenshot(self.artifacts / "signed-in.png")
        self.assertGreaterEqual(pixels, 2000, "the page does not show")
