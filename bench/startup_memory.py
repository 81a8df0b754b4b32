#!/usr/bin/env python3
"""Start-up time and memory of the program against WebKit's MiniBrowser and Chromium --app.

    python3 bench/startup_memory.py [--build-dir build/bench-release] [--runs N]
                                    [--warmup N] [--settle SECONDS] [--own-window-size]
                                    [--before PROGRAM] [--no-chromium] [--no-build]
                                    [--json FILE] [--verbose]

Needs root, like the end-to-end tests (a private mount namespace, port 443 on loopback), and
Debian's chromium and libnss3-tools (scripts/bench-setup installs them; --no-chromium leaves
Chromium out).

What it does:

1. Builds the program (bench/bench_build.py: the Release build with the `.test` constants that
   bench/bridge_roundtrip.py shares, in build/bench-release by default; an up-to-date build is
   left alone; --no-build uses the directory as it is).
2. Inside testing/harness.py's arrangement (private mount namespace mapping the `.test` names
   to loopback, a test CA in the trust bundle, the local HTTPS servers, Xvfb, a private session
   bus) it starts, one after the other, the program, WebKit's MiniBrowser
   (`MiniBrowser https://app.vorn.test/`), Chromium as an app window (`chromium --app=...`, see
   below) and, with --before, a second build of the program (a copy of the one before a change,
   so that before and after meet the same machine state), all on the demo web app's start page,
   and for each:

   - time to load: from exec to the end of the page's load event. Right before starting the
     browser the script reads the wall clock; the page reports `performance.timeOrigin +
     loadEventEnd` of its navigation entry, the wall-clock instant its load event finished, as
     the engine itself measured it. Both clocks are the same machine's, so the difference is
     exec to load finished, without the time the report then takes to reach the server. (The
     server's receive time of that report is printed too, as an upper bound that includes the
     report's own request.)
   - memory: once the page has loaded and the browser has sat idle for --settle seconds
     (default 2), the sum of `Pss` from /proc/PID/smaps_rollup over the browser process and
     every process under it (WebKitWebProcess, WebKitNetworkProcess, the sandbox's helpers,
     ...): proportional set size, so pages shared between these processes count once in the
     sum, and pages shared with other processes (libraries mapped by Xvfb, say) count in part.
     The anonymous part (`Pss_Anon`: heaps, JIT, the engine's caches) is shown beside it: it
     does not depend on what else runs, whereas the file-backed part (mostly the WebKit and
     GTK libraries' code) is split with any other process that maps the same files. A run
     during which other WebKit processes are on the machine (an end-to-end test, another
     browser) says so, and its total is low by up to some 80 MiB.

     MiniBrowser opens a smaller window (1024x768) than the program's main window (1360x900),
     and the web process keeps some 20 MiB more for the larger one. So once the page has
     loaded MiniBrowser's window is given the program's size (with xdotool), and memory is
     read after the settle time at equal sizes; --own-window-size leaves it as it is. The load
     itself is timed at each browser's own size.
   - CPU to load: the CPU time the browser's process tree had used when the load report
     arrived (utime + stime, with that of reaped children). Wall-clock start-up swings with
     whatever else the machine runs; CPU time much less, so it helps to read the first figure
     on a busy machine. The load average before and after is printed for the same reason.

   Then it stops the browser and its whole process tree before the next start.
3. Prints each run and a table of medians with the ratios program / other. --verbose adds
   each run's processes with their PSS, the window size, and the page's other milestones
   (navigation start, response end, DOMContentLoaded) measured from exec the same way.

The page is the demo web app's start page (testing/webapp/index.html with its stylesheet and
scripts), served with one inline script added, testing/webapp/bench-load/report-load.js, that
reports the timing; it costs no request of its own.

Contenders take turns, the order rotating each round (program, MiniBrowser, Chromium, then
MiniBrowser, Chromium, program, ...), so that drift in the machine's state falls on all alike;
the load average is printed beside every run. Ratios are taken round by round (the program's
figure over the other's in the same round) and their median is reported. --warmup rounds (default 1) come first and are not
counted: they fill the page cache with both browsers' libraries and let each browser set up
its fresh profile and caches once (a first-ever start takes a second or two more CPU). Each
browser keeps a home of its own across its runs, so the measured runs are what a user's
second start looks like, not a first-ever start.

Chromium runs from a fresh profile in a temporary directory (--user-data-dir), trusting the
test CA through the NSS database in its home (made with certutil), as a `--app` window of the
program's size. It runs as root here, which Chromium allows only with --no-sandbox (WebKit keeps
its own sandbox: Chromium saves the sandbox's helper processes). --no-first-run,
--disable-background-networking, --disable-component-update and --disable-sync keep it to the
page, and --host-resolver-rules lets it resolve no name but the app's, so that nothing leaves
the machine. Its rendering mode is its own choice, as the program's is.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR / "testing"))

sys.path.insert(0, str(SOURCE_DIR / "bench"))

import bench_build  # noqa: E402
import harness  # noqa: E402
import servers  # noqa: E402

CHROMIUM = Path("/usr/bin/chromium")
MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser")
LOAD_REPORTER = SOURCE_DIR / "testing" / "webapp" / "bench-load" / "report-load.js"
START_PAGE = servers.WEBAPP_DIR / "index.html"
LOAD_TIMEOUT = 120.0
# The program's main window, which Chromium is given at start.
PROGRAM_WINDOW_SIZE = (1360, 900)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=bench_build.DEFAULT_BUILD_DIR)
    parser.add_argument("--runs", type=int, default=9, help="measured runs of each (default 9)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="uncounted rounds before the measured ones (default 1)")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="idle seconds after the load before reading memory (default 2)")
    parser.add_argument("--own-window-size", dest="match_window", action="store_false",
                        help="leave the other browsers' windows at their own size when "
                             "measuring memory")
    parser.add_argument("--before", type=Path, help="another build of the program to compare")
    parser.add_argument("--no-chromium", action="store_true", help="leave Chromium out")
    parser.add_argument("--no-build", action="store_true",
                        help="use --build-dir as it is, without building")
    parser.add_argument("--json", type=Path, help="also write every run's figures here")
    parser.add_argument("--verbose", action="store_true",
                        help="print each run's processes and its other timings")
    args = parser.parse_args(argv)
    if args.runs < 1 or args.warmup < 0 or args.settle < 0:
        parser.error("--runs must be at least 1; --warmup and --settle not negative")
    return args


def say(message):
    print(message, flush=True)


# ------------------------------------------------------------------------------------------
# The build


def build(build_dir):
    log = build_dir / "bench-build.log"
    say(f"building the program (Release, .test constants) in {build_dir}; log: {log}")
    bench_build.build(build_dir, harness.TEST_CONSTANTS, log=log)


def check_build(settings):
    if not settings.program.is_file():
        raise SystemExit(f"no program at {settings.program}")
    if not settings.uses_test_constants():
        raise SystemExit(f"{settings.build_dir} was not built with the .test constants "
                         f"(APP_ORIGIN={settings.app_origin!r})")
    build_type = harness.read_cmake_cache(settings.build_dir / "CMakeCache.txt").get(
        "CMAKE_BUILD_TYPE", "")
    if build_type != "Release":
        say(f"warning: {settings.build_dir} is a {build_type or 'default'} build, not Release")


# ------------------------------------------------------------------------------------------
# The page


def serve_start_page_with_load_reporter(stack):
    """The app server answers "/" with the demo start page plus the load reporter inlined.

    Inline, because a script of its own would be a request and a parser stop that the page as
    the program meets it does not have. Everything else (stylesheet, scripts, /report) is the
    demo web app's as it is.
    """
    page = START_PAGE.read_text()
    reporter = LOAD_REPORTER.read_text()
    if "</head>" not in page:
        raise SystemExit(f"{START_PAGE} has no </head> to put the load reporter before")
    body = page.replace("</head>", f"<script>\n{reporter}</script>\n</head>", 1).encode()

    def start_page(request):
        return servers.Response(200, body, "text/html; charset=utf-8")

    stack.servers["app"].route("GET", "/", start_page)


# ------------------------------------------------------------------------------------------
# Memory


def process_tree(pid):
    """The live processes of a browser: itself, everything under it, and what stayed in its
    process group after its parent went."""
    pids = [pid]
    for other in harness.descendants(pid) + harness.process_group(pid):
        if other not in pids:
            pids.append(other)
    return pids


def process_name(pid):
    try:
        argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    """{"Pss": ..., "Pss_Anon": ..., ...} in KiB for one process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith("Pss") and parts[2] == "kB":
            values[parts[0].rstrip(":")] = int(parts[1])
    return values if "Pss" in values else None


