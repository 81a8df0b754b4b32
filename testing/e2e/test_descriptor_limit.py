"""A flood of staff sign-ins under the descriptor limit a desktop session gives a program.

The page starts "challenge" calls at once against a staff admin server that takes every
connection and never answers a challenge (testing/held_staff_server.py), so each call holds its
connection until its 15-second limit. Beside a flood of 2,000 the page calls the other commands,
and the program must serve them as if nothing were happening: it may hold only as many
connections as its limit leaves room for.

The lab page (testing/e2e/desktop_fixtures.py) runs the flood when the test says, after the
test has set the limits it wants on the running program.
"""

import os
import resource
import subprocess

import harness
import servers
import support
from desktop_fixtures import Display, PageLab, RecordingBrowser, poll
from held_staff_server import HeldStaffServer

MAIN_TITLE = "Vorn"
LEAVE_TITLE = "Leave Vorn?"
FLOW = "F" * 40 + "f-_"
NONCE = "N" * 40 + "n-_"
HANDOFF = f"getvorn://staff-sign-in/{FLOW}#{NONCE}"
SLOT = "d" * 64
SECRET = "s" * 22
FLOOD = 2000
COULDNT_REACH = "Couldn't reach the admin panel. Check your connection and approved network."
USE_SETTINGS = "Use your operating system's microphone and camera settings"
DESKTOP_LIMIT = 1024


def room(limit):
    """How many exchanges the HTTP client carries at once under a descriptor limit: it keeps 192
    descriptors for the rest of the program and counts 4 for each exchange."""
    return (limit - 192) // 4


def descriptors(pid):
    """How many descriptors process `pid` holds, less the files under /proc and /sys that the
    web engine's memory monitor opens, in its own time, and keeps."""
    held = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        held += not target.startswith(("/proc/", "/sys/"))
    return held


def connections_to(address, port):
    """How many TCP connections to `address`:`port` are established on this machine (IPv4),
    whether or not the server has accepted them yet."""
    wanted = "%s:%04X" % ("".join("%02X" % int(part) for part in reversed(address.split("."))),
                          port)
    established = "01"
    with open("/proc/net/tcp") as table:
        next(table)
        return sum(1 for line in table if line.split()[2:4] == [wanted, established])


