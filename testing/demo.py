#!/usr/bin/env python3
"""Shows the program on the demo web app: the README's demo, run by scripts/demo.

    testing/demo.py --build-dir build/demo [--screenshot FILE] [--xvfb]

Serves the demo web app (and the other local servers) on loopback with a test CA, maps the
names in a private mount namespace, and runs the program built in --build-dir on $DISPLAY
when that display answers, otherwise under Xvfb. Once the page has loaded it saves a
screenshot. Under Xvfb it then stops; on a real display it writes a launcher that reaches the
running demo (a second launch, a getvorn: address), says how to use it, and keeps running until
the window is closed. Needs root (the namespace, port 443); when started through sudo on a display, the
program runs as the invoking user.
"""

import argparse
import os
import pwd
import secrets
import shlex
import signal
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402

SOURCE_DIR = Path(__file__).resolve().parent.parent


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build" / "demo")
    parser.add_argument("--screenshot", type=Path,
                        default=SOURCE_DIR / "build" / "demo-artifacts" / "vorn-demo.png")
    parser.add_argument("--xvfb", action="store_true", help="use Xvfb even when $DISPLAY works")
    return parser.parse_args(argv)


def invoking_user():
    """(uid, gid) of the user who ran sudo, or None."""
    uid, gid = os.environ.get("SUDO_UID"), os.environ.get("SUDO_GID")
    if uid and gid and int(uid) != 0:
        return int(uid), int(gid)
    return None


def user_display(args, user):
    """The display to use, or None for Xvfb."""
    display = os.environ.get("DISPLAY")
    if args.xvfb or not display:
        return None
    if user is not None and not os.environ.get("XAUTHORITY"):
        cookie = Path(pwd.getpwuid(user[0]).pw_dir) / ".Xauthority"
        if cookie.exists():
            os.environ["XAUTHORITY"] = str(cookie)
    return display if harness.display_works(display) else None


def say(message):
    print(f"demo: {message}", flush=True)


def handoff_address():
    """A new, valid staff sign-in handoff address: a 43-character flow id and nonce."""
    return f"getvorn://staff-sign-in/{secrets.token_urlsafe(32)}#{secrets.token_urlsafe(32)}"


def write_launcher(stack, user):
    """A script that launches the program again inside this demo, and its path.

    The demo's names and test CA live in its own mount namespace, and the single-instance rule
    looks for the running program on the demo's own session bus: a launch from the user's
    terminal meets neither, so it would start a separate program that reaches no demo server.
    The script enters the namespace (nsenter, so it needs root), takes the invoking user's ids
    when the demo runs as that user, and starts the program with the demo's display and bus.
    """
    ids = ["--setuid", str(user[0]), "--setgid", str(user[1])] if user else []
    env = [f"{key}={value}" for key, value in sorted(stack._base_env().items())]
    command = ["nsenter", f"--target={os.getpid()}", "--mount", *ids, "--",
               "env", "-i", *env, str(stack.settings.program)]
    path = stack.workdir / "launch"
    path.write_text("#!/bin/sh\n"
                    "# Launches the program again inside the running demo; arguments go to it.\n"
                    f"exec {shlex.join(command)} \"$@\"\n")
    path.chmod(0o755)
    return path


def explain_launches(stack, user):
    """Tells how to hand the running demo a second launch or a getvorn: address."""
    launcher = write_launcher(stack, user)
    sudo = "sudo " if os.environ.get("SUDO_UID") else ""
    say("the demo runs in a mount namespace and on a session bus of its own, so a launch from "
        "your own terminal reaches nothing; to launch the program again inside the demo:")
    say(f"  a second launch (the window comes forward):  {sudo}{launcher}")
    say(f"  a getvorn: address, as the desktop hands one over:  {sudo}{launcher} "
        f"--shell-open-url '{handoff_address()}'")
    say("  a handoff address is getvorn://staff-sign-in/, a flow id of 43 characters, # and a "
        "nonce of 43 (A-Z a-z 0-9 - _); make a new one with  printf "
        "'getvorn://staff-sign-in/%s#%s\\n' $(head -c 32 /dev/urandom | basenc --base64url | "
        "tr -d =) $(head -c 32 /dev/urandom | basenc --base64url | tr -d =)")
    say("  a handoff lives five minutes: until it expires or the page dismisses it, the program "
        "keeps it and takes no new one")


def main(argv):
    args = parse_args(argv)
    settings = harness.BuildSettings.from_build_dir(args.build_dir)
    if not settings.program.is_file():
        say(f"no program at {settings.program}; scripts/demo builds it")
        return 1
    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as reason:
        say(f"cannot run: {reason}")
        return 1

    user = invoking_user()
    display = user_display(args, user)
    if display is None:
        user = None  # Xvfb is root's; so is the program on it
    # A keyring of the run's own, so the page's device_vault buttons work without a prompt.
    stack = harness.Stack(settings, display=display, user=user, name="demo", keyring=True,
                          loopback_resolver=False)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        stack.start()
        say(f"display: {display or 'Xvfb ' + stack.display}")
        for role in harness.ROLES:
            say(f"{role:8} {stack.origins[role]:32} served on {stack.servers[role].host_port}")
        program = stack.launch_program()
        say(f"started {settings.program} (pid {program.pid}); waiting for the page")
        try:
            loaded = stack.reports.wait("page-loaded", timeout=120)
        except TimeoutError:
            say(f"the page did not load; program stderr:\n{program.stderr()}")
            return 1
        window = program.wait_for_window(timeout=60)
        say(f"page loaded: {loaded['href']} in window \"{window.title}\"; "
            f"__VORN_DESKTOP__ {'present' if loaded['present'] else 'absent'}, "
            f"command bridge {loaded['bridge']}")
        # A staff sign-in handoff, handed over as the desktop hands a getvorn: link over.
        address = handoff_address()
        flow_id = address.split("/")[-1].split("#")[0]
        handoff = stack.launch_program(args=["--shell-open-url", address], name="handoff")
        if handoff.wait(timeout=60) == 0:
            say(f"a staff sign-in handoff is pending (flow id {flow_id}): in the staff_login "
                "panel, Invoke pending; then with that flowId, challenge, and approve with a "
                "proof of the same flow_id, an account_xid of 10 to 80 URL-safe characters and "
                "a signature of 86, against the demo staff server")
        else:
            say(f"the handoff was not handed over:\n{handoff.stderr()}")
        target = "root" if display is None else window.id
        shot, _ = stack.wait_for_painted_screenshot(args.screenshot, window=target, timeout=30)
        if user is not None:
            os.chown(shot, *user)
        say(f"screenshot saved: {shot.resolve()}")
        if display is None:
            say("under Xvfb: stopping now")
            return 0
        explain_launches(stack, user)
        say(f"the program's output: {program.stderr_path}")
        say("close the window (or press Ctrl-C) to end the demo")
        status = program.wait(timeout=None)
        say(f"the program ended with status {status}")
        return 0
    except KeyboardInterrupt:
        say("interrupted")
        return 130
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
