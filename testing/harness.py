"""Runs the real program against local HTTPS servers, in a private mount namespace, on a display.

The program's origins are compiled in, so the harness does not change the program: it changes
what the program finds. In a private mount namespace (never a network namespace: WebKit treats
one without a default route as offline) it bind-mounts

  - a copy of /etc/hosts that maps the build's host names (app.vorn.test, ...) and
    foreign.vorn.test to loopback addresses of a block of its own (127.B.C.2, .3, ...), and
  - the system trust bundle with a test CA made for this run appended, which both WebKit
    (GnuTLS) and libcurl (OpenSSL) read,

then serves those names with `servers.py`, starts Xvfb (or uses a given display) and a private
D-Bus session bus (the program's single-instance rule lives on the session bus), and runs the
program with an empty home. Everything started is stopped again, process trees included.

Use:
    harness.enter_private_mount_namespace()    # re-executes this script under `unshare -m`
    with harness.Stack(harness.BuildSettings.from_build_dir(build)) as stack:
        stack.servers["app"].autorun = ["bridge-object"]
        run = stack.launch_program()
        report = stack.reports.wait("bridge-object", timeout=120)
        stack.screenshot("shot.png")
"""

import contextlib
import ctypes
import functools
import itertools
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import servers as servers_module  # noqa: E402
from test_ca import TestCA  # noqa: E402

TESTING_DIR = Path(__file__).resolve().parent
SOURCE_DIR = TESTING_DIR.parent

# The settings test and demo builds are compiled with.
TEST_CONSTANTS = {
    "APP_ORIGIN": "https://app.vorn.test",
    "STAFF_ORIGIN": "https://staff.vorn.test",
    "UPDATE_ENDPOINT": "https://updates.vorn.test/downloads/macos/latest.json",
}
FOREIGN_ORIGIN = "https://foreign.vorn.test"
ROLES = ("app", "foreign", "staff", "updates")

# The demo web app's masthead colour (testing/webapp/app.css): its pixels in a screenshot show
# that the page was painted, not just that a window exists.
MASTHEAD_COLOUR = "#2f4fc4"

SCREEN_SIZE = "1600x1200x24"
NAMESPACE_MARK = "VORN_HARNESS_MOUNT_NS"
MACHINE_ROOT_FD = "VORN_HARNESS_MACHINE_ROOT_FD"
SYSTEM_HOSTS = Path("/etc/hosts")
SYSTEM_RESOLVER = Path("/etc/resolv.conf")
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
REQUIRED_TOOLS = ("unshare", "mount", "umount", "openssl", "Xvfb", "xwininfo", "xprop", "xev",
                  "stdbuf", "import", "convert", "dbus-daemon")


class EnvironmentUnavailable(Exception):
    """This machine cannot run the harness at all (not root, a tool missing, no namespaces)."""


# ------------------------------------------------------------------------------------------
# The namespace


def check_environment():
    if os.geteuid() != 0:
        raise EnvironmentUnavailable(
            "needs root: a private mount namespace with bind mounts, and port 443 on loopback")
    missing = [tool for tool in REQUIRED_TOOLS if shutil.which(tool) is None]
    if missing:
        raise EnvironmentUnavailable(f"missing tools: {' '.join(missing)} (run scripts/setup)")
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise EnvironmentUnavailable(f"cannot create a mount namespace: {probe.stderr.strip()}")


def in_private_mount_namespace():
    return os.environ.get(NAMESPACE_MARK) == str(os.getpid())


def enter_private_mount_namespace():
    """Re-executes the running script in a private mount namespace, once.

    `unshare` (without --fork) executes the command in the same process, so the process id
    marks the namespace as ours; a child started later makes its own rather than mount over
    its parent's view.
    """
    if in_private_mount_namespace():
        become_subreaper()
        return
    check_environment()
    env = dict(os.environ)
    env[NAMESPACE_MARK] = str(os.getpid())
    # A handle on "/" as the machine sees it: lookups through it do not meet this namespace's
    # mounts, so a test can show that the machine's own files were never touched.
    machine_root = os.open("/", os.O_PATH | os.O_DIRECTORY)
    os.set_inheritable(machine_root, True)
    env[MACHINE_ROOT_FD] = str(machine_root)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           sys.executable, *sys.argv], env)