def descriptor_limits(pid):
    """The soft and hard limits on open descriptors of process `pid`."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError(f"no descriptor limit in /proc/{pid}/limits")


class DescriptorLimitTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "descriptor-limit", keyring=True)
        # The machine's own hard limit: the program may raise its soft limit up to it.
        cls.hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        old = stack.servers.pop("staff")
        old.stop()
        cls.staff = HeldStaffServer("staff", old.address, old.port, stack.certificate).start()
        stack.servers["staff"] = cls.staff
        stack.servers["app"].route("GET", "/staff-held",
                                   lambda request: servers.Response.json(cls.staff.counts()))
        cls.lab = PageLab(stack)
        cls.browser = RecordingBrowser(stack)

    def launch(self, name, soft_limit=None):
        """The program with a pending handoff, started with `soft_limit` (and the machine's hard
        limit) when given; returns its run once its lab page is ready."""
        mark = self.lab.mark()
        args = ["--shell-open-url", HANDOFF]
        if soft_limit is None:
            program = self.stack.launch_program(args=args, name=name)
        else:
            program = self.stack.launch_program(
                program="prlimit",
                args=[f"--nofile={soft_limit}:{self.hard_limit}", "--",
                      str(self.settings.program), *args], name=name)
        self.addCleanup(program.stop)
        self.lab.wait_ready(after=mark)
        program.wait_for_window(where=lambda w: w.title == MAIN_TITLE)
        pending = self.lab.run("invoke", command="staff_login", args={"operation": "pending"})
        self.assertEqual(pending.get("value"), {"flow_id": FLOW}, pending)
        return program

    def flood(self, program, count, during=(), while_waiting=lambda: None):
        """The lab's report on a flood of `count` calls, calling `while_waiting` every 0.2 s
        until it comes; fails at once should the program end meanwhile.

        The calls `during` start some seconds after the page has made the flood's last call,
        once the server holds a hundred of its requests: as a page's other calls would come
        while its sign-ins hang. Under the limit, calls beyond the room wait their turn, so a
        sign-in started then gets its turn once the flood's calls have run out of time, seconds
        before its own would."""
        self.staff.count_most_held_anew()
        if during:
            step = self.lab.queue("staff-flood", count=count, flowId=FLOW, heldBefore=100,
                                  duringAfterMs=9000, during=list(during))
        else:
            step = self.lab.queue("staff-flood", count=count, flowId=FLOW, heldBefore=0,
                                  duringAfterMs=0, during=[])

        def reported():
            while_waiting()
            found = [r for r in self.lab.reports.all()
                     if r.get("check") == "lab-step" and r.get("index") == step]
            return found[0] if found else program.exit_status() is not None

        report = poll(reported, 180)
        self.assertIsNone(program.exit_status(), program.stderr()[-3000:])
        self.assertTrue(report, "the flood did not end within 180 s")
        self.assertEqual(report.get("settled"), count, report)
        if during:
            self.assertEqual(report["settledWhenCalled"], 0,
                             f"the flood had ended before the calls beside it: {report}")
        return report

    def test_a_flood_at_the_desktop_limit_leaves_room_for_everything_else(self):
        program = self.launch("hard-limit")
        saved = self.lab.run("invoke", command="device_vault",
                             args={"operation": "save", "slot": SLOT, "value": SECRET})
        self.assertTrue(saved["ok"], saved)
        # The HTTP client opens its own descriptors with its first exchange.
        cancel = self.lab.run("invoke", command="staff_login",
                              args={"operation": "cancel", "flowId": FLOW})
        self.assertTrue(cancel["ok"], cancel)
        # Hard and soft alike, after the program started: raising cannot help it here.
        subprocess.run(["prlimit", "--pid", str(program.pid),
                        f"--nofile={DESKTOP_LIMIT}:{DESKTOP_LIMIT}"], check=True)
        before = descriptors(program.pid)

        report = self.flood(program, FLOOD, during=[
            {"name": "media", "command": "media_permissions", "args": {"operation": "status"}},
            {"name": "vault", "command": "device_vault",
             "args": {"operation": "read", "slot": SLOT}},
            {"name": "cancel", "command": "staff_login",
             "args": {"operation": "cancel", "flowId": FLOW}},
        ])
        # Every call got the one answer a call gets that cannot be sent in its time.
        self.assertEqual(report["outcomes"], {COULDNT_REACH: FLOOD}, report)
        self.assertLessEqual(report["longestMs"], 20_000, report)
        during = report["during"]
        support.log(f"making the flood's calls: {report['makingMs']} ms; the longest of them: "
                    f"{report['longestMs']} ms; during it: "
                    + ", ".join(f"{name} {call['ms']} ms" for name, call in during.items()))
        self.assertEqual((during["media"]["ok"], during["media"]["error"]),
                         (False, USE_SETTINGS), during)
        self.assertLessEqual(during["media"]["ms"], 1_000, during)
        self.assertTrue(during["vault"]["ok"] and during["vault"]["value"] == SECRET,
                        "the device vault did not read the saved secret during the flood")
        self.assertLessEqual(during["vault"]["ms"], 5_000, during)
        self.assertEqual(during["cancel"].get("value"), {"flow_id": FLOW, "state": "canceled"},
                         during)
        self.assertLessEqual(during["cancel"]["ms"], 15_000, during)

        # Many at once, as the limit allows; never more than it.
        most_held = self.staff.counts()["most_held"]
        support.log(f"requests held at once under a limit of {DESKTOP_LIMIT}: {most_held}")
        self.assertGreaterEqual(most_held, 200)
        self.assertLess(most_held, DESKTOP_LIMIT)
        self.assertTrue(poll(lambda: descriptors(program.pid) <= before + 5, 60),
                        f"{descriptors(program.pid)} descriptors open after the flood, "
                        f"{before} before")

    def test_the_limit_is_raised_at_start_and_programs_started_get_the_old_one(self):
        if self.hard_limit <= DESKTOP_LIMIT:
            self.skipTest(f"the hard limit here is {self.hard_limit}: nothing to raise")
        program = self.launch("soft-limit", soft_limit=DESKTOP_LIMIT)
        self.assertEqual(descriptor_limits(program.pid), (self.hard_limit, self.hard_limit))

        # More calls than the desktop's limit leaves room for, all of which the raised one
        # does: with the limit raised, none waits for its turn, and every call's connection is
        # open at once. Counted on the client's side, as the kernel completes the connections,
        # not by what the server has read: a TLS handshake costs CPU on both sides, and on a
        # busy machine a flood of 2,000 did not all get through the server's in 15 s.
        count = min(3 * room(DESKTOP_LIMIT), room(self.hard_limit))
        most_open = 0

        def count_connections():
            nonlocal most_open
            most_open = max(most_open, connections_to(self.staff.address, self.staff.port))

        report = self.flood(program, count, while_waiting=count_connections)
        self.assertEqual(report["outcomes"], {COULDNT_REACH: count}, report)
        support.log(f"connections open at once under a limit of {self.hard_limit}: {most_open};"
                    f" requests the server held at once: {self.staff.counts()['most_held']}")
        self.assertEqual(most_open, count,
                         f"not every call was under way at once (a limit of {DESKTOP_LIMIT} "
                         f"leaves room for {room(DESKTOP_LIMIT)})")

        # The system browser, for a page outside the app, gets the limit the program got.
        display = Display(self.stack, program)
        self.browser.take()
        self.lab.run("navigate", href=harness.FOREIGN_ORIGIN + "/outside")
        display.press_dialog_button(display.wait_titled(LEAVE_TITLE, timeout=60), "right")
        self.assertEqual(self.browser.wait_new(), [harness.FOREIGN_ORIGIN + "/outside"])
        self.assertEqual(self.browser.descriptor_limits(), (DESKTOP_LIMIT, self.hard_limit))