def cpu_ms(pid):
    """CPU time of a browser's live process tree so far, with that of its reaped children."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for member in process_tree(pid):
        try:
            stat = Path(f"/proc/{member}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        # utime, stime, cutime, cstime: fields 14 to 17 of proc(5), counted from 1.
        total += sum(int(value) for value in fields[11:15])
    return total * 1000.0 / ticks


WEBKIT_PROCESSES = ("WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess")


def other_webkit_processes(pid):
    """WebKit processes on the machine that are not this browser's. They map the same library
    files, so while they run this browser's file-backed PSS is counted lower."""
    ours = set(process_tree(pid))
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and int(entry) not in ours
            and process_name(int(entry)) in WEBKIT_PROCESSES]


def memory_of(pid):
    processes = []
    for member in process_tree(pid):
        values = pss_kib(member)
        if values is not None:  # a zombie or a process that just left has no mappings
            processes.append({"pid": member, "name": process_name(member), **values})
    return processes


# ------------------------------------------------------------------------------------------
# One start of one browser


@dataclass
class Browser:
    label: str
    argv: list
    home: Path = None
    # The window size the browser's window is given once the page has loaded; None keeps the
    # size the browser chose.
    window_size: tuple = None
    # False for another build of the program, which opens at the program's size itself.
    resizable: bool = True
    env: dict = field(default_factory=dict)  # added to the harness's environment
    runs: list = field(default_factory=list)