def become_subreaper():
    """Orphaned descendants (WebKit's helper processes, bus-activated services) are re-parented
    to this process, so they can be found and stopped, never left running."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def read_machine_file(path):
    """A file as seen outside this namespace, or None when that view is not at hand."""
    fd = os.environ.get(MACHINE_ROOT_FD)
    if not in_private_mount_namespace() or fd is None:
        return None
    try:
        handle = os.open(str(path).lstrip("/"), os.O_RDONLY, dir_fd=int(fd))
    except OSError:
        return None
    with os.fdopen(handle, "rb") as f:
        return f.read()


def _require_namespace():
    if not in_private_mount_namespace():
        raise RuntimeError("refusing to mount over system files outside a private mount "
                           "namespace; call harness.enter_private_mount_namespace() first")


def write_loopback_resolver(path):
    """A resolv.conf that asks 127.0.0.1 only, where nothing serves DNS: a lookup that the
    hosts file does not settle fails at once, and no query leaves the machine."""
    path.write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    return path


def mount_names_and_trust(workdir, names, ca, loopback_resolver=True, mounted=None):
    """In this private mount namespace: maps each (address, host name) of `names` in /etc/hosts,
    adds the test CA to the system trust bundle and, with `loopback_resolver`, sends every other
    lookup to 127.0.0.1 (write_loopback_resolver), each by a bind mount over the system's file.
    Appends the mounted targets to `mounted` (for unmounting, last first) and returns it."""
    mounted = [] if mounted is None else mounted
    lines = [SYSTEM_HOSTS.read_text().rstrip("\n"), "", "# mapped by testing/harness.py"]
    lines += [f"{address}\t{host}" for address, host in names]
    hosts = Path(workdir) / "hosts"
    hosts.write_text("\n".join(lines) + "\n")
    mounts = [(hosts, SYSTEM_HOSTS),
              (ca.write_bundle(Path(workdir) / "ca-certificates.crt"), SYSTEM_BUNDLE)]
    if loopback_resolver:
        mounts.append((write_loopback_resolver(Path(workdir) / "resolv.conf"), SYSTEM_RESOLVER))
    for source, target in mounts:
        os.chmod(source, 0o644)
        _bind_mount(source, target)
        mounted.append(target)
    return mounted


def _bind_mount(source, target):
    subprocess.run(["mount", "--bind", str(source), str(target)], check=True,
                   capture_output=True)


def _unmount(target):
    subprocess.run(["umount", str(target)], capture_output=True)


# ------------------------------------------------------------------------------------------
# Processes
#
# A process id names a process only until the process is reaped: then the id is free, and the
# system gives it to the next process that starts (in a test run, with hundreds of launches and
# a pid_max of 32768, within minutes). So the harness never signals a bare id that might have
# been freed. It reads the processes it means from /proc, opens a pidfd on each and checks that
# the pidfd holds the process it read (the same start time): a signal sent through that pidfd
# reaches that process or, once it has ended, nothing. It signals a process group by its id only
# while the group's leader is a child of this process not yet reaped, which keeps the id from
# being given to anyone else.


@dataclass(frozen=True)
class ProcessEntry:
    """One process as /proc showed it. Its id with its start time names it for good."""
    pid: int
    ppid: int
    pgid: int
    ended: bool  # a zombie, waiting to be reaped
    start: int  # clock ticks after boot


def read_process(pid):
    """The process that has id `pid` now, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # After the command name in parentheses come the fields of proc(5) from the third, the
    # state, on: the fourth is the parent, the fifth the process group, the 22nd the start time.
    fields = stat[stat.rindex(")") + 2:].split()
    return ProcessEntry(pid=pid, ppid=int(fields[1]), pgid=int(fields[2]),
                        ended=fields[0] in ("Z", "X"), start=int(fields[19]))


def _process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            process = read_process(int(entry))
            if process is not None:
                table[process.pid] = process
    return table


def _below(table, pids):
    """The processes of `table` below any of `pids`."""
    children = {}
    for process in table.values():
        children.setdefault(process.ppid, []).append(process)
    found, todo = [], list(pids)
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child.pid)
    return found


def descendants(pid):
    return [process.pid for process in _below(_process_table(), [pid])]


def process_group(pgid):
    """The live processes of group `pgid` (orphans of a program stay in its group)."""
    return [process.pid for process in _process_table().values()
            if process.pgid == pgid and not process.ended]


def still_running(processes):
    """Those of `processes` (ProcessEntry, say from read_process) that have not ended."""
    running = []
    for process in processes:
        now = read_process(process.pid)
        if now is not None and now.start == process.start and not now.ended:
            running.append(process)
    return running


