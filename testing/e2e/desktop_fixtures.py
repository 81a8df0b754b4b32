"""What the policy and menu tests put around the program: the lab page they drive, a recording
default browser, a microphone, and the keyboard and pointer of the display.

The lab (testing/webapp/policies/lab.js) is served at the app's start address, so the program
opens it by itself. A test queues steps on the app server; the page fetches them one by one
(GET /policies/step?index=N waits until step N exists), carries each out and posts a
"lab-step" report with the step's index. Steps stay queued, so a page that goes away while it
waits for one loses nothing, and a page that loads later starts after the last step queued
before it (its "lab-ready" report says so): after a navigation, wait for that report before
queueing the next step.
"""

import os
import re
import shutil
import subprocess
import threading
import time

import harness
import servers
import support

LAB_PAGE = support.TESTING_DIR / "webapp" / "policies" / "lab.html"
STEP_POLL_SECONDS = 20  # how long one page request waits for the next step


def poll(condition, timeout, interval=0.2):
    """Calls `condition` until it returns something truthy, and returns that; returns the last
    (falsy) value once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


# ------------------------------------------------------------------------------------------
# The lab page


class PageLab:

    def __init__(self, stack):
        self.stack = stack
        self.reports = stack.reports
        self.start_address = stack.settings.app_origin + "/"
        self._cond = threading.Condition()
        self._steps = []
        app = stack.servers["app"]
        app.route("GET", "/", self._start_page)
        app.route("GET", "/policies/step", self._step)

    def _start_page(self, request):
        return servers.Response(200, LAB_PAGE.read_bytes(), "text/html; charset=utf-8")

    def _step(self, request):
        wanted = request.query.get("index")
        with self._cond:
            if wanted is None:
                return servers.Response.json({"next": len(self._steps)})
            index = int(wanted[0])
            self._cond.wait_for(lambda: len(self._steps) > index, timeout=STEP_POLL_SECONDS)
            if len(self._steps) <= index:
                return servers.Response(204)
            return servers.Response.json(self._steps[index])

    def mark(self):
        """The number of reports so far: wait(..., after=mark) sees only later ones."""
        return len(self.reports.all())

    def wait(self, check, after=0, timeout=90, where=None):
        return self.reports.wait(check, timeout, where=where, after=after)

    def wait_ready(self, after=0, timeout=120, where=None):
        """A lab page's "lab-ready" report: that page runs the steps queued from now on."""
        return self.wait("lab-ready", after, timeout, where)

    def queue(self, action, **params):
        """Queues a step and returns its index without waiting."""
        with self._cond:
            index = len(self._steps)
            self._steps.append(dict(params, action=action, index=index))
            self._cond.notify_all()
        return index

    def result(self, index, timeout=90):
        return self.wait("lab-step", timeout=timeout, where=lambda r: r.get("index") == index)

    def run(self, action, timeout=90, **params):
        """Queues a step and returns the page's report on it."""
        return self.result(self.queue(action, **params), timeout)


# ------------------------------------------------------------------------------------------
# The system's default browser