def wait_for_load(stack, run, after):
    deadline = time.monotonic() + LOAD_TIMEOUT
    while True:
        try:
            return stack.reports.wait("bench-load", timeout=0.5, after=after)
        except TimeoutError:
            pass
        if run.exit_status() is not None:
            raise RuntimeError(f"exited with status {run.exit_status()} before the page "
                               f"loaded; stderr:\n{run.stderr()[-4000:]}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"the page did not report its load within {LOAD_TIMEOUT:.0f} s; "
                               f"stderr:\n{run.stderr()[-4000:]}")


def resize_windows(stack, run, size, timeout=10.0):
    """Gives the browser's windows `size` and waits until the X server reports it."""
    env = dict(os.environ, DISPLAY=stack.display)
    for window in run.windows():
        if window.viewable and (window.width, window.height) != size:
            subprocess.run(["xdotool", "windowsize", window.id, str(size[0]), str(size[1])],
                           env=env, capture_output=True, check=True)
    deadline = time.monotonic() + timeout
    while any((w.width, w.height) != size for w in run.windows() if w.viewable):
        if time.monotonic() > deadline:
            raise TimeoutError(f"the windows did not take the size {size[0]}x{size[1]}")
        time.sleep(0.1)


def window_sizes(run):
    return [(w.width, w.height) for w in run.windows() if w.viewable]


def measure(stack, browser, settle, name):
    after = len(stack.reports.all())
    env = stack._base_env(browser.home)
    env.update(browser.env)
    started_wall = time.time()
    started_mono = time.monotonic()
    run = stack.launch_program(program=browser.argv[0], args=browser.argv[1:], env=env,
                               name=name)
    try:
        report = wait_for_load(stack, run, after)
        seen_mono = time.monotonic()
        cpu_at_load = cpu_ms(run.pid)
        # The window's size sets how much the engine paints and keeps, so memory is compared
        # at one size; the load itself ran at the browser's own size.
        own_windows = window_sizes(run)
        if browser.window_size is not None:
            resize_windows(stack, run, browser.window_size)
        time.sleep(settle)
        if run.exit_status() is not None:
            raise RuntimeError(f"exited with status {run.exit_status()} while idle")
        processes = memory_of(run.pid)
        windows = window_sizes(run)
        others = other_webkit_processes(run.pid)
        # Read before the stop, which frees the ids of what it reaps to other processes.
        tree = [p for p in map(harness.read_process, process_tree(run.pid)) if p is not None]
    finally:
        run.stop()
    leftovers = [p.pid for p in harness.still_running(tree)]
    if leftovers:
        raise RuntimeError(f"processes left after stopping {browser.label}: {leftovers}")

    load_end_ms = report["timeOrigin"] + report["loadEventEnd"]
    result = {
        "browser": browser.label,
        "href": report["href"],
        "load_ms": load_end_ms - started_wall * 1000.0,
        "navigation_start_ms": report["timeOrigin"] - started_wall * 1000.0,
        "response_end_ms": report["timeOrigin"] + report["responseEnd"] - started_wall * 1000.0,
        "dom_content_loaded_ms": (report["timeOrigin"] + report["domContentLoadedEventEnd"]
                                  - started_wall * 1000.0),
        "report_received_ms": (report["_received"] - started_wall) * 1000.0,
        "report_seen_ms": (seen_mono - started_mono) * 1000.0,
        "legacy_load_ms": report["timingLoadEventEnd"] - started_wall * 1000.0,
        "cpu_ms_at_load": cpu_at_load,
        "windows_at_load": own_windows,
        "windows": windows,
        "pss_kib": sum(p["Pss"] for p in processes),
        "pss_anon_kib": sum(p.get("Pss_Anon", 0) for p in processes),
        "other_webkit_processes": len(others),
        "processes": processes,
    }
    if not 0 < result["load_ms"] <= result["report_received_ms"] + 5:
        say(f"warning: {browser.label}: load end {result['load_ms']:.0f} ms after exec, yet the "
            f"report arrived {result['report_received_ms']:.0f} ms after exec; clocks disagree")
    return result