class _Pidfds:
    """Pidfds on processes read from /proc, each checked to hold the process that was read."""

    def __init__(self):
        self._fds = {}  # ProcessEntry -> pidfd

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for fd in self._fds.values():
            os.close(fd)
        self._fds = {}

    def open(self, process):
        """The pidfd of `process`, or None when it is gone and its id is free or another's."""
        if process in self._fds:
            return self._fds[process]
        try:
            fd = os.pidfd_open(process.pid)
        except ProcessLookupError:
            return None
        now = read_process(process.pid)
        if now is None or now.start != process.start:
            os.close(fd)
            return None
        self._fds[process] = fd
        return fd

    def signal(self, process, sig):
        fd = self.open(process)
        if fd is not None:
            try:
                signal.pidfd_send_signal(fd, sig)
            except ProcessLookupError:
                pass

    def any_running(self):
        """Whether a process held has not ended: a pidfd reads as ready once it has."""
        poller = select.poll()
        for fd in self._fds.values():
            poller.register(fd, select.POLLIN)
        return len(poller.poll(0)) < len(self._fds)

    def reap(self, keep=None):
        """Reaps those held that have ended and are children of this process (orphans that came
        here), but for `keep`: a Popen's own process, which the Popen reaps."""
        for process, fd in self._fds.items():
            if keep is None or process.pid != keep.pid:
                try:
                    os.waitid(os.P_PIDFD, fd, os.WEXITED | os.WNOHANG)
                except ChildProcessError:
                    pass


def _how_it_ended(pid):
    """How child `pid` ended (os.waitid's answer), or None while it runs: read without reaping
    it, so that its id and the group it leads stay its own. ChildProcessError when `pid` is no
    child of this process, or one reaped already."""
    return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)


def _unreaped(popen):
    """Whether the process of `popen` is a child of this process that nothing has reaped."""
    if popen.returncode is not None:
        return False
    try:
        _how_it_ended(popen.pid)
    except ChildProcessError:
        return False
    return True


def _has_ended(popen):
    try:
        return _how_it_ended(popen.pid) is not None
    except ChildProcessError:
        return True


def _started_by(popen, table):
    """What `popen` started, as `table` shows it: its process while it is not reaped, the
    members of the group it leads, and every process below either.

    Once its process is reaped the group keeps its id while the group has a member, and only
    then: so the members count only while no process has that id (which would mean that the id
    was free and given out again), and only those below this process, where a program's orphans
    come (become_subreaper): never another run's processes that were given the id."""
    if _unreaped(popen):
        leader = table.get(popen.pid)
        roots = [p for p in table.values() if p.pgid == popen.pid or p.pid == popen.pid]
    elif popen.pid in table:
        leader, roots = None, []
    else:
        leader = None
        ours = {p.pid for p in _below(table, [os.getpid()])}
        roots = [p for p in table.values() if p.pgid == popen.pid and p.pid in ours]
    found = {p.pid: p for p in roots + _below(table, [p.pid for p in roots])}
    return leader, list(found.values())


def stop_process_tree(popen, grace=10.0):
    """SIGTERM to the process of `popen` (a child of this process), to its process group and to
    every descendant of either; SIGKILL to what is left after `grace` seconds; then reaps the
    process, whose exit status stays readable from `popen`. A process that `popen` had reaped
    already is not signalled (see _started_by for what of its group still is)."""
    if popen is None:
        return
    with _Pidfds() as pidfds:
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 10.0)):
            leader, processes = _started_by(popen, _process_table())
            if leader is not None:
                try:
                    os.killpg(popen.pid, sig)  # the group's id is the unreaped leader's
                except (ProcessLookupError, PermissionError):
                    pass
            for process in processes:
                if not process.ended:
                    pidfds.signal(process, sig)
            if _wait_for_end(popen, leader, pidfds, wait):
                break
        pidfds.reap(keep=leader)
    popen.poll()


def _wait_for_end(popen, leader, pidfds, timeout):
    deadline = time.monotonic() + timeout
    while True:
        pidfds.reap(keep=leader)
        if (leader is None or _has_ended(popen)) and not pidfds.any_running():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def reap_orphans():
    """Stops whatever descendants of this process are still running and reaps those that are
    its children: a safety net, for when every process started with `subprocess` has been
    stopped (it would reap such a process behind its Popen's back)."""
    with _Pidfds() as pidfds:
        for process in _below(_process_table(), [os.getpid()]):
            if process.ended:
                pidfds.open(process)
            else:
                pidfds.signal(process, signal.SIGKILL)
        deadline = time.monotonic() + 10.0
        while pidfds.any_running() and time.monotonic() < deadline:
            time.sleep(0.05)
        pidfds.reap()


