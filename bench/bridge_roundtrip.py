#!/usr/bin/env python3
"""Round trips of the command bridge from page script, in the real program and window.

    python3 bench/bridge_roundtrip.py [--build-dir DIR] [--calls N] [--rounds R]
                                      [--no-build] [--skip-native] [--json FILE]

Builds the program in Release with the test constants (in build/bench-release by default,
through testing/build_variant.sh, plus the bridge_bench target), then, like the end-to-end
tests (testing/harness.py: a private mount namespace, the .test names on loopback, a test CA,
Xvfb, a private session bus), runs it on a bench page served as the app's start page
(testing/webapp/bench/). From page script the page times N sequential calls of each kind with
performance.now(), the kinds taking turns in R rounds:

  media    invoke("media_permissions", {operation: "status"}): the engine's fetch over the
           shell-ipc scheme, the page-call thread's access check, the dispatcher, a task on the
           program's runtime, the reply back through the main loop;
  refused  invoke("bench_unknown"): the same scheme and page-call thread, refused at once by
           the access check (the bridge's bare round trip);
  asset    fetch() of a packaged asset over the shell-asset scheme, answered on the main
           thread (the engine's bare custom-scheme round trip).

It prints p50, p99 and mean per kind (and the mean from whole timed blocks, which a coarse page
clock does not blur), then runs build/.../bench/bridge_bench, which measures in C++ over the
fake backend the time to answer media_permissions alone and while sixteen tasks wait on the
runtime. Needs root (mount namespace, port 443), like the end-to-end tests. Not a test: run by
hand; nothing here passes or fails on a figure.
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

import harness  # noqa: E402
import servers  # noqa: E402

BENCH_PAGE = servers.WEBAPP_DIR / "bench" / "bridge.html"
ASSET = "shell-asset://localhost/desktop.css"
KINDS = ("media", "refused", "asset")
ISOLATION_HEADERS = {"Cross-Origin-Opener-Policy": "same-origin",
                     "Cross-Origin-Embedder-Policy": "require-corp"}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build" / "bench-release")
    parser.add_argument("--calls", type=int, default=10_000, help="timed calls of each kind")
    parser.add_argument("--rounds", type=int, default=10, help="turns the kinds take")
    parser.add_argument("--warmup", type=int, default=200, help="untimed calls of each kind")
    parser.add_argument("--no-build", action="store_true", help="use --build-dir as it is")
    parser.add_argument("--skip-native", action="store_true", help="do not run bridge_bench")
    parser.add_argument("--json", type=Path, help="also write the raw figures here")
    parser.add_argument("--timeout", type=float, default=1800,
                        help="seconds to wait for the page's figures")
    return parser.parse_args(argv)


def say(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def build(build_dir):
    constants = [f"-D{key}={value}" for key, value in harness.TEST_CONSTANTS.items()]
    env = dict(os.environ, VORN_VARIANT_DIR=str(build_dir))
    say(f"building Release in {build_dir}")
    subprocess.run([str(SOURCE_DIR / "testing" / "build_variant.sh"), "bench-release",
                    *constants, "-DCMAKE_BUILD_TYPE=Release", "-DVORN_BENCH=ON"],
                   env=env, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "bridge_bench", "-j",
                    str(os.cpu_count() or 4)], check=True, stdout=sys.stderr)


def percentile(sorted_values, fraction):
    """Nearest-rank percentile."""
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def summary(latencies, blocks):
    values = sorted(latencies)
    block_calls = sum(b["calls"] for b in blocks)
    return {
        "calls": len(values),
        "p50": percentile(values, 0.50),
        "p99": percentile(values, 0.99),
        "mean": statistics.fmean(values),
        "max": values[-1],
        "block_mean": sum(b["ms"] for b in blocks) / block_calls if block_calls else None,
    }


def run_page(settings, args):
    with harness.Stack(settings, name="bench-bridge") as stack:
        app = stack.servers["app"]
        # The program always opens the app's start page; here that is the bench page. It is
        # served cross-origin isolated: only then does the engine's performance.now() move in
        # steps of 20 µs rather than 1 ms, fine enough for per-call figures.
        app.route("GET", "/", lambda request: servers.Response(
            200, BENCH_PAGE.read_bytes(), "text/html; charset=utf-8", ISOLATION_HEADERS))
        app.route("GET", "/bench/config.json", lambda request: servers.Response.json(
            {"calls": args.calls, "rounds": args.rounds, "warmup": args.warmup, "asset": ASSET}))
        program = stack.launch_program()
        say(f"program started (pid {program.pid}); {args.calls} calls of each kind")
        try:
            report = stack.reports.wait("bench-bridge", timeout=args.timeout)
        except TimeoutError:
            say(f"no figures from the page; program stderr:\n{program.stderr()[-3000:]}")
            raise
        return report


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
    return rows


def print_tables(report, figures, native, build_type):
    clock = report["clockStepMs"]
    print(f"\nBridge round trips from page script ({build_type} build; performance.now() step "
          f"{clock * 1000:.0f} µs; {report['rounds']} rounds; asset answers: "
          f"{report.get('assetResponse')})")
    print(f"{'kind':<9}{'calls':>8}{'p50 ms':>10}{'p99 ms':>10}{'mean ms':>10}"
          f"{'block mean ms':>15}{'max ms':>10}")
    for kind in KINDS:
        if report["failures"].get(kind):
            print(f"{kind:<9}  not measured: {report['failures'][kind]}")
            continue
        f = figures[kind]
        print(f"{kind:<9}{f['calls']:>8}{f['p50']:>10.3f}{f['p99']:>10.3f}{f['mean']:>10.3f}"
              f"{f['block_mean']:>15.4f}{f['max']:>10.3f}")
    if clock >= 0.1:
        print(f"(the page's clock moves in steps of {clock:.3f} ms, so p50 and p99 are whole "
              f"steps; the block mean is total time over calls)")
    if native:
        print("\nThe bridge's core path in C++ (bench/bridge_bench, fake backend; median of 5)")
        for name, row in native.items():
            value, unit = row.get("median", row.get("mean"))
            print(f"  {name:<50}{value:>10.2f} {unit}")


def main(argv):
    args = parse_args(argv)
    build_dir = args.build_dir.resolve()
    if not harness.in_private_mount_namespace() and not args.no_build:
        build(build_dir)
    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as reason:
        say(f"cannot run: {reason}")
        return 1
    settings = harness.BuildSettings.from_build_dir(build_dir)
    if not settings.uses_test_constants():
        say(f"{build_dir} is not built with the test constants {harness.TEST_CONSTANTS}")
        return 1
    build_type = harness.read_cmake_cache(build_dir / "CMakeCache.txt").get("CMAKE_BUILD_TYPE")
    try:
        report = run_page(settings, args)
    finally:
        harness.reap_orphans()
    if report.get("error"):
        say(f"the page failed: {report['error']}")
        return 1
    figures = {kind: summary(report["latencies"][kind], report["blocks"][kind])
               for kind in KINDS if not report["failures"].get(kind)}
    native = None if args.skip_native else run_native(build_dir)
    print_tables(report, figures, native, build_type)
    if args.json:
        args.json.write_text(json.dumps({"build_type": build_type, "page": report,
                                         "summary": figures, "native": native}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
