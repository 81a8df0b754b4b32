// A dedicated worker that calls the bridge with a raw POST (workers have no window.__SHELL__):
// the parent sends { command, args, size (optional: pad the arguments to this many bytes) } and
// gets back the worker's origin, the status and the body of the answer. It says first that it
// runs: the parent bounds only that in time.
self.postMessage({ running: true });

self.onmessage = async function (event) {
  const request = event.data;
  let body = JSON.stringify(request.args === undefined ? {} : request.args);
  if (request.size) body = body + " ".repeat(Math.max(0, request.size - body.length));
  const seen = { origin: self.origin };
  try {
    const response = await fetch("shell-ipc://localhost/" + encodeURIComponent(request.command), {
      method: "POST", headers: { "Shell-Arguments": encodeURIComponent(body) }, cache: "no-store"
    });
    seen.status = response.status;
    seen.body = await response.text();
  } catch (e) {
    seen.status = null;
    seen.body = String(e);
  }
  self.postMessage(seen);
};