def _read_line(fd, timeout):
    """One line from a pipe, or TimeoutError."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"nothing read within {timeout:.0f} s (got {data!r})")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 1)
            if not chunk:
                raise EOFError(f"pipe closed (got {data!r})")
            data += chunk
    return data.decode().strip()


# ------------------------------------------------------------------------------------------
# Build settings


@dataclass(frozen=True)
class BuildSettings:
    """Where a build's program is and which constants it was compiled with."""
    build_dir: Path
    program: Path
    app_origin: str
    staff_origin: str
    update_endpoint: str
    update_public_key: str = ""

    @classmethod
    def from_build_dir(cls, build_dir, program=None):
        build_dir = Path(build_dir).resolve()
        cache = read_cmake_cache(build_dir / "CMakeCache.txt")
        program = Path(program) if program else build_dir / "desktop" / "vorn-desktop"
        return cls(build_dir=build_dir, program=program.resolve(),
                   app_origin=cache.get("APP_ORIGIN", ""),
                   staff_origin=cache.get("STAFF_ORIGIN", ""),
                   update_endpoint=cache.get("UPDATE_ENDPOINT", ""),
                   update_public_key=cache.get("UPDATE_PUBLIC_KEY", ""))

    def uses_test_constants(self):
        return (self.app_origin == TEST_CONSTANTS["APP_ORIGIN"]
                and self.staff_origin == TEST_CONSTANTS["STAFF_ORIGIN"]
                and self.update_endpoint == TEST_CONSTANTS["UPDATE_ENDPOINT"])

    def endpoints(self):
        """{role: (host, port, origin text)} for the servers a run of this build needs."""
        result = {}
        for role, text in (("app", self.app_origin), ("foreign", FOREIGN_ORIGIN),
                           ("staff", self.staff_origin), ("updates", self.update_endpoint)):
            parts = urllib.parse.urlsplit(text)
            host = parts.hostname or f"{role}.vorn.test"
            try:
                port = parts.port or 443
            except ValueError:
                port = 443
            origin = f"https://{host}" + ("" if port == 443 else f":{port}")
            result[role] = (host, port, origin)
        return result


def read_cmake_cache(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        m = re.match(r"^([A-Za-z0-9_.-]+):[A-Z_]+=(.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


# ------------------------------------------------------------------------------------------
# Display and session bus


class Xvfb:
    """A virtual X display on a free display number, chosen by Xvfb itself (-displayfd)."""

    def __init__(self, screen=SCREEN_SIZE, log=None):
        self.screen = screen
        self.log = log
        self.popen = None
        self.display = None

    def start(self, timeout=30):
        read_end, write_end = os.pipe()
        log = open(self.log, "wb") if self.log else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True)
            os.close(write_end)
            self.display = ":" + _read_line(read_end, timeout)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
            if log is not subprocess.DEVNULL:
                log.close()
        return self

    def stop(self):
        stop_process_tree(self.popen)
        self.popen = None


def display_works(display, env=None):
    if not display:
        return False
    try:
        result = subprocess.run(["xdpyinfo", "-display", display], capture_output=True,
                                timeout=10, env=env)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return result.returncode == 0


class SessionBus:
    """A private D-Bus session bus, so the program's single-instance rule sees only this run."""

    def __init__(self, user=None):
        self.user = user
        self.popen = None
        self.address = None

    def start(self, env, timeout=30):
        self.popen = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
            start_new_session=True, **_user_args(self.user))
        try:
            self.address = _read_line(self.popen.stdout.fileno(), timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        stop_process_tree(self.popen)
        if self.popen is not None and self.popen.stdout:
            self.popen.stdout.close()
        self.popen = None


class WindowManager:
    """Openbox on the run's display, for what only a window manager does: minimising windows,
    and telling which window is active (the root window's _NET_ACTIVE_WINDOW)."""

    def __init__(self, log=None):
        self.log = log
        self.popen = None

    def start(self, env, timeout=30):
        log = open(self.log, "wb") if self.log else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log,
                                          stderr=log, start_new_session=True)
        finally:
            if log is not subprocess.DEVNULL:
                log.close()
        deadline = time.monotonic() + timeout
        while root_property(env["DISPLAY"], "_NET_SUPPORTING_WM_CHECK") is None:
            if self.popen.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)
        return self

    def stop(self):
        stop_process_tree(self.popen)
        self.popen = None


