#!/usr/bin/env python3
"""What a large request costs the program: 200 MB sent to the command bridge as a call's
arguments or as a body beside them, from a frame the access check refuses and from the app page,
in the real program and window.

    python3 bench/bridge_large_body.py --build-dir DIR [--mib N] [--json FILE]

Like the end-to-end tests (testing/harness.py: private mount namespace, the .test names on
loopback, a test CA, Xvfb), each scenario gets a program run of its own, and the page makes one
call (testing/webapp/commands/):

  baseline          a small media_permissions call from the app page;
  refused           a sandboxed (opaque-origin) frame of the app page sends N MiB of arguments;
  refused-body      the same frame makes a small call with an N MiB body;
  app-page          the app page itself sends N MiB of arguments;
  app-page-body     the app page makes a small call with an N MiB body (the bridge never reads
                    bodies).

Reported per scenario: the time the page waited for the answer (fetch to the body read, by
performance.now()), the answer's status, and the peak resident memory (VmHWM) of the program's
own process, where the bridge reads bodies, against the baseline run. The DIR build must have
the test constants. Needs root, like the end-to-end tests. Not a test: nothing passes or fails
on a figure.
"""

import argparse
import json
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR / "testing"))

import harness  # noqa: E402

STATUS_ARGS = {"operation": "status"}


def say(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def peak_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return None


def autorun(scenario, size):
    carrier = "body" if scenario.endswith("-body") else "arguments"
    if scenario == "baseline":
        return [{"check": "sized-call", "command": "media_permissions",
                 "args": json.dumps(STATUS_ARGS), "size": 100}]
    if scenario.startswith("app-page"):
        return [{"check": "sized-call", "command": "media_permissions",
                 "args": json.dumps(STATUS_ARGS), "size": size, "carrier": carrier}]
    return [{"check": "frame-calls", "waitMs": 900000, "frames": [
        {"role": "sandboxed", "src": "/commands/frame.html", "sandbox": "allow-scripts",
         "command": "media_permissions", "args": STATUS_ARGS, "size": size,
         "carrier": carrier}]}]


def run(settings, scenario, size, timeout):
    with harness.Stack(settings, name=f"bench-body-{scenario}") as stack:
        stack.servers["app"].autorun = autorun(scenario, size)
        program = stack.launch_program()
        check = "frame-calls" if scenario.startswith("refused") else "sized-call"
        report = stack.reports.wait(check, timeout=timeout)
        time.sleep(1)  # let the answer's last copies settle before reading the peak
        peak = peak_kib(program.pid)
        if scenario.startswith("refused"):
            answer = report["frames"]["sandboxed"].get("message", {}).get("sized", {})
        else:
            answer = report
        return {"status": answer.get("status"), "ms": answer.get("ms"),
                "body": (answer.get("body") or "")[:120], "peak_kib": peak}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args(argv)
    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as reason:
        say(f"cannot run: {reason}")
        return 1
    settings = harness.BuildSettings.from_build_dir(args.build_dir.resolve())
    size = args.mib * 1024 * 1024
    results = {}
    try:
        for scenario in ("baseline", "refused", "refused-body", "app-page", "app-page-body"):
            say(f"{scenario} ...")
            results[scenario] = run(settings, scenario, size, args.timeout)
    finally:
        harness.reap_orphans()
    base = results["baseline"]["peak_kib"]
    print(f"\n{args.mib} MiB to the bridge ({settings.program})")
    print(f"{'scenario':<14}{'status':>7}{'page waited':>14}{'peak RSS':>12}{'over baseline':>15}")
    for scenario, r in results.items():
        print(f"{scenario:<14}{r['status']!s:>7}{r['ms'] / 1000 if r['ms'] else 0:>12.2f} s"
              f"{r['peak_kib'] / 1024:>9.0f} MiB{(r['peak_kib'] - base) / 1024:>11.0f} MiB"
              f"   {r['body']}")
    if args.json:
        args.json.write_text(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
