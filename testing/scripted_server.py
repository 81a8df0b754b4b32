"""An HTTPS server whose answers the test itself sets, for the HTTP client's tests.

The test (in any language) scripts a path with POST /_script and a JSON object:

    {"path": "/x",                 the path to answer (the query is ignored)
     "status": 200,
     "headers": [["Name", "value"], ...],
     "body": "text",               or "body_file": "/abs/path" (bytes from a file)
     "pieces": [{"text": "..", "repeat": 1, "delay": 0.0}, ...],
                                   a body produced piece by piece, each after its delay; sent
                                   without Content-Length unless "headers" gives one; a piece
                                   with "forever": true is sent again and again, each time
                                   after its delay, until the client hangs up
     "head_delay": 0.0,            seconds to wait before answering at all
     "hold": true}                 answer only once the test has posted /_release

then reads what the server received with GET /_log (a JSON list of {method, path, target,
headers: [[name, value]...], body}), how many requests it holds and the most it held at once
with GET /_held ({"held", "most_held", "bodies_begun"}; the last counts the bodies made of
pieces whose sending has begun, so their heads are out), and clears scripts, log, counts and
the release with POST /_reset. Paths that start with "/_" are never logged.
"""

import json
import threading
import time
from pathlib import Path

import servers


def make_scripted_server(name, address, port, certificate):
    server = servers.HttpsServer(name, address, port, certificate)
    lock = threading.Lock()
    scripts = {}
    log = []
    released = threading.Event()
    held = {"held": 0, "most_held": 0, "bodies_begun": 0}

    def script(request):
        entry = request.json()
        with lock:
            scripts[entry["path"]] = entry
        return servers.Response.json({"ok": True})

    def read_log(request):
        with lock:
            return servers.Response.json(list(log))

    def reset(request):
        with lock:
            scripts.clear()
            log.clear()
            held["most_held"] = held["held"]
            held["bodies_begun"] = 0
        released.clear()
        return servers.Response.json({"ok": True})

    def release(request):
        released.set()
        return servers.Response.json({"ok": True})

    def read_held(request):
        with lock:
            return servers.Response.json(dict(held))

    def hold_until_released():
        with lock:
            held["held"] += 1
            held["most_held"] = max(held["most_held"], held["held"])
        released.wait()
        with lock:
            held["held"] -= 1

    def body_begun():
        with lock:
            held["bodies_begun"] += 1

    def answer(request):
        with lock:
            log.append({"method": request.method, "path": request.path,
                        "target": request.target, "headers": request.raw_headers,
                        "body": request.body.decode("latin-1")})
            entry = scripts.get(request.path)
        if entry is None:
            return servers.Response(404, "not scripted\n")
        if entry.get("hold"):
            hold_until_released()
        time.sleep(entry.get("head_delay", 0))
        headers = dict(entry.get("headers", []))
        if "pieces" in entry:
            body = _pieces(entry["pieces"], body_begun)
        elif "body_file" in entry:
            path = Path(entry["body_file"])
            headers.setdefault("Content-Length", str(path.stat().st_size))
            body = _file_pieces(path)
        else:
            body = entry.get("body", "").encode("latin-1")
        response = servers.Response(entry.get("status", 200), body,
                                    headers.pop("Content-Type", "application/octet-stream"),
                                    headers)
        return response

    server.route("POST", "/_script", script)
    server.route("GET", "/_log", read_log)
    server.route("POST", "/_reset", reset)
    server.route("POST", "/_release", release)
    server.route("GET", "/_held", read_held)
    for method in ("GET", "POST"):
        server.route(method, "/", answer, prefix=True)
    return server


def _pieces(pieces, begun):
    # A generator runs only once the first piece is asked for, which the server does after it
    # has sent the head.
    begun()
    for piece in pieces:
        data = piece.get("text", "").encode("latin-1") * piece.get("repeat", 1)
        while True:
            time.sleep(piece.get("delay", 0))
            yield data
            if not piece.get("forever"):
                break


def _file_pieces(path, size=1 << 16):
    with open(path, "rb") as f:
        while chunk := f.read(size):
            yield chunk