def root_property(display, name):
    """A root window property's value as xprop writes it ("window id # 0x...", "0x1, 0x2"),
    or None when it is not set."""
    out = subprocess.run(["xprop", "-root", name], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    m = re.match(r"^\S+\(\w+\)(?::| =) ?(.*)$", out.strip(), re.S)
    return m.group(1).strip() if m else None


def _user_args(user):
    if user is None:
        return {}
    uid, gid = user
    return {"user": uid, "group": gid, "extra_groups": []}


class Keyring:
    """A real gnome-keyring-daemon serving the Secret Service on the run's session bus.

    Its login keyring lives under the run's home: made new and unlocked with a throwaway
    password on the first start, unlocked again with the same password by a later start (so a
    test can show that what was stored outlives the daemon as well as the program). It runs
    without a display: a daemon that wanted to ask the user would fail at once, never show a
    prompt window.
    """

    PASSWORD = "vorn-test-login"  # a throwaway test value, never a real one
    NAME = "org.freedesktop.secrets"

    def __init__(self, user=None, log=None):
        self.user = user
        self.log = log
        self.popen = None

    def start(self, env, timeout=60):
        env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        log = open(self.log, "ab") if self.log else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                stdin=subprocess.PIPE, stdout=log, stderr=log, env=env, start_new_session=True,
                **_user_args(self.user))
            self.popen.stdin.write(self.PASSWORD.encode())
            self.popen.stdin.close()
            # Nothing may ask for the name before the daemon owns it: the bus would start a
            # second, locked daemon from its activation file. `gdbus wait` does not activate.
            waited = subprocess.run(
                ["gdbus", "wait", "--session", "--timeout", str(timeout), self.NAME],
                env=env, capture_output=True, text=True, **_user_args(self.user))
            if waited.returncode != 0:
                raise RuntimeError(f"the keyring daemon did not take {self.NAME}: "
                                   f"{waited.stderr.strip()}")
            owner = self.owner_pid(env)
            if owner != self.popen.pid:
                raise RuntimeError(f"{self.NAME} is owned by pid {owner}, not by the daemon "
                                   f"started here ({self.popen.pid})")
        except BaseException:
            self.stop()
            raise
        finally:
            if log is not subprocess.DEVNULL:
                log.close()
        return self

    def owner_pid(self, env):
        """The pid of the process that owns the Secret Service's name on the bus, or None."""
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             f"string:{self.NAME}"],
            env=env, capture_output=True, text=True, **_user_args(self.user))
        m = re.search(r"uint32 (\d+)", reply.stdout)
        return int(m.group(1)) if m else None

    def stop(self):
        stop_process_tree(self.popen)
        self.popen = None


# ------------------------------------------------------------------------------------------
# Windows and screenshots


@dataclass(frozen=True)
class Window:
    id: str
    title: str
    pid: int
    width: int
    height: int
    viewable: bool


def list_windows(display):
    """Top-level windows of the display with their title and the pid that owns them.

    Without a window manager they are the root window's children. A window manager moves each
    window it manages into a frame of its own, so that the root's children are frames, which
    carry no pid; its list of managed windows (the root's _NET_CLIENT_LIST) names the windows
    themselves, wherever they are.
    """
    env = dict(os.environ, DISPLAY=display)
    children = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                              text=True, env=env).stdout
    ids = re.findall(r"^\s+(0x[0-9a-f]+) ", children, re.M)
    ids += re.findall(r"0x[0-9a-f]+", root_property(display, "_NET_CLIENT_LIST") or "")
    windows = []
    for wid in dict.fromkeys(ids):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                              env=env).stdout
        size = re.search(r"Width: (\d+)\s+Height: (\d+)", info)
        if size is None:
            continue  # gone since it was listed
        props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME"],
                               capture_output=True, text=True, env=env).stdout
        pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
        title = (re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', props)
                 or re.search(r'WM_NAME\(\w+\) = "(.*)"', props))
        windows.append(Window(
            id=wid, title=title.group(1) if title else "", pid=int(pid.group(1)) if pid else 0,
            width=int(size.group(1)), height=int(size.group(2)),
            viewable="Map State: IsViewable" in info))
    return windows


