"""The command bridge end to end: page script calls `media_permissions` through the real
`window.__SHELL__.invoke`, the shell's access check judges the calling frame from the Origin the
engine sets, and the program's dispatcher and argument reader answer.

One program run serves every check: the page at "/" runs them in order by itself (autorun) and
reports each reply. The frame checks put iframes inside the app page, each of which calls the
command from its own document (testing/webapp/commands/).

What cannot be reached here: a page of another origin never loads in the main window or in one
of its frames (the navigation policy cancels it), and neither does the packaged placeholder page
(shell-asset://localhost/index.html); the opaque-origin frames below are the callers of another
origin that a page can really put in front of the bridge.
"""

import json
import urllib.parse

import support

USE_SETTINGS = "Use your operating system's microphone and camera settings"
WORDS = ["status", "reset", "request_microphone", "request_camera", "ensure_microphone"]
READER_PREFIX = "invalid args `operation` for command `media_permissions`: "
UNKNOWN_WORD = ("unknown variant `Status`, expected one of `status`, `reset`, "
                "`request_microphone`, `request_camera`, `ensure_microphone`")
BYTES_PAYLOAD = ("command media_permissions expected a value for key operation but the IPC "
                 "call used a bytes payload")
PLACEHOLDER_PAGE = "shell-asset://localhost/index.html"
TOO_LARGE = ("Command media_permissions refused: its arguments are larger than 65536 bytes")
# Arguments just over the limit and far over it.
SIZES = [65537, 20 * 1024 * 1024]
# Commands no grant admits: a name nobody handles, and the facilities' page commands.
UNGRANTED = ["not_a_command", "plugin:dialog|message", "plugin:opener|open_url"]
# Command paths as a raw request carries them, and the name the refusal gives back: bytes that are
# no UTF-8 read as U+FFFD (one per bad sequence), everything else exactly as sent.
ODD_NAMES = {
    "%FF": "\ufffd",
    "%C0%AF": "\ufffd\ufffd",
    "%ED%A0%80": "\ufffd\ufffd\ufffd",
    "device_vault%00": "device_vault\x00",
    "%00": "\x00",
    "%zz": "%zz",
    "media_permissions%": "media_permissions%",
}


def not_allowed(command):
    return f"Command {command} not allowed by ACL"


def invoke(command, args):
    return {"check": "invoke", "command": command, "args": json.dumps(args)}


