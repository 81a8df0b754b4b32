"""The one build both benchmark scripts run on.

bench/startup_memory.py and bench/bridge_roundtrip.py configure it with the very same arguments
(Release, the `.test` constants, the benchmarks on), so whichever runs second finds it up to date
and builds nothing; testing/build_variant.sh reconfigures only when the arguments change.
"""

import os
import subprocess
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
DEFAULT_BUILD_DIR = SOURCE_DIR / "build" / "bench-release"
# Besides the program: the bridge's core path over the fake backend, the bare web view, and the
# update flow's memory bench.
EXTRA_TARGETS = ("bridge_bench", "bare_webview", "update_memory_bench")


def build(build_dir, test_constants, log=None):
    """Builds the program and EXTRA_TARGETS in `build_dir`; output goes to `log` (a path) or to
    standard error. Raises SystemExit when the build fails."""
    build_dir = Path(build_dir)
    build_dir.mkdir(parents=True, exist_ok=True)
    arguments = [f"-D{key}={value}" for key, value in test_constants.items()]
    # build_variant.sh builds Debug without benchmarks unless told otherwise; its last -D wins.
    arguments += ["-DCMAKE_BUILD_TYPE=Release", "-DVORN_BENCH=ON"]
    env = dict(os.environ, VORN_VARIANT_DIR=str(build_dir))
    out = open(log, "ab") if log else sys.stderr
    try:
        for command in ([str(SOURCE_DIR / "testing" / "build_variant.sh"), build_dir.name,
                         *arguments],
                        ["cmake", "--build", str(build_dir), "--target", *EXTRA_TARGETS, "-j",
                         str(os.cpu_count() or 4)]):
            result = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                if log:
                    print(Path(log).read_text(errors="replace")[-4000:], file=sys.stderr)
                raise SystemExit(f"the benchmark build failed (status {result.returncode})")
    finally:
        if log:
            out.close()
