"""A plain-HTTP proxy on loopback that only opens CONNECT tunnels, for the HTTP client's tests.

    proxy = ConnectProxy("127.0.0.1", log_path).start()   # proxy.url: http://127.0.0.1:PORT

Each CONNECT's target ("host:port") is appended as one line to `log_path` before the proxy
answers, so a test can tell which requests went through it. A target that resolves and accepts
a connection gets "200 Connection established" (with a Proxy-Agent header, which the client must
not take for the server's) and the bytes are relayed both ways until either side closes; any
other target gets "502 Bad Gateway". Requests other than CONNECT get "405 Method Not Allowed".
"""

import socket
import threading
from pathlib import Path


class ConnectProxy:
    def __init__(self, address, log_path):
        self.log_path = Path(log_path)
        self.log_path.write_text("")
        self._log_lock = threading.Lock()
        self._listener = socket.create_server((address, 0), backlog=1024)
        self.address, self.port = self._listener.getsockname()[:2]
        self.url = f"http://{self.address}:{self.port}"
        self._thread = None
        self._stopping = False

    def start(self):
        self._thread = threading.Thread(target=self._accept_loop, name="connect-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        try:
            # Wakes the accept loop.
            socket.create_connection((self.address, self.port), timeout=1).close()
        except OSError:
            pass
        if self._thread is not None:
            self._thread.join(timeout=10)
        self._listener.close()

    def _accept_loop(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            if self._stopping:
                client.close()
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _log(self, line):
        with self._log_lock, open(self.log_path, "a") as log:
            log.write(line + "\n")

    def _serve(self, client):
        client.settimeout(30)
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = client.recv(4096)
                if not piece:
                    client.close()
                    return
                head += piece
            request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = request_line.split(" ")
            if len(parts) != 3 or parts[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                client.close()
                return
            target = parts[1]
            self._log(target)
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except (OSError, ValueError):
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nProxy-Agent: vorn-test-proxy\r\n"
                               b"Content-Length: 0\r\n\r\n")
                client.close()
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n"
                           b"Proxy-Agent: vorn-test-proxy\r\n\r\n")
        except OSError:
            client.close()
            return
        client.settimeout(None)
        upstream.settimeout(None)
        threading.Thread(target=_relay, args=(upstream, client), daemon=True).start()
        _relay(client, upstream)


def _relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    source.close()