class RecordingBrowser:
    """A desktop entry registered in the run's home as the default handler of http and https
    addresses; "opening" an address appends it, one line each, to a file, and keeps the
    environment and the descriptor limits it was started with.

    GIO (g_app_info_launch_default_for_uri) finds it through XDG_DATA_HOME/applications and
    XDG_CONFIG_HOME/mimeapps.list, both in the home the harness gives the program.
    """

    DESKTOP_ID = "vorn-test-browser.desktop"

    def __init__(self, stack):
        self.record = stack.workdir / "browser-opened.txt"
        self.environment_record = stack.workdir / "browser-environment"
        self.limits_record = stack.workdir / "browser-descriptor-limits"
        script = stack.workdir / "vorn-test-browser"
        script.write_text(f"#!/bin/sh\nenv -0 > '{self.environment_record}'\n"
                          f"echo $(ulimit -Sn) $(ulimit -Hn) > '{self.limits_record}'\n"
                          f"printf '%s\\n' \"$1\" >> '{self.record}'\n")
        script.chmod(0o755)
        applications = stack.home / ".local" / "share" / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / self.DESKTOP_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=Vorn test browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            "NoDisplay=true\n")
        (stack.home / ".config" / "mimeapps.list").write_text(
            "[Default Applications]\n"
            f"x-scheme-handler/http={self.DESKTOP_ID}\nx-scheme-handler/https={self.DESKTOP_ID}\n")
        self._taken = 0

    def opened(self):
        """Every address opened so far, in order."""
        text = self.record.read_text() if self.record.exists() else ""
        return text.splitlines()

    def environment(self):
        """The environment of the browser's last start, {name: value}."""
        entries = self.environment_record.read_bytes().decode().split("\0")
        return dict(entry.split("=", 1) for entry in entries if "=" in entry)

    def descriptor_limits(self):
        """The soft and hard limits on open descriptors of the browser's last start."""
        soft, hard = self.limits_record.read_text().split()
        return int(soft), int(hard)

    def take(self):
        """The addresses opened since the last take."""
        lines = self.opened()
        fresh, self._taken = lines[self._taken:], len(lines)
        return fresh

    def wait_new(self, count=1, timeout=30):
        """take(), once at least `count` addresses were opened since the last take (or once
        `timeout` seconds have passed)."""
        poll(lambda: len(self.opened()) - self._taken >= count, timeout)
        return self.take()


# ------------------------------------------------------------------------------------------
# A microphone


class Microphone:
    """A private PulseAudio server whose one source is a silent null source.

    The web view offers a capture request to the program only when a device of the asked kind
    exists; under Xvfb there is none. WebKit finds audio sources through GStreamer's PulseAudio
    device provider, which finds this server through XDG_RUNTIME_DIR like every client.
    """

    SOURCE = "vorn_test_microphone"

    def __init__(self, stack):
        self.env = stack._base_env()
        self.log = stack.workdir / "pulseaudio.log"
        self.popen = None

    def start(self, timeout=30):
        if shutil.which("pulseaudio") is None or shutil.which("pactl") is None:
            raise AssertionError("pulseaudio and pactl are needed for a microphone "
                                 "(Debian package pulseaudio; see scripts/setup)")
        with open(self.log, "wb") as log:
            self.popen = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                 "--disallow-exit", "-n", "--load=module-native-protocol-unix",
                 f"--load=module-null-source source_name={self.SOURCE}", "--log-target=stderr"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)

        def listed():
            sources = subprocess.run(["pactl", "list", "short", "sources"], env=self.env,
                                     capture_output=True, text=True)
            return sources.returncode == 0 and self.SOURCE in sources.stdout

        if not poll(listed, timeout):
            self.stop()
            raise AssertionError(f"no PulseAudio source {self.SOURCE}; see {self.log}")
        return self

    def stop(self):
        harness.stop_process_tree(self.popen)
        self.popen = None


# ------------------------------------------------------------------------------------------
# The display: windows, keyboard, pointer


