"""HTTPS servers on loopback for the end-to-end tests and the demo.

`HttpsServer` is a threaded server with a route table; a route is a function that takes a
`Request` and returns a `Response`. Anything not routed is looked up under an optional static
directory. Each server logs every request, so a test can tell what the program asked for.

`make_web_app_server` builds the demo web app: the files under testing/webapp/, POST /report
(what the page observed, put on a shared `ReportQueue`) and GET /demo-config.json (which checks
the page should run by itself, and the origins of the other servers). Later servers (the staff
admin server, the update endpoint) are plain `HttpsServer`s with their own routes.
"""

import errno
import http.server
import json
import mimetypes
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

WEBAPP_DIR = Path(__file__).resolve().parent / "webapp"


class ReportQueue:
    """Reports posted by pages, in arrival order, shared by every server of a run."""

    def __init__(self):
        self._cond = threading.Condition()
        self._reports = []

    def put(self, report):
        with self._cond:
            self._reports.append(report)
            self._cond.notify_all()

    def all(self):
        with self._cond:
            return list(self._reports)

    def wait(self, check=None, timeout=60.0, where=None, after=0):
        """The first report (at index `after` or later) whose "check" is `check` and that
        satisfies `where`; raises TimeoutError, listing what did arrive, when none comes."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for report in self._reports[after:]:
                    if check is not None and report.get("check") != check:
                        continue
                    if where is not None and not where(report):
                        continue
                    return report
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [(r.get("check"), r.get("_server")) for r in self._reports]
                    raise TimeoutError(
                        f"no report {check!r} within {timeout:.0f} s; reports so far: {seen}")
                self._cond.wait(left)

    def wait_any(self, checks, timeout=60.0, where=None):
        """The first report whose check is one of `checks`."""
        return self.wait(None, timeout, where=lambda r: r.get("check") in checks
                         and (where is None or where(r)))


@dataclass
class Request:
    server: "HttpsServer"
    method: str
    target: str  # the request target as sent: path and query
    path: str
    query: dict  # name -> list of values
    headers: dict  # lower-case name -> value (the last one when repeated)
    body: bytes
    client: tuple
    raw_headers: list = field(default_factory=list)  # [name, value] pairs as received, in order

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Response:
    status: int = 200
    body: object = b""  # bytes, str, or an iterable of bytes (sent as it is produced)
    content_type: str = "text/plain; charset=utf-8"
    headers: dict = field(default_factory=dict)

    @staticmethod
    def json(value, status=200, headers=None):
        return Response(status, json.dumps(value).encode(), "application/json", headers or {})


@dataclass(frozen=True)
class LoggedRequest:
    method: str
    target: str
    host: str
    origin: str
    time: float


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VornTestServer"
    sys_version = ""

    def log_message(self, fmt, *args):  # the request log replaces stderr chatter
        pass

    def _serve(self):
        owner = self.server.owner
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = Request(
            server=owner, method=self.command, target=self.path,
            path=urllib.parse.unquote(parsed.path), query=urllib.parse.parse_qs(parsed.query),
            headers={k.lower(): v for k, v in self.headers.items()}, body=body,
            client=self.client_address,
            raw_headers=[[k, v] for k, v in self.headers.items()])
        owner._log(LoggedRequest(self.command, self.path, self.headers.get("host", ""),
                                 self.headers.get("origin", ""), time.time()))
        try:
            response = owner._dispatch(request)
        except Exception as error:  # a broken handler must show up in the test, not hang it
            owner.errors.append(repr(error))
            response = Response(500, f"handler error: {error!r}\n")
        self._send(response)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _serve

    def _send(self, response):
        body = response.body
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        # Every run starts from nothing; a cached page would hide what the server now serves.
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers.items():
            self.send_header(name, value)
        if isinstance(body, (bytes, bytearray)):
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            return
        # A produced body has no known length: the end of the connection ends it.
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            for chunk in body:
                self.wfile.write(chunk)
                self.wfile.flush()


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Room for many clients connecting at once (the default of 5 drops their first attempts,
    # and they try again only seconds later).
    request_queue_size = 1024

    def __init__(self, owner, address, context):
        self.owner = owner
        self.context = context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so that a client that
        # stalls or refuses the certificate cannot hold up the accept loop.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.owner.tls_failures.append(repr(error))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # Clients that hang up mid-response are normal here (the program is killed at the end).
        pass


class HttpsServer:
    """One HTTPS server on `address`:`port` with a route table and an optional static root."""

    def __init__(self, name, address, port, certificate, static_root=None):
        self.name = name
        self.address = address
        self.port = port
        self.static_root = Path(static_root) if static_root else None
        self.errors = []
        self.tls_failures = []
        self._routes = []  # (method, path, prefix, handler), first match wins
        self._log_lock = threading.Lock()
        self._requests = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate.cert, certificate.key)
        self._httpd = _TlsServer(self, (address, port), context)
        self._thread = None

    @property
    def host_port(self):
        return f"{self.address}:{self.port}"

    def route(self, method, path, handler, prefix=False):
        """Serve `method` `path` (or every path under `path` when `prefix`) with `handler`."""
        self._routes.append((method.upper(), path, prefix, handler))
        return self

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.1},
                                        name=f"https-{self.name}", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._thread is not None:
            self._httpd.shutdown()
            self._thread.join(timeout=10)
            self._thread = None
        self._httpd.server_close()

    def requests(self):
        with self._log_lock:
            return list(self._requests)

    def paths_requested(self, method="GET"):
        return [urllib.parse.urlsplit(r.target).path for r in self.requests() if r.method == method]

    def _log(self, entry):
        with self._log_lock:
            self._requests.append(entry)

    def _dispatch(self, request):
        for method, path, prefix, handler in self._routes:
            if method != request.method and not (method == "GET" and request.method == "HEAD"):
                continue
            if request.path == path or (prefix and request.path.startswith(path)):
                return handler(request)
        if request.method in ("GET", "HEAD") and self.static_root is not None:
            return self._static(request.path)
        return Response(404, "not found\n")

    def _static(self, path):
        relative = path.lstrip("/")
        if relative == "" or relative.endswith("/"):
            relative += "index.html"
        root = self.static_root.resolve()
        target = (root / relative).resolve()
        if root not in target.parents or not target.is_file():
            return Response(404, "not found\n")
        content_type = mimetypes.guess_type(target.name)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type in ("application/javascript",
                                                                 "application/json"):
            content_type += "; charset=utf-8"
        return Response(200, target.read_bytes(), content_type)


def make_web_app_server(name, address, port, certificate, reports, origins,
                        webapp_dir=WEBAPP_DIR):
    """The demo web app: static pages, POST /report and GET /demo-config.json.

    `origins` maps a role ("app", "foreign", ...) to its origin text, so the page can address
    the other servers without knowing the port layout. Set `server.autorun` to the list of
    checks the page at "/" should run by itself (the program always opens "/").
    """
    server = HttpsServer(name, address, port, certificate, static_root=webapp_dir)
    server.autorun = []

    def report(request):
        try:
            body = request.json()
        except (ValueError, UnicodeDecodeError):
            return Response(400, "report must be JSON\n")
        if not isinstance(body, dict):
            return Response(400, "report must be a JSON object\n")
        body["_server"] = name
        body["_origin_header"] = request.headers.get("origin", "")
        body["_received"] = time.time()
        reports.put(body)
        return Response.json({"ok": True})

    def config(request):
        return Response.json({"autorun": list(server.autorun), "origins": dict(origins)})

    server.route("POST", "/report", report)
    server.route("GET", "/demo-config.json", config)
    return server


STAFF_ACTION_PATH = "/staff/v1/vorn-login/desktop/"


def make_staff_server(name, address, port, certificate):
    """The demo staff admin server: POST /staff/v1/vorn-login/desktop/ followed by "challenge",
    "approve" or "cancel", with the program's JSON body ({"flow_id", "nonce"}, and "proof" for
    "approve"). It keeps what it received in `server.staff_requests` (the action, the body's
    bytes, the origin and content-type headers and the names of all headers, in lower case) and
    answers as a staff admin server would: a challenge to sign, the approved account, or the
    cancellation. It checks no signature: the demo has no staff accounts."""
    server = HttpsServer(name, address, port, certificate)
    server.staff_requests = []

    def action(request):
        word = request.path[len(STAFF_ACTION_PATH):]
        server.staff_requests.append({
            "action": word, "body": request.body,
            "origin": request.headers.get("origin"),
            "content_type": request.headers.get("content-type"),
            "header_names": sorted(request.headers)})
        try:
            body = request.json()
            flow_id = body["flow_id"]
        except (ValueError, UnicodeDecodeError, KeyError, TypeError):
            return Response.json({"error": "not a sign-in request"}, status=400)
        if word == "challenge":
            return Response.json({"flow_id": flow_id, "state": "challenged",
                                  "challenge": "sign-in-" + flow_id[:12]})
        if word == "approve":
            proof = body.get("proof") or {}
            return Response.json({"flow_id": flow_id, "state": "approved",
                                  "account_xid": proof.get("account_xid")})
        return Response.json({"flow_id": flow_id, "state": "canceled"})

    for word in ("challenge", "approve", "cancel"):
        server.route("POST", STAFF_ACTION_PATH + word, action)
    return server


def bind_free_loopback_block(ports_by_role, start=0):
    """Finds a block 127.B.C.0/24 whose addresses .2, .3, ... are free on the given ports.

    `ports_by_role` is an ordered list of (role, port). Returns {role: address}. Each e2e run
    maps the .test names to its own block, so runs side by side do not collide.
    """
    for block in range(start, 64 * 250):
        b, c = divmod(block, 250)
        addresses = {role: f"127.{b}.{c}.{i + 2}" for i, (role, _) in enumerate(ports_by_role)}
        if all(_port_free(addresses[role], port) for role, port in ports_by_role):
            return addresses
    raise RuntimeError("no free loopback block")


def claim_loopback_block(ports_by_role, make_server):
    """Makes one bound server per role on a free loopback block: returns (addresses, servers).

    `make_server(role, address, port)` binds (and does not start) a server. Finding a free
    block and binding it are two steps, so a run beside this one can take the block in
    between: then the servers made so far are closed and the next block is tried.
    """
    block = 0
    while True:
        addresses = bind_free_loopback_block(ports_by_role, start=block)
        made = {}
        try:
            for role, port in ports_by_role:
                made[role] = make_server(role, addresses[role], port)
            return addresses, made
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
            for server in made.values():
                server.stop()
            _, b, c, _ = (int(x) for x in addresses[ports_by_role[0][0]].split("."))
            block = b * 250 + c + 1


def _port_free(address, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
        except OSError:
            return False
    return True