class MapWatcher:
    """Records every window mapped on the display while it watches.

    Polling for windows could miss one that is shown for a moment; xev on the root window's
    substructure is told of every map. Markers bound what it writes: client messages this
    watcher sends to the root window, which reach xev among the map events in the order the X
    server handled the requests behind them. A marker in the log therefore proves that every
    window mapped before it was sent is in the log too, however far behind xev's writing is.
    The watch runs from a marker that shows xev listening to one sent when the caller stops.
    """

    MAP = re.compile(r"MapNotify event,.*\n\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)")
    _markers = itertools.count()

    def __init__(self, display, log):
        self.display = display
        self.log = Path(log)
        self.popen = None
        self.begin = None  # the marker the watch starts at
        self.windows = None  # what stop() found

    def start(self, timeout=60):
        env = dict(os.environ, DISPLAY=self.display)
        with open(self.log, "wb") as out:
            self.popen = subprocess.Popen(
                ["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                stdout=out, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        # A marker sent before xev has chosen its events reaches nobody, so another goes out
        # every half second until one is written; the last one written starts the watch.
        deadline = time.monotonic() + timeout
        sent = []
        while True:
            sent.append(self._send_marker())
            seen = self._wait_for(sent, min(deadline, time.monotonic() + 0.5))
            if seen:
                self.begin = seen
                return self
            if time.monotonic() > deadline:
                stop_process_tree(self.popen, grace=2)
                self.popen = None
                raise TimeoutError("the window watcher never wrote a marker it was sent")

    def stop(self, timeout=60):
        """Ids of the windows mapped since start() returned, in the order they were mapped.
        Calling it again returns the same list."""
        if self.popen is None:
            return self.windows
        try:
            end = self._send_marker()
            if not self._wait_for([end], time.monotonic() + timeout):
                raise TimeoutError("the window watcher never wrote the marker that ends it")
            text = self._text()
            between = text[text.index(self.begin):text.index(end)]
            self.windows = self.MAP.findall(between)
        finally:
            stop_process_tree(self.popen, grace=2)
            self.popen = None
        return self.windows

    def _text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def _wait_for(self, markers, deadline):
        """The one of `markers` written last, once any is written; None at `deadline`."""
        while True:
            text = self._text()
            written = [m for m in markers if m in text]
            if written:
                return max(written, key=text.index)
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)

    def _send_marker(self):
        """Sends the root window a client message of a type named for this marker alone, to
        every client that watches the root's substructure; returns the text xev writes of it."""
        name = f"VORN_MAP_WATCH_{os.getpid()}_{next(self._markers)}"
        send_client_message(self.display, None, name, event_mask=SUBSTRUCTURE_NOTIFY_MASK)
        return f"({name})"


def close_window(display, window_id):
    """Asks a window to close as a window manager's close button does: a WM_PROTOCOLS client
    message carrying WM_DELETE_WINDOW (ICCCM 4.2.8.1). Xvfb runs no window manager to send it."""
    send_client_message(display, int(window_id, 16), "WM_PROTOCOLS",
                        data=["WM_DELETE_WINDOW", 0])  # 0: CurrentTime


# Xlib itself, for what the X tools cannot do: send a client message, map a window at a moment
# of the caller's choosing.

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_CLIENT_MESSAGE = 33


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


@functools.cache
def xlib():
    """libX11, with the C types of the functions the harness and its tests call."""
    c = ctypes
    x11 = c.CDLL("libX11.so.6")
    for name, result, arguments in (
            ("XOpenDisplay", c.c_void_p, [c.c_char_p]),
            ("XCloseDisplay", c.c_int, [c.c_void_p]),
            ("XDefaultRootWindow", c.c_ulong, [c.c_void_p]),
            ("XInternAtom", c.c_ulong, [c.c_void_p, c.c_char_p, c.c_int]),
            ("XSendEvent", c.c_int, [c.c_void_p, c.c_ulong, c.c_int, c.c_long, c.c_void_p]),
            ("XCreateSimpleWindow", c.c_ulong, [c.c_void_p, c.c_ulong, c.c_int, c.c_int,
                                                c.c_uint, c.c_uint, c.c_uint, c.c_ulong,
                                                c.c_ulong]),
            ("XMapWindow", c.c_int, [c.c_void_p, c.c_ulong]),
            ("XSync", c.c_int, [c.c_void_p, c.c_int])):
        function = getattr(x11, name)
        function.restype = result
        function.argtypes = arguments
    return x11


@contextlib.contextmanager
def x_connection(display):
    """A connection of its own to `display`, closed (and so flushed) on leaving."""
    x11 = xlib()
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield connection
    finally:
        x11.XCloseDisplay(connection)


def send_client_message(display, window, type_name, data=(), event_mask=0):
    """Sends `window` (None: the root window) a client message of the type named `type_name`,
    to the clients that selected `event_mask` on it (0: to the window's owner). `data`: up to
    five values, each a number or an atom's name."""
    x11 = xlib()
    with x_connection(display) as connection:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window or x11.XDefaultRootWindow(connection)
        event.xclient.message_type = x11.XInternAtom(connection, type_name.encode(), 0)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = (x11.XInternAtom(connection, value.encode(), 0)
                                     if isinstance(value, str) else value)
        if not x11.XSendEvent(connection, event.xclient.window, 0, event_mask,
                              ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")


def minimum_size(display, window_id):
    """The (width, height) a window asks the window manager never to go below, or None."""
    hints = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True,
                           text=True, env=dict(os.environ, DISPLAY=display)).stdout
    m = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(m.group(1)), int(m.group(2))) if m else None


def screenshot(display, path, window="root"):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-display", display, "-window", window, str(path)], check=True,
                   capture_output=True, timeout=60)
    return path