def describe(result, verbose):
    line = (f"  {result['browser']:<14} load {result['load_ms']:7.0f} ms   "
            f"CPU {result['cpu_ms_at_load']:7.0f} ms   "
            f"PSS {result['pss_kib'] / 1024:7.1f} MiB (anon {result['pss_anon_kib'] / 1024:.1f}) "
            f"in {len(result['processes'])} processes")
    if result["other_webkit_processes"]:
        line += (f"   [{result['other_webkit_processes']} other WebKit processes running: "
                 f"file-backed PSS counted low]")
    if not verbose:
        return line

    def sizes(windows):
        return ", ".join(f"{w}x{h}" for w, h in windows) or "none"

    lines = [line,
             f"      window {sizes(result['windows_at_load'])} at load, {sizes(result['windows'])} "
             f"when measured",
             f"      from exec: navigation start {result['navigation_start_ms']:.0f} ms, response "
             f"end {result['response_end_ms']:.0f} ms, DOMContentLoaded end "
             f"{result['dom_content_loaded_ms']:.0f} ms, load end (performance.timing) "
             f"{result['legacy_load_ms']:.0f} ms, report received "
             f"{result['report_received_ms']:.0f} ms"]
    for p in sorted(result["processes"], key=lambda p: -p["Pss"]):
        lines.append(f"      {p['pid']:>7} {p['name']:<24} Pss {p['Pss'] / 1024:7.1f} MiB "
                     f"(anon {p.get('Pss_Anon', 0) / 1024:.1f}, file "
                     f"{p.get('Pss_File', 0) / 1024:.1f}, shmem "
                     f"{p.get('Pss_Shmem', 0) / 1024:.1f})")
    return "\n".join(lines)


# ------------------------------------------------------------------------------------------
# The whole benchmark


def run_rounds(stack, program, others, args):
    browsers = [program, *others]
    total = args.warmup + args.runs
    for round_index in range(total):
        counted = round_index >= args.warmup
        title = (f"run {round_index - args.warmup + 1}/{args.runs}" if counted
                 else f"warm-up {round_index + 1}/{args.warmup} (not counted)")
        say(title)
        # Rotate which goes first, so that none always starts on another's leftovers.
        shift = round_index % len(browsers)
        for browser in browsers[shift:] + browsers[:shift]:
            name = f"{browser.label.split()[0].lower()}-{round_index + 1}-{len(browser.runs)}"
            load = machine_load_short()
            result = measure(stack, browser, args.settle, name)
            result["round"] = round_index
            result["load"] = load
            say(describe(result, args.verbose) + f"   ({load})")
            if (browser is program and args.match_window and result["windows_at_load"]):
                # The program's own size; the first round starts with it, so every other
                # browser's runs are measured at it.
                for other in others:
                    if other.window_size is None and other.resizable:
                        other.window_size = result["windows_at_load"][0]
            if counted:
                browser.runs.append(result)


COLUMNS = (("load_ms", "exec to load end", "ms", 1.0, "{:.0f}"),
           ("cpu_ms_at_load", "CPU to load", "ms", 1.0, "{:.0f}"),
           ("pss_kib", "total PSS", "MiB", 1024.0, "{:.1f}"),
           ("pss_anon_kib", "of which anon", "MiB", 1024.0, "{:.1f}"))


def round_ratios(program, other):
    """Median over rounds of the program's figure / the other's in the same round."""
    theirs = {r["round"]: r for r in other.runs}
    return {key: statistics.median(r[key] / theirs[r["round"]][key] for r in program.runs
                                   if r["round"] in theirs)
            for key, *_ in COLUMNS}