class CommandBridgeTest(support.StackTestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = support.main_build()
        stack = cls.start_stack(cls.settings, "commands")
        app = cls.settings.app_origin
        status = {"command": "media_permissions", "args": {"operation": "status"}}
        stack.servers["app"].autorun = [
            # First, so every later report also shows that the program outlived them.
            {"check": "raw-calls", "paths": list(ODD_NAMES)},
            {"check": "body-kinds", "command": "media_permissions",
             "args": json.dumps(status["args"])},
            {"check": "invoke-unsendable"},
            *[invoke("media_permissions", {"operation": word}) for word in WORDS],
            invoke("media_permissions", {"operation": {"status": None}}),
            invoke("media_permissions", {"operation": "Status"}),
            {"check": "invoke-bytes", "command": "media_permissions", "bytes": "[1, 2, 3]"},
            *[{"check": "sized-call", "command": "media_permissions",
               "args": json.dumps(status["args"]), "size": size} for size in SIZES],
            *[{"check": "worker-call", "kind": kind, "command": "media_permissions",
               "args": json.dumps(status["args"])} for kind in ("url", "blob")],
            *[invoke(command, {"operation": "status", "message": "hi",
                               "url": "https://foreign.vorn.test/"}) for command in UNGRANTED],
            {"check": "frame-calls", "frames": [
                {"role": "same-origin", "src": "/commands/frame.html", **status},
                {"role": "sandboxed", "src": "/commands/frame.html", "sandbox": "allow-scripts",
                 "claim": app, "raw": list(ODD_NAMES), "size": SIZES[-1], "worker": True,
                 **status},
                {"role": "blob", "blob": True, **status},
                {"role": "sandboxed-srcdoc", "srcdoc": True, "sandbox": "allow-scripts",
                 "claim": app, **status},
                {"role": "placeholder-page", "src": PLACEHOLDER_PAGE, **status},
            ]},
        ]
        cls.program = stack.launch_program()
        cls.addClassCleanup(cls._save_reports)

    @classmethod
    def _save_reports(cls):
        if cls.stack is not None:
            (cls.artifacts / "reports.json").write_text(
                json.dumps(cls.stack.reports.all(), indent=1))

    def reply(self, command, args):
        """The page's report of one `invoke` check."""
        wanted = json.dumps(args)
        return self.wait_report("invoke", timeout=120, where=lambda r: (
            r["params"]["command"] == command and r["params"]["args"] == wanted))

    def frame(self, role):
        return self.wait_report("frame-calls", timeout=180)["frames"][role]

    def assert_refused_by_name(self, results):
        self.assertEqual([r["path"] for r in results], list(ODD_NAMES))
        for result in results:
            with self.subTest(path=result["path"]):
                self.assertEqual(result["status"], 400, result)
                self.assertEqual(json.loads(result["body"]),
                                 not_allowed(ODD_NAMES[result["path"]]))

    def test_any_command_name_is_refused_by_name_and_the_program_lives_on(self):
        self.assert_refused_by_name(self.wait_report("raw-calls", timeout=120)["results"])
        # The same from an opaque-origin frame, after which the app page is still served.
        frame = self.frame("sandboxed")
        self.assertTrue(frame["answered"], frame)
        self.assert_refused_by_name(frame["message"]["raw"])
        report = self.reply("media_permissions", {"operation": "status"})
        self.assertEqual((report["ok"], report["error"]), (False, USE_SETTINGS))
        self.assertIsNone(self.program.exit_status(), self._program_stderr())

    def test_a_call_body_of_any_kind_is_left_unread(self):
        # A Blob body crashed the engine when the shell asked for it; bodies are never read.
        results = self.wait_report("body-kinds", timeout=120)["results"]
        self.assertEqual(sorted(results), ["blob", "bytes", "form", "params", "text"])
        for kind, result in results.items():
            with self.subTest(body=kind):
                self.assertEqual((result["status"], json.loads(result["body"])),
                                 (400, USE_SETTINGS), result)
        self.reply("media_permissions", {"operation": "status"})
        self.assertIsNone(self.program.exit_status(), self._program_stderr())

    def test_invoke_answers_with_a_promise_whatever_it_is_given(self):
        results = self.wait_report("invoke-unsendable", timeout=120)["results"]
        for case, error_type in [("lone-surrogate", "URIError"), ("bigint", "TypeError"),
                                 ("cyclic", "TypeError")]:
            with self.subTest(case=case):
                self.assertEqual((results[case]["promise"], results[case]["ok"],
                                  results[case]["errorType"]), (True, False, error_type),
                                 results[case])
        # A NUL in the name travels and comes back in the refusal.
        nul = results["nul-in-name"]
        self.assertEqual((nul["promise"], nul["ok"], nul["error"]),
                         (True, False, not_allowed("device_vault\x00")))

    def test_arguments_over_the_limit_are_refused(self):
        for size in SIZES:
            with self.subTest(size=size):
                report = self.wait_report("sized-call", timeout=180,
                                          where=lambda r: r["params"]["size"] == size)
                self.assertEqual(report["status"], 413, report)
                self.assertEqual(json.loads(report["body"]), TOO_LARGE)
        # A refused caller gets the refusal whatever it sends.
        sized = self.frame("sandboxed")["message"]["sized"]
        self.assertEqual((sized["status"], json.loads(sized["body"])),
                         (400, not_allowed("media_permissions")))

    def test_workers_and_blob_frames_of_the_app_origin_call_as_the_app_page(self):
        for kind in ("url", "blob"):
            with self.subTest(worker=kind):
                report = self.wait_report("worker-call", timeout=120,
                                          where=lambda r: r["params"]["kind"] == kind)
                self.assertTrue(report.get("answered"), report)
                self.assertEqual(report["origin"], self.settings.app_origin)
                self.assertEqual((report["status"], json.loads(report["body"])),
                                 (400, USE_SETTINGS))
        frame = self.frame("blob")
        self.assertTrue(frame["answered"], frame)
        seen = frame["message"]
        self.assertTrue(seen["href"].startswith("blob:" + self.settings.app_origin + "/"), seen)
        self.assertEqual(seen["origin"], self.settings.app_origin)
        self.assertTrue(seen["shellPresent"])
        self.assertEqual((seen["ok"], seen["error"]), (False, USE_SETTINGS))

    def test_a_worker_of_an_opaque_origin_frame_is_refused(self):
        worker = self.frame("sandboxed")["message"]["worker"]
        self.assertTrue(worker.get("answered"), worker)
        self.assertEqual(worker["origin"], "null")
        self.assertEqual((worker["status"], json.loads(worker["body"])),
                         (400, not_allowed("media_permissions")))

    def test_every_word_from_the_app_page_gets_the_settings_text(self):
        for word in WORDS:
            with self.subTest(word=word):
                report = self.reply("media_permissions", {"operation": word})
                self.assertEqual(report["origin"], self.settings.app_origin)
                self.assertTrue(report["isTop"])
                self.assertEqual((report["ok"], report["error"]), (False, USE_SETTINGS))
        # The word may also come as an object whose one member names it.
        report = self.reply("media_permissions", {"operation": {"status": None}})
        self.assertEqual((report["ok"], report["error"]), (False, USE_SETTINGS))

    def test_argument_reader_texts_reach_the_page(self):
        report = self.reply("media_permissions", {"operation": "Status"})
        self.assertEqual((report["ok"], report["error"]), (False, READER_PREFIX + UNKNOWN_WORD))
        # Raw bytes travel as bytes (not as JSON text) and the reader says so.
        report = self.wait_report("invoke-bytes", timeout=120)
        self.assertEqual((report["ok"], report["error"]), (False, READER_PREFIX + BYTES_PAYLOAD))

    def test_commands_no_grant_admits_are_refused_on_the_app_page(self):
        for command in UNGRANTED:
            with self.subTest(command=command):
                report = self.reply(command, {"operation": "status", "message": "hi",
                                              "url": "https://foreign.vorn.test/"})
                self.assertEqual((report["ok"], report["error"]), (False, not_allowed(command)))

    def test_opaque_origin_frame_inside_the_app_page_is_refused(self):
        frame = self.frame("sandboxed")
        self.assertTrue(frame["answered"], frame)
        seen = frame["message"]
        self.assertEqual(seen["origin"], "null", "a sandboxed frame has an opaque origin")
        self.assertFalse(seen["isTop"])
        self.assertTrue(seen["shellPresent"], "the bridge is offered in every frame")
        self.assertEqual((seen["ok"], seen["error"]),
                         (False, not_allowed("media_permissions")))
        # Setting Origin by hand changes nothing: the engine sends the frame's own.
        self.assertEqual(seen["forged"]["status"], 400, seen["forged"])
        self.assertEqual(json.loads(seen["forged"]["body"]), not_allowed("media_permissions"))
        self.assertIn("/commands/frame.html", self.stack.servers["app"].paths_requested())

    def test_sandboxed_srcdoc_frame_gets_no_command(self):
        # about:srcdoc is no address of the app origin: the navigation policy cancels it, so the
        # frame's document never runs and can call nothing. Had it run, its script would have
        # been fetched at an address of its own (so no cached copy could stand in for it).
        frame = self.frame("sandboxed-srcdoc")
        self.assertFalse(frame["answered"], frame)
        self.assertEqual(frame["loads"], 0)
        fetched = [r.target for r in self.stack.servers["app"].requests() if r.method == "GET"]
        self.assertIn("/commands/probe.js", [urllib.parse.urlsplit(t).path for t in fetched])
        self.assertNotIn("/commands/probe.js?from=srcdoc", fetched)

    def test_same_origin_frame_passes_as_the_app_page(self):
        # The grant admits the app origin in the "main" web view, and a frame of the app origin
        # is both; the command's own caller test reads the web view's address, the top page's.
        # So a same-origin frame is served like the page itself.
        frame = self.frame("same-origin")
        self.assertTrue(frame["answered"], frame)
        seen = frame["message"]
        self.assertEqual(seen["origin"], self.settings.app_origin)
        self.assertFalse(seen["isTop"])
        self.assertEqual((seen["ok"], seen["error"]), (False, USE_SETTINGS))

    def test_placeholder_page_cannot_be_framed_by_the_app_page(self):
        # Pages the shell serves itself never become callers here: the navigation policy keeps
        # every frame of the window on the app origin, so the frame stays on its blank document
        # of the parent's origin.
        frame = self.frame("placeholder-page")
        self.assertFalse(frame["answered"])
        self.assertEqual(frame["state"], {"readable": True, "href": "about:blank"})
