"""scripts/setup while another package manager holds the package locks, as unattended upgrades
often do on a fresh machine: setup says so and waits, up to its limit, instead of failing.

Each case runs in a mount namespace of its own, where empty files stand in for the package
locks: the machine's own package managers are neither blocked nor met. A real lock holder (an
fcntl lock, as apt and dpkg take them) holds one of them until the test lets it go, and the real
apt-get runs behind the script's wait (installing a package that is already there, which changes
nothing).
"""

import os
import subprocess
import unittest

import harness
import support

LOCKS = ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock", "/var/lib/apt/lists/lock",
         "/var/cache/apt/archives/lock")

# Holds an fcntl lock on a file until its standard input has a line or ends.
HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
sys.stdin.readline()
print("holder: releasing", flush=True)
os.close(fd)
"""

# Empty files over the locks, the holder on one of them, then one step of scripts/setup.
DRIVER = """
set -euo pipefail
work=$(mktemp -d)
for lock in {locks}; do
  copy=$(mktemp -p "$work")
  mount --bind "$copy" "$lock"
done
python3 -c "$HOLDER" "$HELD_LOCK" "$work/held" <&"$RELEASE_FD" &
holder=$!
while [ ! -e "$work/held" ]; do sleep 0.1; done
echo "holder: holding $HELD_LOCK (pid $holder)"
source "$SETUP"
set +e
"$@"
status=$?
kill "$holder" 2>/dev/null
echo "step ended: $status"
"""


class SetupWaitsForThePackageLocksTest(unittest.TestCase):

    def run_step(self, held_lock, step, limit=None):
        """Starts one step of scripts/setup while `held_lock` is held; returns the process,
        a line reader of its output, and the write end that lets the holder go."""
        release_read, release_write = os.pipe()
        env = dict(os.environ, HOLDER=HOLDER, HELD_LOCK=held_lock, SETUP=str(support.CONFIG.source_dir / "scripts" / "setup"),
                   RELEASE_FD=str(release_read))
        if limit is not None:
            env["VORN_SETUP_LOCK_WAIT"] = str(limit)
        process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
             DRIVER.format(locks=" ".join(LOCKS)), "driver", *step],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, pass_fds=(release_read,),
            start_new_session=True)
        os.close(release_read)
        release = os.fdopen(release_write, "w")
        self.addCleanup(self.stop, process, release)
        return process, release

    @staticmethod
    def stop(process, release):
        release.close()
        try:
            process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()

    @staticmethod
    def read_until(process, prefix):
        """The lines read up to and including the first that starts with `prefix`. The script
        ends a wait by itself at its limit; the bound here is only for a script that hangs."""
        lines = []
        while not lines or not lines[-1].startswith(prefix):
            try:
                lines.append(harness._read_line(process.stdout.fileno(), timeout=600))
            except (EOFError, TimeoutError) as end:
                raise AssertionError(f"no line starting {prefix!r} ({end}):\n"
                                     + "\n".join(lines)) from None
        return lines

    def test_the_install_waits_for_the_dpkg_lock_and_goes_on_once_it_is_free(self):
        process, release = self.run_step("/var/lib/dpkg/lock-frontend",
                                         ["apt_install", "wmctrl"], limit=300)
        before = self.read_until(process, "setup: waiting")
        holder_pid = before[0].rsplit("pid ", 1)[1].rstrip(")")
        self.assertEqual(before[-1], "setup: waiting for another package manager: "
                                     f"/var/lib/dpkg/lock-frontend is held by {holder_pid} "
                                     "(python3) (waiting up to 300 s in all)")
        self.assertIsNone(process.poll())

        release.write("go\n")
        release.flush()
        after = self.read_until(process, "step ended:")
        self.assertEqual(after[:2], ["holder: releasing",
                                     "setup: /var/lib/dpkg/lock-frontend is free; going on"])
        self.assertEqual(after[-1], "step ended: 0", after)

    def test_a_lock_held_past_the_limit_ends_the_step_with_a_message(self):
        process, _ = self.run_step("/var/lib/apt/lists/lock", ["apt_update"], limit=2)
        lines = self.read_until(process, "step ended:")
        holder_pid = lines[0].rsplit("pid ", 1)[1].rstrip(")")
        held_by = f"/var/lib/apt/lists/lock is held by {holder_pid} (python3)"
        self.assertEqual(lines[1:], [
            f"setup: waiting for another package manager: {held_by} (waiting up to 2 s in all)",
            f"setup: {held_by.replace(' is held', ' is still held')} after 2 s; try again later",
            "step ended: 1",
        ])
