#!/usr/bin/env python3
"""Page calls through the program's command bridge against a bare WebKitGTK view.

    python3 bench/bridge_roundtrip.py [--build-dir DIR] [--runs N] [--warmup-runs N]
                                      [--calls N] [--parallel-calls N] [--in-flight N]
                                      [--before PROGRAM] [--no-build] [--skip-native]
                                      [--json FILE]

Builds (bench/bench_build.py: the Release build with the test constants that
bench/startup_memory.py shares, in build/bench-release by default; an up-to-date build is left
alone), then, like the end-to-end tests (testing/harness.py: a private mount namespace, the .test
names on loopback, a test CA, Xvfb, a private session bus), starts the contenders one after the
other on a bench page served as the app's start page (testing/webapp/bench/):

  Vorn          the program: invoke("media_permissions", {operation: "status"}) through the
                shell's bridge (custom scheme, access check, dispatcher, a task on the runtime,
                the reply), rejected with the settings text, status 400;
  bare view     bench/bare_webview.c: the same page sends the same CORS POST with the same JSON
                text in the same header to the view's own custom scheme, which decodes it and
                answers with the same status and body on the engine's main thread: the least
                any bridge can cost.
                It renders the way the program renders on a machine without a GPU (WebKit's and
                GTK's variables for that set), so that only the bridge differs; with
                --bare-default-rendering it keeps WebKit's default;
  Vorn before   with --before PROGRAM, a second build of the program (say, a copy of the one
                before a change), so that before and after meet the same machine state.

Each run starts one contender, whose page times --calls sequential calls one by one with
performance.now() (the page is cross-origin isolated, so the clock moves in 20 µs steps), then
--parallel-calls calls with --in-flight outstanding at any time (calls per second). The program
also times calls refused by its access check. Contenders take turns, the order rotating each
round, so drift in the machine's load falls on all alike; the load average is printed beside
every run. Ratios to the bare view are taken round by round, and their median is reported.

Then it runs bench/bridge_bench, which times in C++ over the fake backend the bridge's core path.
Needs root (mount namespace, port 443), like the end-to-end tests. Not a test: run by hand;
nothing here passes or fails on a figure.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR / "testing"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))

import bench_build  # noqa: E402
import harness  # noqa: E402
import servers  # noqa: E402

BENCH_PAGE = servers.WEBAPP_DIR / "bench" / "bridge.html"
ISOLATION_HEADERS = {"Cross-Origin-Opener-Policy": "same-origin",
                     "Cross-Origin-Embedder-Policy": "require-corp"}
BARE = "bare view"


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=bench_build.DEFAULT_BUILD_DIR)
    parser.add_argument("--runs", type=int, default=9, help="measured rounds (default 9)")
    parser.add_argument("--warmup-runs", type=int, default=1,
                        help="uncounted rounds first (default 1)")
    parser.add_argument("--calls", type=int, default=5000,
                        help="sequential calls per run (default 5000)")
    parser.add_argument("--warmup", type=int, default=200, help="untimed calls first in each run")
    parser.add_argument("--parallel-calls", type=int, default=20000,
                        help="calls of the in-flight phase per run (default 20000)")
    parser.add_argument("--in-flight", type=int, default=64,
                        help="calls outstanding in the in-flight phase (default 64)")
    parser.add_argument("--before", type=Path, help="another build of the program to compare")
    parser.add_argument("--bare-default-rendering", action="store_true",
                        help="leave the bare view's rendering at WebKit's default")
    parser.add_argument("--no-build", action="store_true", help="use --build-dir as it is")
    parser.add_argument("--skip-native", action="store_true", help="do not run bridge_bench")
    parser.add_argument("--json", type=Path, help="also write the raw figures here")
    parser.add_argument("--timeout", type=float, default=600,
                        help="seconds to wait for one run's figures")
    args = parser.parse_args(argv)
    if args.runs < 1 or args.warmup_runs < 0 or args.calls < 1 or args.in_flight < 1:
        parser.error("--runs, --calls and --in-flight must be at least 1")
    return args


def say(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def load_average():
    one, five, _ = os.getloadavg()
    return f"load {one:.1f}/{five:.1f}"


def percentile(sorted_values, fraction):
    """Nearest-rank percentile."""
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def figures_of(report):
    """{kind: {p50, p99, mean}} in ms, and calls per second in flight, for one run."""
    out = {}
    for kind, values in report["latencies"].items():
        values = sorted(values)
        out[kind] = {"p50": percentile(values, 0.50), "p99": percentile(values, 0.99),
                     "mean": statistics.fmean(values)}
    parallel = report["parallel"]
    out["throughput"] = parallel["calls"] * 1000.0 / parallel["ms"]
    return out


class Contender:
    def __init__(self, label, kind, program, args=(), env=None):
        self.label = label
        self.kind = kind  # "vorn" or "bare": which invoke the page uses
        self.program = program
        self.args = list(args)
        self.env = env or {}
        self.runs = []  # (round, report, figures, load)


def one_run(stack, contender, config, args, name):
    config.clear()
    config.update(contender=contender.kind, calls=args.calls, warmup=args.warmup,
                  parallelCalls=args.parallel_calls, inFlight=args.in_flight)
    after = len(stack.reports.all())
    run = stack.launch_program(program=contender.program, args=contender.args,
                               env=contender.env, name=name)
    try:
        report = stack.reports.wait("bench-bridge", timeout=args.timeout, after=after)
    except TimeoutError:
        say(f"no figures from {contender.label}; stderr:\n{run.stderr()[-3000:]}")
        raise
    finally:
        run.stop()
    if report.get("error"):
        raise RuntimeError(f"{contender.label}: the page failed: {report['error']}")
    if not report.get("crossOriginIsolated"):
        say(f"warning: {contender.label}'s page is not cross-origin isolated; its clock step is "
            f"{report['clockStepMs'] * 1000:.0f} µs")
    return report


def run_rounds(settings, contenders, args):
    with harness.Stack(settings, name="bench-bridge") as stack:
        app = stack.servers["app"]
        config = {}
        # The program always opens the app's start page; here that is the bench page, served
        # cross-origin isolated: only then does performance.now() move in 20 µs steps.
        app.route("GET", "/", lambda request: servers.Response(
            200, BENCH_PAGE.read_bytes(), "text/html; charset=utf-8", ISOLATION_HEADERS))
        app.route("GET", "/bench/config.json",
                  lambda request: servers.Response.json(dict(config)))
        for contender in contenders:
            if contender.kind == "bare":
                contender.args = [stack.origins["app"] + "/"]
        total = args.warmup_runs + args.runs
        for index in range(total):
            counted = index >= args.warmup_runs
            say(f"run {index - args.warmup_runs + 1}/{args.runs}" if counted
                else f"warm-up {index + 1}/{args.warmup_runs} (not counted)")
            shift = index % len(contenders)
            for contender in contenders[shift:] + contenders[:shift]:
                load = load_average()
                report = one_run(stack, contender, config, args,
                                 f"{contender.kind}-{index + 1}-{len(contender.runs)}")
                figures = figures_of(report)
                media = figures["media"]
                say(f"  {contender.label:<12} media p50 {media['p50'] * 1000:6.0f} µs  p99 "
                    f"{media['p99'] * 1000:6.0f} µs  mean {media['mean'] * 1000:6.0f} µs  "
                    f"{args.in_flight} in flight {figures['throughput']:7.0f} calls/s  "
                    f"({load})")
                if counted:
                    contender.runs.append((index, report, figures, load))


def pooled(contender, kind):
    values = sorted(v for _, report, _, _ in contender.runs for v in report["latencies"][kind])
    return {"calls": len(values), "p50": percentile(values, 0.50),
            "p99": percentile(values, 0.99), "mean": statistics.fmean(values)}


def ratio_medians(contender, bare):
    """Medians over rounds of this contender's figure / the bare view's in the same round."""
    by_round = {index: figures for index, _, figures, _ in bare.runs}
    ratios = {"p50": [], "p99": [], "throughput": []}
    for index, _, figures, _ in contender.runs:
        base = by_round[index]
        ratios["p50"].append(figures["media"]["p50"] / base["media"]["p50"])
        ratios["p99"].append(figures["media"]["p99"] / base["media"]["p99"])
        ratios["throughput"].append(figures["throughput"] / base["throughput"])
    return {key: statistics.median(values) for key, values in ratios.items()}


def print_tables(contenders, args, build_type, clock_ms, loads):
    bare = next(c for c in contenders if c.kind == "bare")
    print(f"\nPage calls, {args.runs} runs each ({build_type} build; {args.calls} sequential "
          f"calls per run; clock step {clock_ms * 1000:.0f} µs; {loads})")
    print(f"{'contender':<14}{'kind':<9}{'p50 µs':>9}{'p99 µs':>9}{'mean µs':>9}"
          f"{f'{args.in_flight} in flight, calls/s':>28}")
    for contender in contenders:
        throughput = statistics.median(f["throughput"] for _, _, f, _ in contender.runs)
        for kind in contender.runs[0][1]["latencies"]:
            f = pooled(contender, kind)
            tail = f"{throughput:>28.0f}" if kind == "media" else ""
            print(f"{contender.label:<14}{kind:<9}{f['p50'] * 1000:>9.0f}{f['p99'] * 1000:>9.0f}"
                  f"{f['mean'] * 1000:>9.0f}{tail}")
    print("\nmedian of round-by-round ratios to the bare view (media_permissions)")
    print(f"{'contender':<14}{'p50':>8}{'p99':>8}{'calls/s':>10}")
    for contender in contenders:
        if contender is bare:
            continue
        r = ratio_medians(contender, bare)
        print(f"{contender.label:<14}{r['p50']:>8.2f}{r['p99']:>8.2f}{r['throughput']:>10.2f}")


def run_native(build_dir):
    binary = build_dir / "bench" / "bridge_bench"
    if not binary.is_file():
        say(f"no {binary}; skipping the C++ figures")
        return None
    say(f"running {binary}")
    out = subprocess.run([str(binary), "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    rows = {}
    for entry in json.loads(out.stdout)["benchmarks"]:
        if entry.get("aggregate_name") in ("median", "mean"):
            rows.setdefault(entry["run_name"], {})[entry["aggregate_name"]] = (
                entry["real_time"], entry["time_unit"])
    print("\nThe bridge's core path in C++ (bench/bridge_bench, fake backend; median of 5)")
    for name, row in rows.items():
        value, unit = row.get("median", row.get("mean"))
        print(f"  {name:<50}{value:>10.2f} {unit}")
    return rows


def main(argv):
    args = parse_args(argv)
    build_dir = args.build_dir.resolve()
    if not harness.in_private_mount_namespace() and not args.no_build:
        bench_build.build(build_dir, harness.TEST_CONSTANTS)
    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as reason:
        say(f"cannot run: {reason}")
        return 1
    settings = harness.BuildSettings.from_build_dir(build_dir)
    if not settings.uses_test_constants():
        say(f"{build_dir} is not built with the test constants {harness.TEST_CONSTANTS}")
        return 1
    bare_program = build_dir / "bench" / "bare_webview"
    if not bare_program.is_file():
        say(f"no {bare_program}: build the bare_webview target")
        return 1
    build_type = harness.read_cmake_cache(build_dir / "CMakeCache.txt").get("CMAKE_BUILD_TYPE")
    contenders = [Contender("Vorn", "vorn", settings.program),
                  Contender(BARE, "bare", bare_program, env=(
                      {} if args.bare_default_rendering else
                      {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GSK_RENDERER": "cairo"}))]
    if args.before:
        contenders.append(Contender("Vorn before", "vorn", args.before.resolve()))
    loads_before = load_average()
    try:
        run_rounds(settings, contenders, args)
    finally:
        harness.reap_orphans()
    clock = max(report["clockStepMs"] for c in contenders for _, report, _, _ in c.runs)
    print_tables(contenders, args, build_type, clock,
                 f"before: {loads_before}, after: {load_average()}")
    native = None if args.skip_native else run_native(build_dir)
    if args.json:
        args.json.write_text(json.dumps({
            "build_type": build_type,
            "contenders": {c.label: [{"round": i, "load": load, "figures": f, "report": r}
                                     for i, r, f, load in c.runs] for c in contenders},
            "native": native}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
