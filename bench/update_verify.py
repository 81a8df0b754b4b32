"""Verifying a signed update package: the program's verification against `minisign -V`.

    python3 bench/update_verify.py [--build-dir build/release] [--mib 256] [--runs 5]

Makes a package of pseudo-random bytes, a fresh minisign key pair and two signatures (the
prehashed default and the legacy form), then runs, for each form and each run, the program's
verification (update_verify_bench, a fresh process each time: the package arrives in 16 KiB
pieces, as from the network, and only the verification is timed) and `minisign -V` on the same
file. Prints the median times and the program's peak resident memory against the package size.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "release"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bench = Path(args.build_dir) / "bench" / "update_verify_bench"
    if not bench.exists():
        sys.exit(f"{bench} is missing: build the bench target first")

    with tempfile.TemporaryDirectory(prefix="vorn-verify-bench-") as work:
        work = Path(work)
        package = work / "Vorn.app.tar.gz"
        with open(package, "wb") as out:
            for _ in range(args.mib):
                out.write(os.urandom(1 << 20))
        key, pub = work / "key.sec", work / "key.pub"
        subprocess.run(["minisign", "-G", "-W", "-s", key, "-p", pub], check=True,
                       stdout=subprocess.DEVNULL)
        results = {}
        for form, extra in (("prehashed", []), ("legacy", ["-l"])):
            sig = work / f"{form}.minisig"
            subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", sig,
                            "-t", "version:0.3.0", *extra], check=True, stdout=subprocess.DEVNULL)
            ours, theirs, peaks = [], [], []
            for _ in range(args.runs):
                run = subprocess.run([bench, package, sig, pub, "0.3.0"], check=True,
                                     capture_output=True, text=True)
                figures = json.loads(run.stdout)
                ours.append(figures["seconds"])
                peaks.append(figures["peak_kib"] * 1024 / figures["package_bytes"])
                started = time.monotonic()
                subprocess.run(["minisign", "-V", "-q", "-p", pub, "-m", package, "-x", sig],
                               check=True)
                theirs.append(time.monotonic() - started)
            results[form] = {
                "program_verify_s": round(statistics.median(ours), 4),
                "minisign_V_s": round(statistics.median(theirs), 4),
                "program_peak_rss_over_package": round(max(peaks), 4),
            }
        load = os.getloadavg()
        print(json.dumps({"package_mib": args.mib, "runs": args.runs, "load_average": load,
                          "results": results}, indent=2))


if __name__ == "__main__":
    main()
