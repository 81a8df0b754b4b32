"""A second launch while the program runs: it hands its launch to the running instance and ends
with status 0 at once, showing nothing and taking no URL from its arguments."""

import json
import threading

import harness
import servers
import support

MAIN_TITLE = "Vorn"
# A valid handoff address's parts: 43 characters each, as the handoff intake takes them.
FLOW = "F" * 40 + "f-_"
NONCE = "N" * 40 + "n-_"
ADDRESS = f"getvorn://staff-sign-in/{FLOW}#{NONCE}"


class SecondLaunchTest(support.StackTestCase):
    """The page is held back (its script is not served) until the second launch is over; it
    then asks staff_login for the pending handoff, which shows whether the running instance
    took the valid handoff address among the second launch's arguments."""

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "second-launch")
        cls.page_may_load = threading.Event()
        cls.addClassCleanup(cls.page_may_load.set)
        app = stack.servers["app"]
        app.route("GET", "/app.js", cls.held_page_script)
        # Then the staff panel waits for a handoff, to show that the same address, handed over
        # as a URL, is one the program takes.
        app.autorun = [{"check": "invoke", "command": "staff_login",
                        "args": json.dumps({"operation": "pending"})},
                       {"check": "staff-panel", "timeout": 120}]
        cls.program = stack.launch_program()

    @classmethod
    def held_page_script(cls, request):
        cls.page_may_load.wait(timeout=600)
        script = support.TESTING_DIR / "webapp" / "app.js"
        return servers.Response(200, script.read_bytes(), "text/javascript; charset=utf-8")

    def test_second_launch_ends_with_0_shows_nothing_and_takes_no_url(self):
        first_window = self.program.wait_for_window(timeout=120)
        second, status, mapped = self.launch_to_exit_watching_maps(
            args=[ADDRESS], name="second")
        self.page_may_load.set()

        self.assertEqual(status, 0, second.stderr())
        self.assertEqual(mapped, [], "a window was shown")
        self.assertIsNone(self.program.exit_status(), "the running instance ended")
        self.assertEqual([w.id for w in self.program.windows() if w.viewable], [first_window.id])
        # No handoff is pending: the address among the arguments was not taken.
        pending = self.wait_report("invoke", timeout=120)
        self.assertEqual((pending["ok"], pending.get("value")), (True, None), pending)

        url = self.stack.launch_program(args=["--shell-open-url", ADDRESS], name="url")
        self.assertEqual(url.wait(timeout=60), 0, url.stderr())
        panel = self.wait_report("staff-panel", timeout=180)
        self.assertNotIn("error", panel)
        shown = panel["steps"][0]["shown"]
        self.assertEqual(json.loads(shown.split(": ", 1)[1]), {"flow_id": FLOW}, shown)


class ClosingTheWindowTest(support.StackTestCase):
    """Closing the main window ends the program, so the next launch is a first one again."""

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        cls.start_stack(cls.settings, "close-window")

    def test_closing_the_window_ends_the_program_and_the_next_launch_opens_it(self):
        first = self.stack.launch_program(name="first")
        window = first.wait_for_window(timeout=120, where=lambda w: w.title == MAIN_TITLE)
        self.wait_report("page-loaded", timeout=120)
        harness.close_window(self.stack.display, window.id)
        self.assertEqual(first.wait(timeout=60), 0, first.stderr())

        mark = len(self.stack.reports.all())
        second = self.stack.launch_program(name="second")
        again = second.wait_for_window(timeout=120, where=lambda w: w.title == MAIN_TITLE)
        self.stack.reports.wait("page-loaded", 120, after=mark)
        self.assertIsNone(second.exit_status(), "the second launch ended")
        self.assertEqual([w.id for w in second.windows() if w.viewable], [again.id])
