"""Builds with other compiled-in app origins: a non-default port still gets the page object;
an invalid one stops at start-up with status 101 and never shows a window."""


import support
from test_main_window import assert_page_object

INVALID_ORIGIN_REPORT = ('Invalid compiled desktop app origin: '
                         '"App origin cannot include a path, credentials, query, or fragment"')


class NonDefaultPortTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.variant("app-port-8443")
        stack = cls.start_stack(cls.settings, "app-port-8443")
        stack.servers["app"].autorun = ["bridge-object"]
        cls.program = stack.launch_program()

    def test_page_object_is_there_on_port_8443(self):
        self.assertEqual(self.stack.servers["app"].port, 8443)
        report = self.wait_report("bridge-object", timeout=120)
        self.assertEqual(report["origin"], "https://app.vorn.test:8443")
        self.assertEqual(report["href"], "https://app.vorn.test:8443/")
        assert_page_object(self, report["before"])
        self.assertTrue(report["early"]["present"])
        shot, _ = self.stack.wait_for_painted_screenshot(self.artifacts / "app-port-8443.png")
        support.log(f"screenshot: {shot}")


class InvalidAppOriginTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.variant("invalid-app-origin")
        cls.start_stack(cls.settings, "invalid-app-origin")

    def test_stops_with_101_and_the_refusal_and_shows_no_window(self):
        self.assertEqual(self.settings.app_origin, "https://app.vorn.test/")
        run, status, mapped = self.launch_to_exit_watching_maps()
        self.assertEqual(status, 101, run.stderr())
        self.assertIn(INVALID_ORIGIN_REPORT, run.stderr())
        self.assertEqual(mapped, [], "a window was shown")
        self.assertEqual(self.stack.servers["app"].requests(), [], "the app origin was asked")
