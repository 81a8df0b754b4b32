"""Many concurrent exchanges of the shell's HTTP client against a local HTTPS server that
answers at once: this tree's client against another commit's, side by side in one run.

    python3 bench/http_flood.py [--before COMMIT] [--counts 200,2000] [--settle 5] [--runs 1]

As root, in a private mount namespace (like the tests): makes a test CA, appends it to the
system trust bundle, maps flood.vorn.test to a free loopback address, and compiles
bench/http_flood_bench.cpp once against this tree's shell/src/http and, with --before, once
against that commit's (the same compiler and flags for both). Each contender then runs in a
fresh process, the two taking turns, and floods the client with each count of concurrent POSTs
(the staff sign-in's request: 111-byte JSON body, 15 s limit). Per flood it prints wall time,
the client thread's CPU (in all and per exchange), the whole process's CPU, how many exchanges
reached the server and completed, the longest call, and resident memory before, at the peak,
right after the flood and after --settle more seconds.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "testing"))

import harness  # noqa: E402
import servers  # noqa: E402
from test_ca import TestCA  # noqa: E402

HOST = "flood.vorn.test"
PORT = 443


def compile_contender(tree, out):
    sources = [ROOT / "bench" / "http_flood_bench.cpp", *sorted((tree / "shell/src/http").glob("*.cpp"))]
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libcurl", "openssl"],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", "-DNDEBUG", "-pthread",
                    "-I", str(tree / "shell/include"), "-I", str(tree / "shell/src"),
                    *map(str, sources), *flags, "-o", str(out)], check=True)
    return out


def tree_of_commit(commit, directory):
    """The shell's sources as they were at `commit` (only what the client needs)."""
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit, "shell/include",
                              "shell/src/http"], check=True, capture_output=True).stdout
    directory.mkdir(parents=True)
    subprocess.run(["tar", "-x", "-C", str(directory)], input=archive, check=True)
    return directory


def print_table(results):
    columns = [("count", "count"), ("wall_s", "wall s"), ("longest_call_s", "longest s"),
               ("complete", "complete"), ("reached_server", "reached"),
               ("client_thread_cpu_s", "client cpu s"),
               ("client_thread_cpu_ms_per_exchange", "ms/exchange"),
               ("rss_before_mib", "rss before"), ("rss_peak_mib", "peak"),
               ("rss_after_mib", "after"), ("rss_after_settle_mib", "settled")]
    print("contender " + " ".join(f"{title:>12}" for _, title in columns))
    for name, floods in results.items():
        for figures in floods:
            print(f"{name:<9} " + " ".join(f"{figures[key]:>12}" for key, _ in columns))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", help="a commit whose client to compare (say, main's)")
    parser.add_argument("--counts", default="200,2000")
    parser.add_argument("--settle", type=int, default=5,
                        help="seconds after a flood before resident memory is read again")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()

    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as why:
        sys.exit(f"needs root for a private mount namespace: {why}")
    work = Path(tempfile.mkdtemp(prefix="vorn-http-flood-"))
    mounted = []
    try:
        contenders = [("after", compile_contender(ROOT, work / "after"))]
        if args.before:
            before_tree = tree_of_commit(args.before, work / "before-tree")
            contenders.insert(0, ("before", compile_contender(before_tree, work / "before")))

        ca = TestCA(work / "pki")
        certificate = ca.issue([HOST], basename="flood")
        address = servers.bind_free_loopback_block([("flood", PORT)])["flood"]
        harness.mount_names_and_trust(work, [(address, HOST)], ca, mounted=mounted)

        results = {name: [] for name, _ in contenders}
        print(f"load average before: {os.getloadavg()}", file=sys.stderr)
        for run in range(args.runs):
            for name, program in contenders:
                done = subprocess.run(
                    [str(program), "--url", f"https://{HOST}/staff", "--listen",
                     f"{address}:{PORT}", "--cert", str(certificate.cert), "--key",
                     str(certificate.key), "--counts", args.counts, "--settle", str(args.settle)],
                    check=True, stdout=subprocess.PIPE, text=True)
                for line in done.stdout.splitlines():
                    figures = json.loads(line)
                    figures["run"] = run
                    results[name].append(figures)
                    print(name, json.dumps(figures), file=sys.stderr)
        print(f"load average after: {os.getloadavg()}", file=sys.stderr)
        print_table(results)
        print(json.dumps(results, indent=2))
    finally:
        for target in reversed(mounted):
            harness._unmount(target)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
