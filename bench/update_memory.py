"""The update flow's memory when the update endpoint sends more than any package or manifest.

    python3 bench/update_memory.py [--build-dir DIR] [--before DIR] [--download-mib 4096]
                                   [--manifest-mib 100] [--cap-kib 1024]

Builds update_memory_bench (bench/bench_build.py: the Release build with the `.test` constants)
unless --build-dir names one, and runs it as root under testing/with_https_servers.py, a fresh
process for each scenario:

- download: a package body of --download-mib MiB without Content-Length, larger than the
  largest package the installation takes, so to the program it is a package that never ends;
- manifest: a manifest of --manifest-mib MiB of nested arrays;
- manifest at the cap: a valid manifest of --cap-kib KiB (the manifest cap), mostly nested
  arrays, which is read whole.

For each it prints the resident memory before, the peak during the operation, and the resident
memory two seconds after the reply (the discarded buffer gone), in MiB. --before DIR runs the
same scenarios with the update_memory_bench of another build (built from an earlier tree with
this file's bench source), side by side. Memory held by the process goes up to the download size:
mind the machine's free memory.
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "testing"))
sys.path.insert(0, str(ROOT / "bench"))

import bench_build  # noqa: E402
import harness  # noqa: E402


def run(bench, scenario, amount):
    command = [sys.executable, str(ROOT / "testing" / "with_https_servers.py"), "--",
               str(bench), scenario, str(amount)]
    result = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if result.returncode != 0 or not lines:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stderr[-2000:]}")
    figures = json.loads(lines[-1])
    reply = figures.get("reply")
    return {
        "rss_before_mib": round(figures["rss_before_mib"], 1),
        "peak_rss_mib": round(figures["peak_rss_mib"], 1),
        "rss_after_mib": round(figures["rss_after_mib"], 1),
        "seconds": round(figures["seconds"], 1),
        "phase": reply.get("phase") if isinstance(reply, dict) else reply,
        "message": reply.get("message") if isinstance(reply, dict) else None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--before", type=Path, help="another build directory to compare")
    parser.add_argument("--download-mib", type=int, default=4096)
    parser.add_argument("--manifest-mib", type=int, default=100)
    parser.add_argument("--cap-kib", type=int, default=256)
    args = parser.parse_args()

    build_dir = args.build_dir
    if build_dir is None:
        build_dir = bench_build.DEFAULT_BUILD_DIR
        bench_build.build(build_dir, harness.TEST_CONSTANTS)
    builds = {"this build": build_dir / "bench" / "update_memory_bench"}
    if args.before:
        builds["before"] = args.before / "bench" / "update_memory_bench"
    for bench in builds.values():
        if not bench.exists():
            sys.exit(f"{bench} is missing: build the update_memory_bench target first")

    scenarios = [("download", "download", args.download_mib),
                 ("manifest", "manifest", args.manifest_mib),
                 ("manifest at the cap", "manifest-kib", args.cap_kib)]
    results = {}
    for label, scenario, amount in scenarios:
        for name, bench in builds.items():
            results.setdefault(f"{label} ({amount} {'KiB' if 'kib' in scenario else 'MiB'})",
                               {})[name] = run(bench, scenario, amount)
    print(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
