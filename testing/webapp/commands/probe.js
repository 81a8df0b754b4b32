// Runs inside an iframe of the app page: calls one command through the bridge from this frame
// and tells the parent what came back (by postMessage, which works from an opaque origin too,
// where a POST to the report endpoint would need a preflight the test server does not answer).
//
// Parameters come from window.__probeParams (a srcdoc frame, which has no query of its own) or
// from the query: role, command, args (JSON text), claim (an origin the frame then also tries to
// pass off as its own, by setting Origin on a raw fetch to the bridge), raw (JSON list of
// command paths, percent-encoded, each POSTed to the bridge as is), size (also make the call
// with its arguments padded to this many bytes, or with carrier "body" the call as usual with a
// body of this many bytes) and worker (also make the call from a dedicated
// worker that this frame starts from a blob: address it makes). The parent gives up on a frame
// whose script has not said it runs within startMs, and then waits for the answer as long as it
// takes; the worker is given the same.
(function () {
  const query = new URLSearchParams(location.search);
  const given = window.__probeParams || {};
  const param = function (name) { return name in given ? given[name] : query.get(name); };
  const role = param("role") || "unnamed";

  function post(data) {
    parent.postMessage(Object.assign({ probe: role }, data), "*");
  }

  async function forged(command, args, claim) {
    // Origin is a forbidden header name: the engine must drop it and send the frame's own.
    try {
      const response = await fetch("shell-ipc://localhost/" + encodeURIComponent(command), {
        method: "POST", cache: "no-store",
        headers: { "Origin": claim, "Shell-Arguments": encodeURIComponent(JSON.stringify(args)) }
      });
      return { status: response.status, body: await response.text() };
    } catch (e) {
      return { status: null, body: String(e) };
    }
  }

  async function raw(paths) {
    const results = [];
    for (const path of paths) {
      try {
        const response = await fetch("shell-ipc://localhost/" + path, {
          method: "POST", headers: { "Shell-Arguments": "%7B%7D" }, cache: "no-store"
        });
        results.push({ path: path, status: response.status, body: await response.text() });
      } catch (e) {
        results.push({ path: path, status: null, body: String(e) });
      }
    }
    return results;
  }

  async function sized(command, args, size, carrier) {
    let text = JSON.stringify(args);
    let body;
    if (carrier === "body") body = " ".repeat(size);
    else text = text + " ".repeat(Math.max(0, size - text.length));
    const started = performance.now();
    try {
      const response = await fetch("shell-ipc://localhost/" + encodeURIComponent(command), {
        method: "POST", body: body, cache: "no-store",
        headers: { "Shell-Arguments": encodeURIComponent(text) }
      });
      const answer = await response.text();
      return { status: response.status, body: answer, ms: performance.now() - started };
    } catch (e) {
      return { status: null, body: String(e) };
    }
  }

  function fromWorker(command, args, startMs) {
    return new Promise(function (resolve) {
      const script = new URL("/commands/worker.js", location.href).href;
      let worker;
      try {
        worker = new Worker(URL.createObjectURL(new Blob(
          ["importScripts(" + JSON.stringify(script) + ");"], { type: "text/javascript" })));
      } catch (e) {
        resolve({ started: false, error: String(e) });
        return;
      }
      const timer = setTimeout(function () {
        resolve({ started: true, running: false, answered: false });
      }, startMs);
      worker.onmessage = function (event) {
        clearTimeout(timer);
        if (event.data && event.data.running) return;
        resolve(Object.assign({ started: true, answered: true }, event.data));
      };
      worker.onerror = function (event) {
        clearTimeout(timer);
        resolve({ started: true, answered: false, error: String(event.message || event) });
      };
      worker.postMessage({ command: command, args: args });
    });
  }

  async function run() {
    post({ running: true });
    const seen = {
      origin: self.origin, href: location.href, isTop: window.top === window,
      shellPresent: !!(window.__SHELL__ && typeof window.__SHELL__.invoke === "function")
    };
    const command = param("command");
    const args = JSON.parse(param("args") || "{}");
    if (seen.shellPresent) {
      try {
        seen.value = await window.__SHELL__.invoke(command, args);
        seen.ok = true;
      } catch (error) {
        seen.ok = false;
        seen.error = String(error);
      }
    }
    // The raw request does not depend on the shell's page script being there.
    const claim = param("claim");
    if (claim) seen.forged = await forged(command, args, claim);
    const size = Number(param("size") || 0);
    if (size) seen.sized = await sized(command, args, size, param("carrier"));
    if (param("worker")) {
      seen.worker = await fromWorker(command, args, Number(param("startMs") || 30000));
    }
    const rawPaths = param("raw");
    if (rawPaths) seen.raw = await raw(typeof rawPaths === "string" ? JSON.parse(rawPaths) : rawPaths);
    post(seen);
  }

  run();
})();