def summary(program, others, runs):
    browsers = [program, *others]
    medians = {browser.label: {key: statistics.median(r[key] for r in browser.runs) / scale
                               for key, _, _, scale, _ in COLUMNS}
               for browser in browsers}
    ratios = {other.label: round_ratios(program, other) for other in others}
    width = 30
    lines = [f"medians of {runs} run{'s' if runs != 1 else ''} each",
             f"{'':<{width}}" + "".join(f"{title:>20}" for _, title, *_ in COLUMNS)]
    for label, values in medians.items():
        lines.append(f"{label:<{width}}" + "".join(
            f"{form.format(values[key]) + ' ' + unit:>20}"
            for key, _, unit, _, form in COLUMNS))
    lines.append("median of round-by-round ratios")
    for label, values in ratios.items():
        lines.append(f"{program.label + ' / ' + label:<{width}}" + "".join(
            f"{values[key]:>20.2f}" for key, *_ in COLUMNS))
    return "\n".join(lines), {"medians": medians, "ratios": ratios}


def machine_load():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} CPUs"


def machine_load_short():
    one, five, _ = os.getloadavg()
    return f"load {one:.1f}/{five:.1f}"


def chromium_browser(stack, url, size):
    """Chromium as an app window on a fresh profile, trusting the test CA through NSS."""
    home = stack._make_home("home-chromium")
    nssdb = home / ".pki" / "nssdb"
    nssdb.mkdir(parents=True)
    for command in (["certutil", "-N", "-d", f"sql:{nssdb}", "--empty-password"],
                    ["certutil", "-A", "-d", f"sql:{nssdb}", "-n", "Vorn test CA", "-t", "C,,",
                     "-i", str(stack.ca.cert)]):
        subprocess.run(command, check=True, capture_output=True)
    profile = Path(tempfile.mkdtemp(prefix="chromium-profile-", dir=home))
    host = url.split("://", 1)[1].split("/", 1)[0].split(":")[0]
    argv = [str(CHROMIUM), "--no-sandbox", f"--user-data-dir={profile}", "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--password-store=basic",
            f"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE {host}",
            f"--window-size={size[0]},{size[1]}", f"--app={url}"]
    return Browser("Chromium --app", argv, home=home)


def main(argv):
    args = parse_args(argv)
    build_dir = args.build_dir.resolve()
    if not harness.in_private_mount_namespace():
        try:
            harness.check_environment()
        except harness.EnvironmentUnavailable as reason:
            say(f"cannot run: {reason}")
            return 77
        if not MINIBROWSER.is_file():
            say(f"cannot run: no MiniBrowser at {MINIBROWSER} (package libwebkitgtk-6.0-4)")
            return 77
        if not args.no_chromium and (not CHROMIUM.is_file() or shutil.which("certutil") is None):
            say("cannot run: chromium or certutil is missing (run scripts/bench-setup, or pass "
                "--no-chromium)")
            return 77
        if args.match_window and shutil.which("xdotool") is None:
            say("cannot run: xdotool is missing (run scripts/setup, or pass --own-window-size)")
            return 77
        if not args.no_build:
            build(build_dir)
    settings = harness.BuildSettings.from_build_dir(build_dir)
    check_build(settings)
    harness.enter_private_mount_namespace()

    stack = harness.Stack(settings, name="bench")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        stack.start()
        serve_start_page_with_load_reporter(stack)
        url = stack.origins["app"] + "/"
        program = Browser("Vorn desktop", [str(settings.program)])
        others = [Browser("MiniBrowser", [str(MINIBROWSER), url])]
        if not args.no_chromium:
            # The program's window size from the start; resizing keeps it there.
            others.append(chromium_browser(stack, url, PROGRAM_WINDOW_SIZE))
        if args.before:
            others.append(Browser("Vorn before", [str(args.before.resolve())], resizable=False))
        # A home each, kept across that browser's runs: none sees another's profile.
        for index, browser in enumerate([program, *others]):
            if browser.home is None:
                browser.home = stack._make_home(f"home-{index}")
        say(f"program: {settings.program}")
        for other in others:
            say(f"{other.label}: {' '.join(other.argv)}")
        say(f"display: Xvfb {stack.display}; app server {stack.servers['app'].host_port}; "
            f"settle {args.settle:g} s")
        say(f"before: {machine_load()}")
        run_rounds(stack, program, others, args)
        table, figures = summary(program, others, args.runs)
        say(f"after: {machine_load()}")
        say("")
        say(table)
        if args.json:
            args.json.write_text(json.dumps({
                "program": str(settings.program),
                "others": {other.label: other.argv for other in others},
                "runs": args.runs, "warmup": args.warmup, "settle_s": args.settle,
                "results": [r for b in [program, *others] for r in b.runs], **figures},
                indent=2) + "\n")
            say(f"figures written to {args.json}")
        return 0
    except (RuntimeError, TimeoutError) as error:
        say(f"failed: {error}")
        return 1
    except KeyboardInterrupt:
        say("interrupted")
        return 130
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
