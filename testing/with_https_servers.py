"""Runs a command against scripted HTTPS servers on loopback, with a test CA it trusts.

    python3 testing/with_https_servers.py -- COMMAND [ARG ...]

In a private mount namespace (root needed; exit status 77 = skipped otherwise) it makes a test
CA, appends it to the system trust bundle and maps these names in /etc/hosts, each to a
loopback address of its own with a scripted server (testing/scripted_server.py) on port 443:

    main.vorn.test, other.vorn.test,   certificates from the trusted test CA
    updates.vorn.test,                 (the test builds' update endpoint host and
    staff.vorn.test                    staff admin origin are the last two)
    untrusted.vorn.test                a certificate from a CA nobody trusts

and points the resolver at 127.0.0.1, so a name that is not mapped fails to resolve without a
query ever leaving the machine. The command finds the origins in VORN_TEST_MAIN_ORIGIN,
VORN_TEST_OTHER_ORIGIN, VORN_TEST_UPDATES_ORIGIN, VORN_TEST_STAFF_ORIGIN and
VORN_TEST_UNTRUSTED_ORIGIN; its exit status is this script's.

A CONNECT proxy (testing/connect_proxy.py) runs beside them, unused unless the command points
https_proxy at it: its address is in VORN_TEST_PROXY and the file where it writes each tunnel's
target in VORN_TEST_PROXY_LOG.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scripted_server  # noqa: E402
import servers  # noqa: E402
from connect_proxy import ConnectProxy  # noqa: E402
from test_ca import TestCA  # noqa: E402

ROLES = ("main", "other", "updates", "staff", "untrusted")


def main(argv):
    if "--" not in argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    try:
        harness.enter_private_mount_namespace()
    except harness.EnvironmentUnavailable as why:
        print(f"skipped: {why}", file=sys.stderr)
        return 77
    workdir = Path(tempfile.mkdtemp(prefix="vorn-https-"))
    mounted = []
    running = []
    try:
        ca = TestCA(workdir / "pki")
        trusted = ca.issue([f"{r}.vorn.test" for r in ("main", "other", "updates", "staff")],
                           basename="trusted")
        stranger = TestCA(workdir / "stranger-pki", common_name="Untrusted CA")
        untrusted = stranger.issue(["untrusted.vorn.test"], basename="untrusted")
        def make(role, address, port):
            certificate = untrusted if role == "untrusted" else trusted
            return scripted_server.make_scripted_server(role, address, port, certificate)

        addresses, made = servers.claim_loopback_block([(role, 443) for role in ROLES], make)
        running.extend(server.start() for server in made.values())
        proxy = ConnectProxy("127.0.0.1", workdir / "proxy.log")
        running.append(proxy.start())

        harness.mount_names_and_trust(
            workdir, [(addresses[role], f"{role}.vorn.test") for role in ROLES], ca,
            mounted=mounted)

        env = dict(os.environ)
        for role in ROLES:
            env[f"VORN_TEST_{role.upper()}_ORIGIN"] = f"https://{role}.vorn.test"
        env["VORN_TEST_PROXY"] = proxy.url
        env["VORN_TEST_PROXY_LOG"] = str(proxy.log_path)
        return subprocess.run(command, env=env).returncode
    finally:
        for server in running:
            server.stop()
        for target in reversed(mounted):
            harness._unmount(target)
        subprocess.run(["rm", "-rf", str(workdir)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
