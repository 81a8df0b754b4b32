"""The menu bar and its two actions of its own, in the real window.

The bar's texts and order are read from the menu model that GtkApplication exports on the
session bus (org.gtk.Menus), and seen in a screenshot; the items are chosen with the keyboard
and the pointer as a user would. One program run serves every test, with the lab page
(testing/e2e/desktop_fixtures.py) at the start address.
"""

import re
import subprocess

import harness
import support
from desktop_fixtures import Display, PageLab, poll

BUS_NAME = "app.vorn.desktop"  # the settings' identifier, which the application registers
OBJECT_PATH = "/app/vorn/desktop"
MAIN_TITLE = "Vorn"

BAR = ["Vorn", "Edit", "View"]
EDIT_ITEMS = ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"]
VIEW_ITEMS = ["Reload Vorn", "Desktop compatibility"]

# Points of the menu bar, in pixels from the window's top left corner, as this display lays the
# bar out: the middle of "Edit", and an empty stretch right of "View".
EDIT_IN_BAR = (66, 11)
EMPTY_BAR = (600, 11)

REPORT_HEADING = "Vorn desktop compatibility"
REPORT_LABELS = ["Secure context", "Web Crypto", "Microphone/camera API", "WebRTC",
                 "Encoded-media encryption API", "Screen picker API", "WebAuthn API"]
REPORT_NOTE = ("These are API checks, not proof of a successful call or passkey. PRF-backed "
               "sign-in and screen sharing must be tested on this OS. Vorn never falls back to "
               "unencrypted calls or backups.")


def parse_menus(text):
    """org.gtk.Menus.Start's reply (gdbus's text form) as {(group, menu): [item, ...]}, each
    item a dict with "label", "action", "submenu" and "section" where present."""
    number = r"(?:uint32 )?(\d+)"
    link = rf"<\({number}, {number}\)>"
    menus = {}
    for m in re.finditer(rf"\({number}, {number}, \[(.*?)\]\)", text):
        items = []
        for body in re.findall(r"\{(.*?)\}", m.group(3)):
            item = {}
            for key, pattern in (("label", r"'label': <'([^']*)'>"),
                                 ("action", r"'action': <'([^']*)'>")):
                found = re.search(pattern, body)
                if found:
                    item[key] = found.group(1)
            for key in ("submenu", "section"):
                found = re.search(rf"':{key}': {link}", body)
                if found:
                    item[key] = (int(found.group(1)), int(found.group(2)))
            items.append(item)
        menus[(int(m.group(1)), int(m.group(2)))] = items
    return menus


class MenuTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "menu")
        cls.lab = PageLab(stack)
        cls.program = stack.launch_program()
        cls.display = Display(stack, cls.program)
        cls.lab.wait_ready()
        cls.main_window = cls.program.wait_for_window(where=lambda w: w.title == MAIN_TITLE)

    # -- helpers

    def gdbus(self, *args):
        env = self.stack._base_env()
        result = subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, *args],
                                env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def menu_bar(self):
        """{submenu title: [[item label, ...] per section]}, in the bar's order, and the
        action of every item by label."""
        menus = parse_menus(self.gdbus("--object-path", f"{OBJECT_PATH}/menus/menubar",
                                       "--method", "org.gtk.Menus.Start", "[0, 1, 2, 3, 4]"))
        bar, actions = {}, {}
        for entry in menus[(0, 0)]:
            sections = []
            for holder in menus[entry["submenu"]]:
                items = menus[holder["section"]] if "section" in holder else [holder]
                sections.append([item["label"] for item in items])
                actions.update({item["label"]: item.get("action") for item in items})
            bar[entry["label"]] = sections
        return bar, actions

    def enabled_actions(self):
        text = self.gdbus("--object-path", OBJECT_PATH, "--method", "org.gtk.Actions.DescribeAll")
        return {m.group(1) for m in re.finditer(r"'([\w.-]+)': \(true,", text)}

    def start_key_probe(self, value, prevent, element="input"):
        """A fresh key probe whose field (an `element`) has the keyboard: a click on the page's
        masthead gives the web view the keyboard, then the probe focuses its field once the page
        has seen the click (one that landed after would take the focus from the field)."""
        clicks = self.lab.run("clicks")["clicks"]
        self.display.click_in(self.main_window, 0.9, fy=0.06)
        self.assertTrue(poll(lambda: self.lab.run("clicks")["clicks"] > clicks, 30),
                        "the page did not see the click")
        probe = self.lab.run("key-probe", value=value, prevent=prevent, element=element)
        self.assertTrue(probe["focused"])

    def probe_report_once(self, holds, timeout=30):
        """The key probe's report once `holds(report)`, or its last report after `timeout`
        seconds."""
        return poll(lambda: (lambda r: r if holds(r) else None)(
            self.lab.run("key-probe-report")), timeout) or self.lab.run("key-probe-report")

    def masthead_pixels(self, name):
        shot = self.stack.screenshot(self.artifacts / f"{name}.png", window=self.main_window.id)
        return harness.count_colour(shot, harness.MASTHEAD_COLOUR)

    # -- tests

    def test_menu_bar_shows_vorn_edit_view_and_their_items(self):
        bar, actions = self.menu_bar()
        self.assertEqual(list(bar), BAR)
        self.assertEqual(bar["Vorn"], [["Quit"]])
        self.assertEqual(bar["Edit"], [EDIT_ITEMS], "six items in one section: no separators")
        self.assertEqual(bar["View"], [VIEW_ITEMS])
        enabled = self.enabled_actions()
        for label in ["Quit", *EDIT_ITEMS, *VIEW_ITEMS]:
            with self.subTest(item=label):
                self.assertTrue(actions[label] and actions[label].startswith("app."), actions)
                self.assertIn(actions[label][len("app."):], enabled, f"{label} is disabled")

        # As the user sees it: the bar across the window's top, and the View menu opened.
        popup = self.display.open_menu(self.main_window, BAR.index("View"))
        shot = self.stack.screenshot(self.artifacts / "menu-view-open.png")
        support.log(f"screenshot of the open View menu: {shot}")
        self.display.type_keys("Escape")
        self.display.wait_gone(popup)

    def test_edit_keys_reach_the_page_first_and_the_edit_menu_still_edits(self):
        self.start_key_probe("hello world", prevent=["x", "z"])
        self.display.key(self.main_window, "ctrl+a", "ctrl+x", "ctrl+c", "ctrl+z")
        report = poll(lambda: (lambda r: r if len(r["seen"]) >= 4 else None)(
            self.lab.run("key-probe-report")), 30) or self.lab.run("key-probe-report")
        # The page saw every key, and what it prevented did not happen: Cut left the text.
        self.assertEqual(report["seen"], ["a", "x", "c", "z"])
        self.assertEqual(report["value"], "hello world")

        # The menu's Cut still acts on the focused field, on the text Ctrl+A selected.
        popup = self.display.open_menu(self.main_window, BAR.index("Edit"))
        self.display.choose_in_menu(popup, EDIT_ITEMS.index("Cut"), len(EDIT_ITEMS))
        cut = poll(lambda: self.lab.run("key-probe-report")["value"] == "", 30)
        self.assertTrue(cut, self.lab.run("key-probe-report"))

    def test_edit_keys_undo_and_redo_typing_unless_the_page_prevents_them(self):
        # The engine leaves undo and redo to the program: the Edit items' actions run them.
        for element in ("input", "textarea"):
            with self.subTest(element=element):
                self.start_key_probe("", prevent=[], element=element)
                self.display.key(self.main_window, "a", "b", "c")
                typed = self.probe_report_once(lambda r: r["value"] == "abc")
                self.assertEqual(typed["value"], "abc", typed)
                self.display.key(self.main_window, "ctrl+z")
                undone = self.probe_report_once(lambda r: r["value"] == "")
                self.assertEqual((undone["seen"], undone["value"]), (["z"], ""),
                                 "Ctrl+Z did not undo")
                self.display.key(self.main_window, "ctrl+shift+z")
                redone = self.probe_report_once(lambda r: r["value"] == "abc")
                self.assertEqual((redone["seen"], redone["value"]), (["z", "z"], "abc"),
                                 "Shift+Ctrl+Z did not redo")
                self.assertEqual(redone["inputs"],
                                 ["insertText"] * 3 + ["historyUndo", "historyRedo"])

        # A page that prevents the keys keeps them to itself: its text stays, and nothing was
        # undone and redone on the way. The key typed last shows that the field took every key
        # before it.
        self.start_key_probe("", prevent=["z"])
        self.display.key(self.main_window, "a", "b", "c", "ctrl+z", "ctrl+shift+z", "d")
        kept = self.probe_report_once(lambda r: "d" in r["value"])
        self.assertEqual((kept["seen"], kept["value"]), (["z", "z"], "abcd"))
        self.assertEqual(kept["inputs"], ["insertText"] * 4)

    def test_edit_keys_cut_copy_paste_and_select_all_act_once(self):
        # The engine carries these out itself; the Edit items' actions must not do so again.
        self.start_key_probe("ab", prevent=[])
        self.display.key(self.main_window, "ctrl+a", "ctrl+c", "End", "ctrl+v")
        pasted = self.probe_report_once(lambda r: r["value"].startswith("abab"))
        self.assertEqual((pasted["value"], pasted["inputs"]), ("abab", ["insertFromPaste"]), pasted)
        self.display.key(self.main_window, "ctrl+a", "ctrl+x")
        cut = self.probe_report_once(lambda r: r["value"] == "")
        self.assertEqual(cut["value"], "")
        self.display.key(self.main_window, "ctrl+v")
        again = self.probe_report_once(lambda r: r["value"].startswith("abab"))
        self.assertEqual(again["value"], "abab", "the cut text was not pasted back once")
        self.assertEqual(again["inputs"], ["insertFromPaste", "deleteByCut", "insertFromPaste"])
        self.assertEqual(again["seen"], ["a", "c", "v", "a", "x", "v"])

    def test_keys_go_back_to_the_page_when_a_menu_closes(self):
        # The field holds "xy" and has the keys when the menu opens; what is typed after the menu
        # closed lands in it: after the text, or over it when the menu's Select All selected it
        # (which shows that the item was the one chosen).
        select_all = EDIT_ITEMS.index("Select All")
        edit_by_f10 = lambda: self.display.open_menu(self.main_window, BAR.index("Edit"))

        def edit_by_click():
            self.display.click_at(self.main_window, *EDIT_IN_BAR)
            return self.display.wait_popup(self.main_window)

        click_select_all = lambda popup: self.display.choose_in_menu(popup, select_all,
                                                                     len(EDIT_ITEMS))
        ways = [
            ("F10, Escape", edit_by_f10, lambda popup: self.display.type_keys("Escape"),
             "xyabc"),
            # A menu opened with the keyboard has its first item selected.
            ("F10, Down to Select All, Return", edit_by_f10,
             lambda popup: self.display.type_keys(*["Down"] * select_all, "Return"), "abc"),
            ("F10, a click on Select All", edit_by_f10, click_select_all, "abc"),
            # Not on the page: a click there gives it the keys by itself.
            ("F10, a click on the bar beside the menus", edit_by_f10,
             lambda popup: self.display.click_at(self.main_window, *EMPTY_BAR), "xyabc"),
            ("a click on Edit, a click on Select All", edit_by_click, click_select_all, "abc"),
        ]
        for name, open_menu, close_menu, expected in ways:
            with self.subTest(way=name):
                self.start_key_probe("xy", prevent=[])
                self.display.key(self.main_window, "End")  # the caret after the text
                popup = open_menu()
                close_menu(popup)
                self.display.wait_gone(popup)
                self.display.key(self.main_window, "a", "b", "c")
                typed = self.probe_report_once(lambda r: r["value"] == expected)
                self.assertEqual((typed["value"], typed["focused"]), (expected, True), typed)

    def test_reload_vorn_from_a_deep_page_goes_to_the_start_address(self):
        mark = self.lab.mark()
        self.lab.run("navigate", href="/deep/page.html?x=1")
        deep = self.lab.wait("deep", after=mark)
        self.assertEqual(deep["href"], self.settings.app_origin + "/deep/page.html?x=1")

        app = self.stack.servers["app"]
        asked_before = len(app.requests())
        mark = self.lab.mark()
        popup = self.display.open_menu(self.main_window, BAR.index("View"))
        self.display.choose_in_menu(popup, VIEW_ITEMS.index("Reload Vorn"), len(VIEW_ITEMS))
        # The lab at the start address says "lab-ready"; the deep page again would say "deep".
        shown = self.lab.wait(None, after=mark, timeout=120,
                              where=lambda r: r.get("check") in ("lab-ready", "deep"))
        self.assertEqual((shown["check"], shown["href"]), ("lab-ready", self.lab.start_address))
        self.assertTrue(shown["isTop"])
        asked = [(r.method, r.target) for r in app.requests()[asked_before:]]
        self.assertEqual(asked[0], ("GET", "/"), f"the start page was not asked first: {asked}")
        self.assertNotIn(("GET", "/deep/page.html?x=1"), asked, "the deep page was loaded again")

    def test_desktop_compatibility_shows_the_report_in_the_pages_alert(self):
        expected = self.lab.run("api-checks")["answers"]
        self.assertEqual([label for label, _ in expected], REPORT_LABELS)
        # An https page of this engine: these two hold whatever else the engine offers.
        self.assertEqual(dict(expected)["Secure context"], True)
        self.assertEqual(dict(expected)["Web Crypto"], True)
        _, painted = self.stack.wait_for_painted_screenshot(
            self.artifacts / "before-compatibility.png", window=self.main_window.id)
        self.assertGreater(painted, 2000, "the page is not painted")

        mark = self.lab.mark()
        self.lab.run("watch-alert")
        popup = self.display.open_menu(self.main_window, BAR.index("View"))
        self.display.choose_in_menu(popup, VIEW_ITEMS.index("Desktop compatibility"),
                                    len(VIEW_ITEMS))
        alert = self.lab.wait("lab-alert", after=mark)
        lines = [f"{'Available' if available else 'Missing'}: {label}"
                 for label, available in expected]
        self.assertEqual(alert["text"],
                         REPORT_HEADING + "\n\n" + "\n".join(lines) + "\n\n" + REPORT_NOTE)
        self.assertTrue(alert["isTop"])

        # The web view's own alert dialog is up: it dims the whole page behind it.
        dimmed = poll(lambda: self.masthead_pixels("compatibility-alert") < painted // 10, 30)
        self.assertTrue(dimmed, "no dialog over the page (see compatibility-alert.png)")
        support.log(f"screenshot of the report: {self.artifacts / 'compatibility-alert.png'}")
        self.display.key(self.main_window, "Return")
        self.assertTrue(poll(lambda: self.masthead_pixels("after-compatibility") > painted // 2,
                             30), "the dialog did not go")
        self.lab.run("where")  # the page runs again, so any further alert would be reported
        self.assertEqual(len([r for r in self.stack.reports.all()[mark:]
                              if r.get("check") == "lab-alert"]), 1, "alert was called again")
