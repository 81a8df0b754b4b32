// Runs inside an iframe of the app page: calls one command through the bridge from this frame
// and tells the parent what came back (by postMessage, which works from an opaque origin too,
// where a POST to the report endpoint would need a preflight the test server does not answer).
//
// Parameters come from window.__probeParams (a srcdoc frame, which has no query of its own) or
// from the query: role, command, args (JSON text), claim (an origin the frame then also tries to
// pass off as its own, by setting Origin on a raw fetch to the bridge) and raw (JSON list of
// command paths, percent-encoded, each POSTed to the bridge as is).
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
        method: "POST", headers: { "Origin": claim }, body: JSON.stringify(args), cache: "no-store"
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
        const response = await fetch("shell-ipc://localhost/" + path,
                                     { method: "POST", body: "{}", cache: "no-store" });
        results.push({ path: path, status: response.status, body: await response.text() });
      } catch (e) {
        results.push({ path: path, status: null, body: String(e) });
      }
    }
    return results;
  }

  async function run() {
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
    const rawPaths = param("raw");
    if (rawPaths) seen.raw = await raw(typeof rawPaths === "string" ? JSON.parse(rawPaths) : rawPaths);
    post(seen);
  }

  run();
})();
