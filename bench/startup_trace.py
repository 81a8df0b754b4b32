#!/usr/bin/env python3
"""Where start-up time goes: the steps from exec to the app page's first request, from a trace.

    python3 bench/startup_trace.py [--build-dir DIR] [--before PROGRAM] [--runs N] [--no-build]

Starts the program (and, with --before, another build of it, the two taking turns) under
`strace -f` in testing/harness.py's arrangement, on the demo web app's start page with the load
reporter of bench/startup_memory.py, and reads from each trace when these happen, in ms from exec:

  context thread          the thread that builds the compiled context starts ...
  context joined          ... and ends (the main thread waits for it)
  session bus             the single-instance registration connects to the session bus
  display                 GTK connects to the X display (its initialisation begins)
  network process         the engine starts its network process (the window's web view exists)
  sandbox proxy           the D-Bus proxy of the web process's sandbox starts
  web process             the engine's web process starts
  DNS query               the first name lookup leaves the network process
  app connect             the first connection to the app origin

and prints each run's figures and their medians. strace slows every system call, so the figures
are larger than untraced ones; they are for comparing steps and builds, not for absolute times.
The first start of each build only fills caches and is not counted. Needs root and strace
(scripts/bench-setup). Not a test: run by hand.
"""

import argparse
import os
import re
import statistics
import sys
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR / "testing"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))

import bench_build  # noqa: E402
import harness  # noqa: E402
import startup_memory  # noqa: E402

STEPS = ("context thread", "context joined", "session bus", "display", "network process",
         "sandbox proxy", "web process", "DNS query", "app connect", "load end")
TRACED = "execve,connect,clone,clone3,exit"


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=bench_build.DEFAULT_BUILD_DIR)
    parser.add_argument("--before", type=Path, help="another build of the program to compare")
    parser.add_argument("--runs", type=int, default=3, help="traced starts of each (default 3)")
    parser.add_argument("--no-build", action="store_true", help="use --build-dir as it is")
    return parser.parse_args(argv)


def steps_of(trace_path):
    """{step: ms after exec} from one `strace -f -ttt` output."""
    found = {}
    start = main = None
    threads = {}  # thread id -> ms its creation began, for the main thread's threads
    for line in Path(trace_path).read_text(errors="replace").splitlines():
        match = re.match(r"(\d+)\s+([\d.]+)\s+(.*)", line)
        if not match:
            continue
        pid, stamp, call = match.group(1), float(match.group(2)), match.group(3)
        if start is None:
            start, main = stamp, pid
        at = (stamp - start) * 1000.0

        def mark(step, when=at):
            found.setdefault(step, when)

        if pid == main and call.startswith("clone3(") and "CLONE_THREAD" in call:
            child = re.search(r"parent_tid=\[(\d+)\]", call)
            if child:
                threads[child.group(1)] = at
        elif call.startswith("exit(") and pid in threads and "context joined" not in found:
            # The first of the main thread's threads to end is the context build's: the main
            # thread starts it and waits for it before anything else runs.
            mark("context thread", threads[pid])
            mark("context joined")
        elif pid == main and "connect(" in call and "dbus-" in call:
            mark("session bus")
        elif pid == main and "connect(" in call and "X11-unix" in call:
            mark("display")
        elif call.startswith('execve("/usr/lib') and "WebKitNetworkProcess" in call:
            mark("network process")
        elif call.startswith('execve("/usr/bin/xdg-dbus-proxy'):
            mark("sandbox proxy")
        elif call.startswith('execve("/usr/lib') and "WebKitWebProcess" in call:
            mark("web process")
        elif "connect(" in call and "htons(53)" in call:
            mark("DNS query")
        elif "connect(" in call and "htons(443)" in call:
            mark("app connect")
    return found


def one_start(stack, label, program, home, trace_path, traced):
    after = len(stack.reports.all())
    env = stack._base_env(home)
    argv = [str(program)]
    if traced:
        argv = ["strace", "-f", "--seccomp-bpf", "-ttt", "-e", f"trace={TRACED}", "-s", "120",
                "-o", str(trace_path), *argv]
    run = stack.launch_program(program=argv[0], args=argv[1:], env=env, name=label)
    try:
        report = startup_memory.wait_for_load(stack, run, after)
    finally:
        run.stop()
    if not traced:
        return None
    steps = steps_of(trace_path)
    # The load end as the page measured it; the trace's clock starts a little after `started`.
    first_stamp = float(Path(trace_path).read_text().split(None, 2)[1])
    steps["load end"] = report["timeOrigin"] + report["loadEventEnd"] - first_stamp * 1000.0
    return steps


def main(argv):
    args = parse_args(argv)
    build_dir = args.build_dir.resolve()
    if not harness.in_private_mount_namespace() and not args.no_build:
        bench_build.build(build_dir, harness.TEST_CONSTANTS)
    harness.enter_private_mount_namespace()
    settings = harness.BuildSettings.from_build_dir(build_dir)
    programs = [("Vorn", settings.program)]
    if args.before:
        programs.append(("Vorn before", args.before.resolve()))
    stack = harness.Stack(settings, name="bench-trace")
    try:
        stack.start()
        startup_memory.serve_start_page_with_load_reporter(stack)
        homes = {label: stack._make_home(f"home-{index}")
                 for index, (label, _) in enumerate(programs)}
        figures = {label: [] for label, _ in programs}
        for index in range(args.runs + 1):
            order = programs if index % 2 == 0 else programs[::-1]
            for label, program in order:
                trace = stack.workdir / f"trace-{label.replace(' ', '-')}-{index}.txt"
                steps = one_start(stack, f"{label.split()[-1]}-{index}", program, homes[label],
                                  trace, traced=index > 0)
                if steps is None:
                    continue
                figures[label].append(steps)
                one, five, _ = os.getloadavg()
                print(f"{label:<12} " + "  ".join(f"{step} {steps[step]:.0f}"
                                                  for step in STEPS if step in steps)
                      + f"   (load {one:.1f}/{five:.1f})", flush=True)
        print(f"\nmedians of {args.runs} traced starts, ms after exec")
        print(f"{'step':<18}" + "".join(f"{label:>14}" for label, _ in programs))
        for step in STEPS:
            cells = []
            for label, _ in programs:
                values = [run[step] for run in figures[label] if step in run]
                cells.append(f"{statistics.median(values):>14.0f}" if values else f"{'-':>14}")
            print(f"{step:<18}" + "".join(cells))
        return 0
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
