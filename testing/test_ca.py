"""A throw-away certificate authority for the local HTTPS servers, made with the openssl CLI.

Everything is generated at test time into a directory the caller owns; nothing here is ever
committed, so no private key outlives the run that made it.

    python3 testing/test_ca.py DIR [NAME ...]   # writes ca.crt, ca.key, server.crt, server.key
"""

import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")

# A private config keeps the output independent of the distribution's openssl.cnf defaults
# (which, for instance, add extensions that would clash with the ones set here).
_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = {cn}
[ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = {san}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed:\n{result.stderr}")


@dataclass(frozen=True)
class ServerCertificate:
    cert: Path
    key: Path
    names: tuple


class TestCA:
    """A CA key and certificate in `directory`; issues server certificates on request."""

    __test__ = False  # not a unittest case, despite the name

    def __init__(self, directory, common_name="Vorn test CA"):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.cert = self.directory / "ca.crt"
        self.key = self.directory / "ca.key"
        config = self.directory / "ca.cnf"
        config.write_text(_CONFIG.format(cn=common_name, san="DNS:unused.invalid"))
        _openssl("req", "-x509", "-config", config.name, "-extensions", "ca",
                 "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key.name, "-out", self.cert.name, "-days", "7",
                 cwd=self.directory)
        os.chmod(self.key, 0o600)
        self._serial = 1

    def issue(self, names, basename=None):
        """A server certificate for DNS `names` (the first is its common name), signed by this CA."""
        names = tuple(names)
        basename = basename or names[0]
        config = self.directory / f"{basename}.cnf"
        san = ", ".join(f"DNS:{n}" for n in names)
        config.write_text(_CONFIG.format(cn=names[0], san=san))
        key, csr, cert = (self.directory / f"{basename}.{ext}" for ext in ("key", "csr", "crt"))
        _openssl("req", "-new", "-config", config.name,
                 "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key.name, "-out", csr.name, cwd=self.directory)
        self._serial += 1
        _openssl("x509", "-req", "-in", csr.name, "-CA", self.cert.name, "-CAkey", self.key.name,
                 "-set_serial", str(self._serial), "-days", "6",
                 "-extfile", config.name, "-extensions", "server", "-out", cert.name,
                 cwd=self.directory)
        os.chmod(key, 0o600)
        return ServerCertificate(cert=cert, key=key, names=names)

    def write_bundle(self, path, base=SYSTEM_BUNDLE):
        """The system trust bundle with this CA appended: what gets mounted over the system one."""
        path = Path(path)
        existing = base.read_bytes() if base.exists() else b""
        if existing and not existing.endswith(b"\n"):
            existing += b"\n"
        path.write_bytes(existing + self.cert.read_bytes())
        return path


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names = argv[2:] or ["app.vorn.test", "foreign.vorn.test", "staff.vorn.test",
                         "updates.vorn.test"]
    ca = TestCA(argv[1])
    server = ca.issue(names, basename="server")
    print(f"CA certificate: {ca.cert}\nserver certificate: {server.cert}\nserver key: {server.key}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
