"""A second launch while the program runs: it hands its launch to the running instance and ends
with status 0 at once, showing nothing and taking no URL from its arguments."""

import time

import harness
import support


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

        watcher = harness.MapWatcher(self.stack.display, self.stack.workdir / "maps.log").start()
        second = self.stack.launch_program(
            args=["getvorn://staff-sign-in/" + "A" * 43 + "#" + "B" * 43], name="second")
        status = second.wait(timeout=60)
        time.sleep(1)  # a window mapped in the last moment still reaches the watcher
        mapped = watcher.stop()

        self.assertEqual(status, 0, second.stderr())
        self.assertEqual(mapped, [], "a window was shown")
        self.assertIsNone(self.program.exit_status(), "the running instance ended")
        self.assertEqual([w.id for w in self.program.windows() if w.viewable], [first_window.id])
        # The running instance loaded nothing new for it: the URL was not taken.
        self.assertEqual(len(self.stack.servers["app"].requests()), requests_before)
