"""The web app's data outlasts the program: a cookie and a local-storage item that the app page
sets are on disk, in the program's own folders of the run's XDG data and cache homes, after the
user closes the window, and the next launch's page finds both. The engine's folders shared by
every program on it stay untouched."""

import harness
import support

MAIN_TITLE = "Vorn"
APP_ID = "app.vorn.desktop"


def files_holding(folder, needle):
    """The files under `folder` whose bytes contain `needle`."""
    if not folder.exists():
        return []
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")
                  if p.is_file() and needle in p.read_bytes())


def everything_under(folder):
    return sorted(str(p) for p in folder.rglob("*")) if folder.exists() else []


class WebDataTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        cls.start_stack(cls.settings, "web-data")

    def launch_and_set(self, name, value):
        """Launches the program; its page reports what it found, then sets both to `value`."""
        mark = len(self.stack.reports.all())
        self.stack.servers["app"].autorun = [{"check": "web-data", "value": value}]
        run = self.stack.launch_program(name=name)
        report = self.stack.reports.wait("web-data", 120, after=mark)
        self.assertEqual(report["set"], {"cookie": f"vorn_session={value}", "storage": value})
        return run, report["found"]

    def close_normally(self, run):
        window = run.wait_for_window(timeout=120, where=lambda w: w.title == MAIN_TITLE)
        harness.close_window(self.stack.display, window.id)
        self.assertEqual(run.wait(timeout=60), 0, run.stderr())

    def test_cookie_and_local_storage_outlast_a_normal_close_in_the_programs_own_folders(self):
        home = self.stack.home
        data, cache = home / ".local/share", home / ".cache"

        first, found = self.launch_and_set("first", "first-run")
        self.assertEqual(found, {"cookie": "", "storage": None})
        self.close_normally(first)

        # On disk once the process has ended: the cookie's value and the item's, each in a
        # file of the program's data folder.
        self.assertTrue(files_holding(data / APP_ID, b"vorn_session"), everything_under(data))
        self.assertTrue(files_holding(data / APP_ID, "first-run".encode("utf-16-le"))
                        or files_holding(data / APP_ID, b"first-run"), everything_under(data))
        self.assertTrue((cache / APP_ID).is_dir(), everything_under(cache))
        for folder in (data / APP_ID, cache / APP_ID):
            self.assertEqual(oct(folder.stat().st_mode & 0o777), "0o700", folder)
        # Nothing in the engine's shared folders, and the cookie nowhere else in the home.
        for shared in (data / "webkitgtk", cache / "webkitgtk"):
            self.assertEqual(everything_under(shared), [], shared)
        self.assertEqual(files_holding(home, b"vorn_session"),
                         [f".local/share/{APP_ID}/{name}"
                          for name in files_holding(data / APP_ID, b"vorn_session")])

        second, found = self.launch_and_set("second", "second-run")
        self.assertEqual(found, {"cookie": "vorn_session=first-run", "storage": "first-run"})
        self.close_normally(second)
