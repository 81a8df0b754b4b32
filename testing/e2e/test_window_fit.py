"""The main window on screens smaller than the size it asks for: it opens within the monitor's
work area, so that all of it, the window manager's frame included, is on the screen.

Xvfb has no scale of its own; GDK_SCALE=2 makes GTK draw every logical pixel as two, as on a
high-density screen. The window is found by its process and title on the whole window tree,
since a window manager puts it inside a frame of its own.
"""

import os
import re
import subprocess

import harness
import support
from desktop_fixtures import poll

MAIN_TITLE = "Vorn"
ASKED = (1360, 900)  # the main window's inner size, in logical pixels


def x11(display, *command):
    return subprocess.run(command, env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, check=True, timeout=30).stdout


def main_window_id(stack, run):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.pid),
                            "--name", f"^{MAIN_TITLE}$"],
                           env=dict(os.environ, DISPLAY=stack.display), capture_output=True,
                           text=True, timeout=30).stdout.split()
    return found[0] if found else None


def outer_geometry(display, window_id):
    """(x, y, width, height) of the window on the screen with the window manager's frame
    around it (_NET_FRAME_EXTENTS), if it has one."""
    info = x11(display, "xwininfo", "-id", window_id)
    x, y, width, height = (int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
                           for name in ("Absolute upper-left X", "Absolute upper-left Y",
                                        "Width", "Height"))
    extents = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)",
                        x11(display, "xprop", "-id", window_id, "_NET_FRAME_EXTENTS"))
    left, right, top, bottom = (int(v) for v in extents.groups()) if extents else (0, 0, 0, 0)
    return x - left, y - top, width + left + right, height + top + bottom


def on_screen(geometry, screen):
    x, y, width, height = geometry
    return x >= 0 and y >= 0 and x + width <= screen[0] and y + height <= screen[1]


class SmallScreenCase(support.StackTestCase):
    """One program run on a screen of SCREEN pixels, with GTK's SCALE."""

    SCREEN = None
    SCALE = 1
    WINDOW_MANAGER = False

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        name = (f"window-fit-{cls.SCREEN[0]}x{cls.SCREEN[1]}-scale{cls.SCALE}"
                + ("-wm" if cls.WINDOW_MANAGER else ""))
        stack = cls.start_stack(cls.settings, name, screen=f"{cls.SCREEN[0]}x{cls.SCREEN[1]}x24",
                                window_manager=cls.WINDOW_MANAGER)
        cls.program = stack.launch_program(env={"GDK_SCALE": str(cls.SCALE)})

    def whole_window_shown(self):
        """The window's id and outer geometry once all of it is on the screen; fails with
        what the screen shows when it does not get there."""
        self.wait_report("page-loaded", timeout=120)
        display = self.stack.display
        window = poll(lambda: main_window_id(self.stack, self.program), 60)
        self.assertIsNotNone(window, f"no window titled {MAIN_TITLE!r}")
        shown = poll(lambda: on_screen(outer_geometry(display, window), self.SCREEN), 30)
        geometry = outer_geometry(display, window)
        shot = self.stack.screenshot(self.artifacts / "screen.png")
        support.log(f"screenshot of the {self.SCREEN} screen: {shot}")
        self.assertTrue(shown, f"the window at {geometry} (x, y, width, height, frame "
                               f"included) leaves the {self.SCREEN} screen; see {shot}")
        return window, geometry


class ScaleTwoFullHdTest(SmallScreenCase):
    """1920 x 1080 pixels at scale 2: 960 x 540 logical pixels, less than even the window's
    smallest size; no window manager, so GTK alone decides."""

    SCREEN = (1920, 1080)
    SCALE = 2

    def test_the_window_fills_the_screen_and_no_more(self):
        window, geometry = self.whole_window_shown()
        self.assertEqual(geometry, (0, 0) + self.SCREEN, "the screen is not used whole")
        smallest = harness.minimum_size(self.stack.display, window)
        self.assertIsNotNone(smallest)
        self.assertLessEqual(smallest[0], self.SCREEN[0])
        self.assertLessEqual(smallest[1], self.SCREEN[1], "the window cannot be made to fit")


class ScaleTwoFullHdUnderWindowManagerTest(SmallScreenCase):
    """The same screen with a window manager, whose frame needs room of its own: it can move
    the window but not make it smaller than the window's minimum."""

    SCREEN = (1920, 1080)
    SCALE = 2
    WINDOW_MANAGER = True

    def test_the_window_and_its_frame_fill_the_screens_height(self):
        _, geometry = self.whole_window_shown()
        # Sizes come in whole logical pixels: a frame of an odd height leaves one pixel over.
        self.assertGreater(geometry[3], self.SCREEN[1] - self.SCALE,
                           "the height is not used whole")


class SmallScreenUnderWindowManagerTest(SmallScreenCase):
    """1366 x 768 pixels with a window manager: wide enough for the asked width, too short
    for the asked height."""

    SCREEN = (1366, 768)
    WINDOW_MANAGER = True

    def test_the_window_keeps_its_width_and_takes_the_screens_height(self):
        window, geometry = self.whole_window_shown()
        info = x11(self.stack.display, "xwininfo", "-id", window)
        inner_width = int(re.search(r"Width:\s+(\d+)", info).group(1))
        self.assertEqual(inner_width, ASKED[0], "the width that fits was changed")
        self.assertEqual(geometry[3], self.SCREEN[1], "the height is not used whole")
