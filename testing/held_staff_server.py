"""A staff admin server that takes every connection and holds the challenges it is sent.

For the tests of a flood of sign-ins: it completes each TLS handshake and reads the request; a
"cancel" is answered at once, as the demo staff server answers it, and any other request is held
without an answer until the client hangs up. One event loop serves every connection, so
thousands of held requests cost it no thread each.

`counts()` tells what it received by action word, how many requests it holds now and the most it
held at once (since the start, or since `count_most_held_anew()`).
"""

import asyncio
import json
import ssl
import threading

from servers import STAFF_ACTION_PATH


class HeldStaffServer:

    def __init__(self, name, address, port, certificate):
        self.name = name
        self.address = address
        self.port = port
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(certificate.cert, certificate.key)
        self._lock = threading.Lock()
        self._received = {}
        self._held = 0
        self._most_held = 0
        self._loop = None
        self._server = None
        self._thread = None

    def start(self):
        started = threading.Event()
        failure = []

        def run():
            self._loop = asyncio.new_event_loop()
            try:
                self._server = self._loop.run_until_complete(asyncio.start_server(
                    self._serve, self.address, self.port, ssl=self._context, backlog=4096,
                    ssl_handshake_timeout=60, reuse_address=True))
            except OSError as error:
                failure.append(error)
                started.set()
                return
            started.set()
            self._loop.run_forever()
            self._loop.close()

        self._thread = threading.Thread(target=run, name=f"held-{self.name}", daemon=True)
        self._thread.start()
        started.wait(30)
        if failure:
            raise failure[0]
        return self

    def stop(self):
        if self._thread is None:
            return
        loop = self._loop

        async def close():
            self._server.close()
            for task in asyncio.all_tasks():
                if task is not asyncio.current_task():
                    task.cancel()

        if self._server is not None:
            asyncio.run_coroutine_threadsafe(close(), loop).result(30)
        loop.call_soon_threadsafe(loop.stop)
        self._thread.join(30)
        self._thread = None

    def counts(self):
        with self._lock:
            return {"received": dict(self._received), "held": self._held,
                    "most_held": self._most_held}

    def count_most_held_anew(self):
        """From now on, `most_held` counts from the requests held now."""
        with self._lock:
            self._most_held = self._held

    async def _serve(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            request_line, *fields = head.decode("latin-1").split("\r\n")
            path = request_line.split(" ")[1]
            length = 0
            for field in fields:
                name, _, value = field.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            body = await reader.readexactly(length)
            action = path[len(STAFF_ACTION_PATH):] if path.startswith(STAFF_ACTION_PATH) else path
            with self._lock:
                self._received[action] = self._received.get(action, 0) + 1
            if action == "cancel":
                answer = json.dumps({"flow_id": json.loads(body)["flow_id"],
                                     "state": "canceled"}).encode()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(answer)
                             + answer)
                await writer.drain()
                return
            with self._lock:
                self._held += 1
                self._most_held = max(self._most_held, self._held)
            try:
                while await reader.read(4096):
                    pass
            finally:
                with self._lock:
                    self._held -= 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
                IndexError, ssl.SSLError):
            pass  # a client that hangs up or sends nonsense just ends its connection
        finally:
            writer.close()