def count_colour(png, colour, fuzz="4%"):
    """How many pixels of `png` are `colour` (within `fuzz`)."""
    result = subprocess.run(
        ["convert", str(png), "-alpha", "off", "-fuzz", fuzz,
         "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
         "-format", "%[fx:round(mean*w*h)]", "info:"],
        capture_output=True, text=True, check=True)
    return int(float(result.stdout.strip()))


# ------------------------------------------------------------------------------------------
# The program


class ProgramRun:
    """One run of the program: its process, its output files and its windows."""

    def __init__(self, stack, popen, stdout_path, stderr_path):
        self.stack = stack
        self.popen = popen
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.popen.pid

    def exit_status(self):
        """The program's exit status (minus the signal that ended it), or None while it runs.

        Read without reaping the process: until stop() reaps it, its id and its process group's
        stay its own, so that stop() can still find and stop what it left running."""
        if self.popen.returncode is not None:
            return self.popen.returncode
        try:
            ended = _how_it_ended(self.pid)
        except ChildProcessError:
            return self.popen.poll()
        if ended is None:
            return None
        if ended.si_code in (os.CLD_KILLED, os.CLD_DUMPED):
            return -ended.si_status
        return ended.si_status

    def wait(self, timeout):
        """The exit status, read as exit_status() reads it; TimeoutError if the program still
        runs after `timeout` seconds (None: no limit)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while (status := self.exit_status()) is None:
            if deadline is not None and time.monotonic() > deadline:
                raise TimeoutError(f"program still running after {timeout:.0f} s")
            time.sleep(0.05)
        return status

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def windows(self):
        """This process's top-level windows (by _NET_WM_PID)."""
        return [w for w in list_windows(self.stack.display) if w.pid == self.pid]

    def wait_for_window(self, timeout=60, where=None):
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.windows() if w.viewable and (where is None or where(w))]
            if found:
                return found[0]
            if self.exit_status() is not None:
                raise RuntimeError(f"program exited with {self.exit_status()} before a window "
                                   f"appeared; stderr:\n{self.stderr()}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"no window within {timeout:.0f} s; windows: "
                                   f"{list_windows(self.stack.display)}")
            time.sleep(0.2)

    def stop(self, grace=10.0):
        stop_process_tree(self.popen, grace)
        return self.popen.returncode


# ------------------------------------------------------------------------------------------
# The whole arrangement


