"""The window stays on the app origin: foreign links, frames and new windows are cancelled and
offered to the system browser through the "Leave Vorn?" dialog; app addresses asked for a new
window open in the main window; capture requests reach the user's prompt only from the app's
own page.

One program run serves every test: the lab page at the start address carries out what each
test asks (testing/e2e/desktop_fixtures.py). The system's default browser is a recording
stand-in registered in the run's home, and a PulseAudio null source is the microphone. Each
test leaves no dialog open behind it, since only one leave dialog can be pending at a time.
"""

import harness
import support
from desktop_fixtures import Display, Microphone, PageLab, RecordingBrowser, screenshot_window

FOREIGN = harness.FOREIGN_ORIGIN  # served on loopback, so a request that reached it would show
LEAVE_TITLE = "Leave Vorn?"
PROMPT_TITLE = "Permission request"  # the shell's media prompt
MAIN_TITLE = "Vorn"


class WebPoliciesTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "web-policies")
        cls.lab = PageLab(stack)
        cls.browser = RecordingBrowser(stack)
        cls.microphone = Microphone(stack).start()
        cls.addClassCleanup(cls.microphone.stop)
        cls.program = stack.launch_program()
        cls.display = Display(stack, cls.program)
        cls.lab.wait_ready()
        cls.main_window = cls.program.wait_for_window(where=lambda w: w.title == MAIN_TITLE)

    def setUp(self):
        self.assertEqual(self.display.titled(LEAVE_TITLE), [], "a leave dialog is still open")
        self.addCleanup(self.close_leftover_dialogs)
        self.browser.take()
        self.page = self.lab.run("where")["href"]  # the lab page a test starts on

    def tearDown(self):
        # Whatever a test did, the web view never asked the foreign server for anything.
        self.assertEqual(self.stack.servers["foreign"].requests(), [])

    def close_leftover_dialogs(self):
        """Answers what a failed test left open (Escape: no confirmation), so that the next
        test starts with no dialog pending."""
        for window in self.display.titled(LEAVE_TITLE) + self.display.titled(PROMPT_TITLE):
            self.display.key(window, "Escape")
            self.display.wait_gone(window)

    # -- helpers

    def watch_maps(self, name):
        """Records every window mapped from now on; stop() lists them."""
        log = self.stack.workdir / f"maps-{name}.log"
        watcher = harness.MapWatcher(self.stack.display, log).start()
        self.addCleanup(watcher.stop)  # a no-op once the test has stopped it
        return watcher

    def leave_dialog(self, shot=None):
        dialog = self.display.wait_titled(LEAVE_TITLE)
        if shot:
            screenshot_window(self.stack, self.artifacts, dialog, shot)
        return dialog

    def answer(self, dialog, how):
        if how == "open browser":
            self.display.press_dialog_button(dialog, "right")
        elif how == "cancel":
            self.display.press_dialog_button(dialog, "left")
        elif how == "escape":
            self.display.key(dialog, "Escape")
        else:
            raise ValueError(how)
        self.display.wait_gone(dialog)

    def assert_next_dialog_opens_only_its_address(self, name):
        """Offers one more foreign address and confirms it.

        The new dialog shows that the previous answer was handled (one dialog at a time); the
        browser then gets exactly this address, so the answers before it opened nothing."""
        address = f"{FOREIGN}/leave/{name}"
        self.lab.run("click-link", href=address)
        self.answer(self.leave_dialog(), "open browser")
        self.assertEqual(self.browser.wait_new(), [address])

    def assert_still_on_the_page(self):
        self.assertEqual(self.lab.run("where")["href"], self.page)

    # -- tests

    def test_foreign_link_is_cancelled_and_open_browser_hands_the_address_to_the_browser(self):
        watcher = self.watch_maps("link")
        # Written as a page might; the dialog offers, and the browser gets, the parser's form.
        self.lab.run("click-link", href="https://FOREIGN.vorn.test:443/leave/link?q=1#top")
        dialog = self.leave_dialog(shot="leave-dialog-link")
        self.assertIsNone(self.display.transient_for(dialog), "the dialog has a parent window")
        self.assert_still_on_the_page()
        self.answer(dialog, "open browser")
        self.assertEqual(self.browser.wait_new(), [f"{FOREIGN}/leave/link?q=1#top"])
        self.assertEqual(watcher.stop(), [dialog.id], "windows other than the one dialog")
        self.assert_still_on_the_page()

    def test_pointer_click_on_a_foreign_new_window_link_offers_it_and_cancel_opens_nothing(self):
        watcher = self.watch_maps("pointer")
        mark = self.lab.mark()
        self.lab.run("offer-link", href=f"{FOREIGN}/leave/pointer", target="_blank")
        self.display.click_in(self.main_window, 0.5, fy=0.5)  # the link covers the whole view
        self.lab.wait("lab-clicked", after=mark, timeout=30)
        dialog = self.leave_dialog(shot="leave-dialog-new-window-link")
        self.answer(dialog, "cancel")
        self.assertEqual(watcher.stop(), [dialog.id], "a window other than the dialog opened")
        self.assert_still_on_the_page()
        self.assert_next_dialog_opens_only_its_address("after-cancel")

    def test_foreign_frame_navigation_is_cancelled_and_offered_and_escape_opens_nothing(self):
        frame = self.lab.run("frame-navigation", role="policies", href=f"{FOREIGN}/leave/frame")
        self.assertEqual(frame["firstLoad"], "load")
        self.assertEqual(frame["before"],
                         {"readable": True,
                          "href": self.settings.app_origin + "/policies/frame.html?role=policies"})
        dialog = self.leave_dialog(shot="leave-dialog-frame")
        # The navigation was decided before the dialog was shown: the frame still holds the
        # app's page it had, and the foreign document never came.
        self.assertEqual(self.lab.run("frame-state", role="policies")["state"], frame["before"])
        self.assert_still_on_the_page()
        self.answer(dialog, "escape")
        self.assert_next_dialog_opens_only_its_address("after-escape")

    def test_a_long_address_wraps_and_the_dialog_fits_a_small_screen(self):
        # The longest address offered is 4096 bytes; the dialog must fit a 1024 x 768 screen,
        # "Open browser" included, at every length up to it.
        for length in (120, 1000, 4096):
            with self.subTest(length=length):
                base = f"{FOREIGN}/leave/long?q="
                address = base + "a" * (length - len(base))
                self.lab.run("click-link", href=address)
                dialog = self.leave_dialog(shot=f"leave-dialog-{length}-bytes")
                _, _, width, height = self.display.geometry(dialog)
                self.assertLessEqual(width, 1024, f"{length} bytes: {width} px wide")
                self.assertLessEqual(height, 768, f"{length} bytes: {height} px tall")
                self.answer(dialog, "open browser")
                self.assertEqual(self.browser.wait_new(), [address])

    def test_only_one_leave_dialog_at_a_time_and_a_new_one_after_each_answer(self):
        watcher = self.watch_maps("one-at-a-time")
        self.lab.run("click-link", href=f"{FOREIGN}/leave/first")
        first = self.leave_dialog()
        # While it is pending, every other foreign address is cancelled and dropped.
        self.lab.run("click-link", href=f"{FOREIGN}/leave/second")
        self.assertIsNone(self.lab.run("window-open", href=f"{FOREIGN}/leave/third")["returned"])
        frame = self.lab.run("frame-navigation", role="pending", href=f"{FOREIGN}/leave/fourth")
        self.assertEqual(self.display.titled(LEAVE_TITLE), [first])
        self.answer(first, "cancel")
        # The next address gets a dialog of its own, and only it reaches the browser. Had a
        # second dialog been posted while the first was pending, it would have been shown
        # before this one: the watcher counts every window mapped.
        self.assert_next_dialog_opens_only_its_address("fifth")
        mapped = watcher.stop()
        self.assertEqual(len(mapped), 2, f"expected two dialogs, one after the other: {mapped}")
        self.assertEqual(mapped[0], first.id)
        self.assertEqual(self.lab.run("frame-state", role="pending")["state"], frame["before"])
        self.assertEqual(self.browser.opened()[-1:], [f"{FOREIGN}/leave/fifth"])
        for name in ("first", "second", "third", "fourth"):
            self.assertNotIn(f"{FOREIGN}/leave/{name}", self.browser.opened())

    def test_window_open_loads_app_addresses_in_the_main_window_and_offers_foreign_ones(self):
        watcher = self.watch_maps("window-open")
        foreign = self.lab.run("window-open", href=f"{FOREIGN}/leave/popup")
        self.assertIsNone(foreign["returned"], "the page got a window object")
        dialog = self.leave_dialog(shot="leave-dialog-window-open")
        self.answer(dialog, "cancel")

        mark = self.lab.mark()
        own = self.lab.run("window-open", href="/?opened=by-window-open")
        self.assertIsNone(own["returned"], "the page got a window object")
        ready = self.lab.wait_ready(after=mark)
        self.assertEqual(ready["href"], self.lab.start_address + "?opened=by-window-open")
        self.assertTrue(ready["isTop"], "the address did not load in the main window")
        self.assertTrue(ready["hasPageObject"])
        self.assertIn("/?opened=by-window-open",
                      [r.target for r in self.stack.servers["app"].requests()])

        shown = self.display.windows()
        self.assertEqual([w.id for w in shown], [self.main_window.id], f"windows: {shown}")
        self.assertEqual(watcher.stop(), [dialog.id], "a second window was opened")
        self.assert_next_dialog_opens_only_its_address("after-window-open")

    def test_microphone_request_on_the_app_page_asks_the_user_whose_answer_decides(self):
        watcher = self.watch_maps("microphone")
        outcomes = {}
        # Deny first: once the user allowed it, the engine grants the origin's later requests
        # itself, without asking the program again.
        for answer, side in (("deny", "left"), ("allow", "right")):
            mark = self.lab.mark()
            self.lab.run("navigate", href=f"/?microphone={answer}")
            self.lab.wait_ready(after=mark)
            index = self.lab.queue("get-user-media", constraints={"audio": True})
            prompt = self.display.wait_titled(PROMPT_TITLE)
            screenshot_window(self.stack, self.artifacts, prompt, f"media-prompt-{answer}")
            self.assertEqual(self.display.transient_for(prompt), self.main_window.id)
            self.display.press_dialog_button(prompt, side)
            self.display.wait_gone(prompt)
            outcomes[answer] = self.lab.result(index)
        self.assertEqual((outcomes["allow"]["outcome"], outcomes["allow"]["kinds"]),
                         ("granted", ["audio"]))
        self.assertEqual(outcomes["deny"]["outcome"], "NotAllowedError")
        self.assertEqual(len(watcher.stop()), 2, "one prompt per request, nothing else")

    def test_capture_request_of_a_document_of_another_origin_is_refused_without_a_prompt(self):
        # A sandboxed frame of the app page holds a document of an opaque origin: the only
        # document of another origin the window can hold (foreign frames never load).
        watcher = self.watch_maps("sandboxed-capture")
        asked = self.lab.run("frame-get-user-media", sandbox="allow-scripts", kind="audio")
        self.assertEqual(asked["outcome"], "NotAllowedError")
        self.assertEqual(watcher.stop(), [], "a prompt was shown")
