"""Runs a command on an X display of its own: a new Xvfb, stopped when the command ends.

    python3 testing/with_display.py [--screen WIDTHxHEIGHTxDEPTH] -- COMMAND [ARG ...]

The command finds the display in DISPLAY; its exit status is this script's. The server is the
harness's (harness.Xvfb): it takes a display number no other server holds, and it keeps running
when its last client disconnects. An X server that resets then drops a client that connects
during the reset, which fails a test that opens the display just as another process closed it.
"""

import argparse
import os
import signal
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402


def main(argv):
    if "--" not in argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--screen", default=harness.SCREEN_SIZE)
    args = parser.parse_args(argv[:split])
    command = argv[split + 1:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # stops the server on the way out
    xvfb = harness.Xvfb(args.screen).start()
    try:
        return subprocess.run(command, env=dict(os.environ, DISPLAY=xvfb.display)).returncode
    finally:
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