class Stack:
    """Test CA, HTTPS servers, name mapping and trust, display, session bus; programs on top.

    `display`: None starts Xvfb; a display name (":0") uses that display instead.
    `user`: (uid, gid) to run the bus and the program as (the demo, when started with sudo).
    `keyring`: also start a real gnome-keyring-daemon on the session bus (`stack.keyring`), for
    the program's credential store. Off by default: then nothing serves the Secret Service.
    `screen`: the size and depth of the Xvfb screen ("WIDTHxHEIGHTxDEPTH").
    `loopback_resolver`: point the resolver at 127.0.0.1, where nothing answers, so a lookup that
    /etc/hosts does not settle (an IPv6 lookup of a mapped name, a name nobody mapped) fails at
    once instead of leaving the machine. The demo turns it off: the browser it may open for a
    page outside the app needs the real resolver.
    """

    def __init__(self, settings, display=None, user=None, artifacts_dir=None, keep=False,
                 name="run", keyring=False, window_manager=False, loopback_resolver=True,
                 screen=SCREEN_SIZE):
        self.settings = settings
        self.screen = screen
        self.requested_display = display
        self.user = user
        self.artifacts_dir = Path(artifacts_dir) if artifacts_dir else None
        self.keep = keep
        self.name = name
        self.workdir = None
        self.reports = servers_module.ReportQueue()
        self.servers = {}
        self.addresses = {}
        self.origins = {}
        self.display = None
        self.xvfb = None
        self.bus = None
        self.runs = []
        self._mounted = []
        self._launches = 0
        self.wants_keyring = keyring
        self.keyring = None
        self.wants_window_manager = window_manager
        self.window_manager = None
        self.loopback_resolver = loopback_resolver

    # -- lifetime

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        _require_namespace()
        try:
            self.workdir = Path(tempfile.mkdtemp(prefix=f"vorn-{self.name}-"))
            os.chmod(self.workdir, 0o755)
            endpoints = self.settings.endpoints()
            names = sorted({host for host, _, _ in endpoints.values()})
            self.ca = TestCA(self.workdir / "pki")
            self.certificate = self.ca.issue(names, basename="server")
            self._start_servers(endpoints)
            self._mount_names_and_trust(endpoints)
            self._start_display()
            self.home = self._make_home("home")
            self.bus = SessionBus(self.user).start(self._base_env())
            if self.wants_keyring:
                self.keyring = Keyring(self.user, log=self.workdir / "keyring.log")
                self.keyring.start(self._base_env())
            if self.wants_window_manager:
                self.window_manager = WindowManager(log=self.workdir / "openbox.log")
                self.window_manager.start(self._base_env())
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        for run in self.runs:
            run.stop()
        for part in (self.window_manager, self.keyring, self.bus, self.xvfb):
            if part is not None:
                part.stop()
        self.window_manager = self.keyring = self.bus = self.xvfb = None
        for server in self.servers.values():
            server.stop()
        self.servers = {}
        for target in reversed(self._mounted):
            _unmount(target)
        self._mounted = []
        reap_orphans()
        if self.workdir is not None and not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)

    # -- pieces

    def _start_servers(self, endpoints):
        # Each run takes the first loopback block whose addresses are free on its ports, so
        # runs side by side (CTest -j, a demo) never meet.
        ports = [(role, endpoints[role][1]) for role in ROLES]
        self.origins = {role: endpoints[role][2] for role in ROLES}

        def make(role, address, port):
            if role in ("app", "foreign"):
                return servers_module.make_web_app_server(role, address, port, self.certificate,
                                                          self.reports, self.origins)
            if role == "staff":
                return servers_module.make_staff_server(role, address, port, self.certificate)
            return servers_module.HttpsServer(role, address, port, self.certificate)

        addresses, self.servers = servers_module.claim_loopback_block(ports, make)
        self.addresses = addresses
        for server in self.servers.values():
            server.start()

    def replace_server(self, role, certificate=None, static_root=None):
        """Puts a new plain server (no routes yet) in place of `role`'s, on the same address
        and port: for a server that must present another certificate (say, one for the
        wrong name, or from a CA nobody trusts: `TestCA(dir).issue([...])`)."""
        old = self.servers.pop(role)
        old.stop()
        server = servers_module.HttpsServer(role, old.address, old.port,
                                            certificate or self.certificate, static_root)
        self.servers[role] = server.start()
        return server

    def _mount_names_and_trust(self, endpoints):
        mount_names_and_trust(self.workdir,
                              [(self.addresses[role], endpoints[role][0]) for role in ROLES],
                              self.ca, self.loopback_resolver, self._mounted)

    def _start_display(self):
        if self.requested_display:
            self.display = self.requested_display
            return
        self.xvfb = Xvfb(self.screen, log=self.workdir / "xvfb.log").start()
        self.display = self.xvfb.display

    def _make_home(self, name):
        home = self.workdir / name
        for sub in ("", ".config", ".local/share", ".local/state", ".cache", "runtime"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(home / "runtime", 0o700)
        if self.user is not None:
            for path in [home, *home.rglob("*")]:
                os.chown(path, *self.user)
        return home

    def _base_env(self, home=None):
        home = home or self.home
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "GDK_BACKEND": "x11",
            # No accessibility bus in this private session: without this GTK waits for one.
            "NO_AT_BRIDGE": "1",
        }
        if self.requested_display and os.environ.get("XAUTHORITY"):
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        if self.bus is not None and self.bus.address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    # -- programs

    def launch_program(self, program=None, args=(), env=None, name=None):
        """Starts the program (the build's by default) and returns its ProgramRun."""
        self._launches += 1
        name = name or f"program-{self._launches}"
        full_env = self._base_env()
        full_env.update(env or {})
        out = self.workdir / f"{name}.stdout"
        err = self.workdir / f"{name}.stderr"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            popen = subprocess.Popen([str(program or self.settings.program), *args],
                                     env=full_env, cwd=str(self.home), stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=stderr, start_new_session=True,
                                     **_user_args(self.user))
        run = ProgramRun(self, popen, out, err)
        self.runs.append(run)
        return run

    # -- evidence

    def screenshot(self, path, window="root"):
        return screenshot(self.display, path, window)

    def wait_for_painted_screenshot(self, path, window="root", timeout=60, min_pixels=2000):
        """Screenshots until the demo web app's masthead shows (WebKit paints after load),
        keeping the last one; returns (path, masthead pixel count)."""
        deadline = time.monotonic() + timeout
        while True:
            self.screenshot(path, window)
            pixels = count_colour(path, MASTHEAD_COLOUR)
            if pixels >= min_pixels or time.monotonic() > deadline:
                return Path(path), pixels
            time.sleep(0.5)

    def save_logs(self, destination):
        """Copies the run's logs (program output, Xvfb) into `destination`."""
        destination = Path(destination)
        destination.mkdir(parents=True, exist_ok=True)
        for log in list(self.workdir.glob("*.stdout")) + list(self.workdir.glob("*.stderr")) \
                + list(self.workdir.glob("*.log")):
            shutil.copy(log, destination / log.name)
        return destination