class Display:
    """Finds the program's windows and works its keyboard and pointer with xdotool (XTEST)."""

    def __init__(self, stack, run):
        self.stack = stack
        self.run = run
        self.env = dict(os.environ, DISPLAY=stack.display)

    def windows(self):
        return [w for w in self.run.windows() if w.viewable]

    def titled(self, title):
        return [w for w in self.windows() if w.title == title]

    def wait_titled(self, title, timeout=30):
        """The one viewable window titled `title`; fails when none comes or several show."""
        found = poll(lambda: self.titled(title), timeout)
        if not found:
            raise AssertionError(f"no window titled {title!r} within {timeout} s; "
                                 f"windows: {self.windows()}")
        if len(found) != 1:
            raise AssertionError(f"{len(found)} windows titled {title!r}: {found}")
        return found[0]

    def wait_gone(self, window, timeout=30):
        if not poll(lambda: window.id not in [w.id for w in self.windows()], timeout):
            raise AssertionError(f"window {window} is still shown after {timeout} s")

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        info = subprocess.run(["xwininfo", "-id", window.id], env=self.env, capture_output=True,
                              text=True, check=True).stdout
        number = {name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
                  for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                               "Height")}
        return (number["Absolute upper-left X"], number["Absolute upper-left Y"],
                number["Width"], number["Height"])

    def transient_for(self, window):
        """The id of the window that `window` is a dialog of (WM_TRANSIENT_FOR), or None."""
        props = subprocess.run(["xprop", "-id", window.id, "WM_TRANSIENT_FOR"], env=self.env,
                               capture_output=True, text=True, check=True).stdout
        found = re.search(r"window id # (0x[0-9a-f]+)", props)
        return found.group(1) if found else None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                       timeout=30)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def click_in(self, window, fx, fy_from_bottom=None, fy=None):
        """Clicks at a fraction `fx` of the window's width, and either `fy` of its height or
        `fy_from_bottom` pixels above its bottom edge."""
        x, y, width, height = self.geometry(window)
        top = y + height - fy_from_bottom if fy_from_bottom is not None else y + int(height * fy)
        self.click(x + int(width * fx), top)

    def click_at(self, window, dx, dy):
        """Clicks `dx`, `dy` pixels right of and below the window's top left corner."""
        x, y, _, _ = self.geometry(window)
        self.click(x + dx, y + dy)

    def press_dialog_button(self, dialog, side):
        """Clicks the left or right one of a two-button message dialog's buttons.

        GTK lays out such a dialog's buttons as one row along its bottom edge, each half its
        width; the shell adds Cancel (Deny) first, then the affirmative button."""
        self.click_in(dialog, {"left": 0.25, "right": 0.75}[side], fy_from_bottom=14)

    def key(self, window, *keys):
        """Gives `window` the keyboard focus, then types `keys` (xdotool key names)."""
        self.xdotool("windowfocus", "--sync", window.id)
        self.type_keys(*keys)

    def type_keys(self, *keys):
        """Types `keys` to whatever holds the keyboard (an open menu grabs it)."""
        self.xdotool("key", "--clearmodifiers", *keys)

    def wait_popup(self, main, other_than=None, timeout=30):
        """The one shown window of the program besides `main` (an open menu's popover), once
        it is not `other_than`."""
        def shown():
            found = [w for w in self.windows() if w.id != main.id]
            fresh = len(found) == 1 and (other_than is None or found[0].id != other_than.id)
            return found if fresh else None
        found = poll(shown, timeout)
        if not found:
            raise AssertionError(f"no menu popover other than {other_than} within {timeout} s; "
                                 f"windows: {self.windows()}")
        return found[0]

    def open_menu(self, main, menu_position):
        """Opens a menu of the window's menu bar with the keyboard, as a user would: F10 opens
        the first menu and each Right the next one. Each key waits for the popover it opens."""
        self.key(main, "F10")
        popup = self.wait_popup(main)
        for _ in range(menu_position):
            self.type_keys("Right")
            popup = self.wait_popup(main, other_than=popup)
        return popup

    def choose_in_menu(self, popup, item_position, item_count):
        """Clicks an item of an open menu whose items are all in one section; the menu goes."""
        self.click_in(popup, 0.5, fy=(item_position + 0.5) / item_count)
        self.wait_gone(popup)


def screenshot_window(stack, artifacts, window, name):
    """Screenshots of a window alone and of the whole screen around it."""
    shot = stack.screenshot(artifacts / f"{name}.png", window=window.id)
    screen = stack.screenshot(artifacts / f"{name}-screen.png")
    support.log(f"screenshots of {window.title!r}: {shot}, {screen}")
    return shot
