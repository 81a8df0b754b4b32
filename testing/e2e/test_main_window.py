"""The main window and the page object, with the program built on the test constants.

One program run serves each class: the page at "/" runs the checks the class asks for by
itself (the program always opens the bare start address) and reports what it saw. The frames
get a run of their own, because a refused foreign frame opens the leave dialog, a second window.
"""

import os
import re
import subprocess

import harness
import support

MEMBERS = ["engine", "staffLogin", "platform", "updater", "version"]
VERSION = "0.2.7"
WINDOW_TITLE = "Vorn"
PAGE_TITLE = "Vorn demo web app"  # testing/webapp/index.html; the window must not take it

# What each change attempted by the page (testing/webapp/app.js, tamperWith) must come to:
# ("throws", error name) or ("returns", value). Sloppy-mode attempts fail quietly.
TAMPER_OUTCOMES = {
    "assign window property (sloppy)": ("returns", "undefined"),
    "assign window property (strict)": ("throws", "TypeError"),
    "assign via globalThis (strict)": ("throws", "TypeError"),
    "Reflect.set on window": ("returns", False),
    "delete window property (sloppy)": ("returns", False),
    "delete window property (strict)": ("throws", "TypeError"),
    "Reflect.deleteProperty on window": ("returns", False),
    "redefine with a value": ("throws", "TypeError"),
    "redefine with a getter": ("throws", "TypeError"),
    "redefine as writable": ("throws", "TypeError"),
    "Reflect.defineProperty on window": ("returns", False),
    "global var declaration": ("returns", "undefined"),
    "global function declaration": ("throws", "TypeError"),
    "assign member platform (sloppy)": ("returns", "undefined"),
    "assign member platform (strict)": ("throws", "TypeError"),
    "assign member version (strict)": ("throws", "TypeError"),
    "assign member staffLogin (strict)": ("throws", "TypeError"),
    "add member (strict)": ("throws", "TypeError"),
    "add member (sloppy)": ("returns", "undefined"),
    "delete member engine (strict)": ("throws", "TypeError"),
    "delete member updater (sloppy)": ("returns", False),
    "redefine member updater": ("throws", "TypeError"),
    "Reflect.defineProperty member": ("returns", False),
    "Object.setPrototypeOf": ("throws", "TypeError"),
    "Object.assign onto it": ("throws", "TypeError"),
}


def window_class(display, window_id):
    """The window's WM_CLASS: (instance name, class name)."""
    text = subprocess.run(["xprop", "-id", window_id, "WM_CLASS"], capture_output=True,
                          text=True, check=True, env=dict(os.environ, DISPLAY=display)).stdout
    found = re.search(r'WM_CLASS\(STRING\) = "(.*)", "(.*)"', text)
    return found.groups() if found else None


def desktop_entry(build_dir):
    """The build's desktop entry: its file name and its keys."""
    entries = list((build_dir / "desktop" / "packaging").glob("*.desktop"))
    if len(entries) != 1:
        raise AssertionError(f"not one desktop entry in the build: {entries}")
    lines = entries[0].read_text().splitlines()
    keys = dict(line.split("=", 1) for line in lines if "=" in line and not line.startswith("#"))
    return entries[0].name, keys


def assert_page_object(test, seen):
    """`seen` is an observation of window.__VORN_DESKTOP__ (testing/webapp/observe.js)."""
    test.assertTrue(seen["present"], "window.__VORN_DESKTOP__ is missing")
    test.assertEqual(seen["type"], "object")
    test.assertEqual(seen["keys"], MEMBERS)
    test.assertEqual(seen["ownKeys"], MEMBERS, "members beyond the five, or symbols")
    values = {m["name"]: (m["type"], m["value"]) for m in seen["members"]}
    test.assertEqual(values["platform"], ("string", "macos"))
    test.assertEqual(values["version"], ("string", VERSION))
    test.assertEqual(values["staffLogin"], ("boolean", True))
    test.assertEqual(values["updater"], ("boolean", True))
    test.assertEqual(values["engine"][0], "string")
    test.assertNotEqual(values["engine"][1].strip(), "", "engine names no shell")
    for member in seen["members"]:
        test.assertEqual((member["writable"], member["configurable"], member["accessor"]),
                         (False, False, False), f"member {member['name']} can change")
    test.assertTrue(seen["frozen"])
    test.assertFalse(seen["extensible"])
    test.assertEqual(seen["windowProperty"],
                     {"writable": False, "configurable": False, "enumerable": False,
                      "accessor": False})
    test.assertFalse(seen["listedInObjectKeysOfWindow"])


class MainWindowTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "main-window")
        stack.servers["app"].autorun = ["bridge-object"]
        cls.program = stack.launch_program()

    def test_window_opens_on_the_app_origin_with_the_title_vorn(self):
        loaded = self.wait_report("page-loaded", timeout=120)
        start = self.settings.app_origin + "/"
        self.assertEqual(loaded["href"], start)
        self.assertEqual(loaded["origin"], self.settings.app_origin)
        self.assertTrue(loaded["isTop"])
        self.assertEqual(loaded["title"], PAGE_TITLE)
        first = self.stack.servers["app"].requests()[0]
        self.assertEqual((first.method, first.target), ("GET", "/"), "first page is not app_url")

        window = self.program.wait_for_window(timeout=60)
        shown = [w for w in self.program.windows() if w.viewable]
        self.assertEqual([w.title for w in shown], [WINDOW_TITLE],
                         "one window, titled from the settings, not from the page")
        # 1360 x 900 is the page's area; the menu bar sits above it, inside the window.
        self.assertEqual((loaded["innerWidth"], loaded["innerHeight"]), (1360, 900))
        self.assertEqual(window.width, 1360)
        self.assertGreater(window.height, 900, "no room for the menu bar")
        smallest = harness.minimum_size(self.stack.display, window.id)
        self.assertIsNotNone(smallest, "the window sets no minimum size")
        self.assertEqual(smallest[0], 760)
        self.assertGreaterEqual(smallest[1], 560)

        # The masthead spans the page's width; a window that shows no page has none of it.
        band = 40 * window.width
        shot, pixels = self.stack.wait_for_painted_screenshot(self.artifacts / "main-window.png",
                                                              min_pixels=band)
        support.log(f"screenshot of the main window: {shot}")
        self.assertGreaterEqual(pixels, band,
                           f"the page is not painted in the window (see {shot})")

    def test_window_class_names_the_desktop_entry(self):
        # A dock shows a running window as its launcher's when the window's class is the
        # entry's StartupWMClass or, with none, the entry's name without ".desktop".
        window = self.program.wait_for_window(timeout=60, where=lambda w: w.title == WINDOW_TITLE)
        name, keys = desktop_entry(self.settings.build_dir)
        expected = keys.get("StartupWMClass", name.removesuffix(".desktop"))
        self.assertEqual(expected, "app.vorn.desktop", "the entry is not the application's")
        self.assertEqual(window_class(self.stack.display, window.id), (expected, expected))

    def test_page_object_has_the_five_members_in_order(self):
        report = self.wait_report("bridge-object")
        self.assertEqual(report["origin"], self.settings.app_origin)
        assert_page_object(self, report["before"])
        self.assertTrue(report["early"]["present"],
                        "the object was not there before the page's first script")

    def test_page_object_cannot_be_changed(self):
        report = self.wait_report("bridge-object")
        attempts = {a["name"]: a for a in report["attempts"]}
        self.assertEqual(set(attempts), set(TAMPER_OUTCOMES), "page and test out of step")
        for name, (kind, expected) in TAMPER_OUTCOMES.items():
            with self.subTest(attempt=name):
                got = attempts[name]
                if kind == "throws":
                    self.assertEqual(got["threw"], expected, got)
                else:
                    self.assertIsNone(got["threw"], got)
                    self.assertEqual(got["result"], expected, got)
        self.assertTrue(report["sameObjectAfter"])
        self.assertEqual(report["bareNameAfter"], "same object")
        self.assertEqual(report["after"], report["before"])


class FramesTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "frames")
        stack.servers["app"].autorun = ["frames"]
        cls.program = stack.launch_program()

    def test_same_origin_iframe_has_no_page_object(self):
        frame = self.wait_report("frame", where=lambda r: r["role"] == "same-origin")
        self.assertFalse(frame["isTop"])
        self.assertEqual(frame["origin"], self.settings.app_origin)
        self.assertFalse(frame["early"]["present"])
        self.assertFalse(frame["observation"]["present"])
        self.assertFalse(frame["observation"]["inOperator"])
        # The frame's parent, the top document of the same origin, has the real object: the
        # frame's lack is the top-frame rule at work, not a missing object.
        assert_page_object(self, frame["parent"])

    def test_no_document_of_another_origin_sees_the_page_object(self):
        # The only way a document of another origin could come into the window is an embedded
        # frame, and none ever runs: the navigation policy refuses the foreign address, the
        # frame keeps a blank document of the parent's origin, and the foreign server is never
        # asked for the frame's page.
        parent = self.wait_report("frames", timeout=120)
        self.assertEqual(parent["frames"]["foreign"], {"readable": True, "href": "about:blank"})
        self.assertNotIn("/frame.html", self.stack.servers["foreign"].paths_requested())
        self.assertEqual([r for r in self.stack.reports.all() if r.get("role") == "foreign"], [])
