"""A second launch while the program runs: it hands its launch to the running instance and ends
with status 0 at once, showing nothing and taking no URL from its arguments."""


import harness
import support

MAIN_TITLE = "Vorn"


class SecondLaunchTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "second-launch")
        cls.program = stack.launch_program()

    def test_second_launch_ends_with_0_and_shows_nothing(self):
        self.wait_report("page-loaded", timeout=120)
        first_window = self.program.wait_for_window()
        requests_before = len(self.stack.servers["app"].requests())

        second, status, mapped = self.launch_to_exit_watching_maps(
            args=["getvorn://staff-sign-in/" + "A" * 43 + "#" + "B" * 43], name="second")

        self.assertEqual(status, 0, second.stderr())
        self.assertEqual(mapped, [], "a window was shown")
        self.assertIsNone(self.program.exit_status(), "the running instance ended")
        self.assertEqual([w.id for w in self.program.windows() if w.viewable], [first_window.id])
        # The running instance loaded nothing new for it: the URL was not taken.
        self.assertEqual(len(self.stack.servers["app"].requests()), requests_before)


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
