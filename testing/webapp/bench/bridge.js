// Times page calls from page script, for bench/bridge_roundtrip.py. The same page runs in the
// program and in a bare WebKitGTK view (bench/bare_webview.c); /bench/config.json says which.
//
//   media     the call under test: in the program invoke("media_permissions", {operation:
//             "status"}) through the command bridge; in the bare view the same request (a POST
//             with the same JSON text percent-encoded in the same header, read back and parsed
//             the same way) to the view's own custom scheme, which answers with the same status
//             and body;
//   refused   (program only) invoke("bench_unknown"): refused at once by the access check, the
//             bridge's own round trip without the dispatcher and the runtime.
//
// Sequential calls are timed one by one with performance.now(); then `parallelCalls` calls run
// with `inFlight` of them outstanding at any time, timed as a whole (calls per second). The
// figures go to POST /report.
(async function () {
  const status = document.getElementById("bench-status");
  const config = await (await fetch("/bench/config.json", { cache: "no-store" })).json();
  const REJECTION = "Use your operating system's microphone and camera settings";

  // What the shell's invoke does on the wire, against the bare view's scheme.
  function bareInvoke(command, args) {
    return fetch("bare-ipc://localhost/" + encodeURIComponent(String(command)), {
      method: "POST", headers: { "Shell-Arguments": encodeURIComponent(JSON.stringify(args)) },
      mode: "cors", credentials: "omit", cache: "no-store"
    }).then(function (response) {
      return response.text().then(function (text) {
        const value = JSON.parse(text);
        if (response.status === 200) return value;
        throw value;
      });
    });
  }
  const invoke = config.contender === "bare" ? bareInvoke : window.__SHELL__.invoke;

  async function expectRejection(promise, text) {
    try {
      await promise;
    } catch (error) {
      if (String(error) === text) return;
      throw new Error("unexpected rejection: " + String(error));
    }
    throw new Error("the call was not rejected");
  }

  const kinds = {
    media: function () {
      return expectRejection(invoke("media_permissions", { operation: "status" }), REJECTION);
    }
  };
  if (config.contender !== "bare") {
    kinds.refused = function () {
      return expectRejection(invoke("bench_unknown", {}), "Command bench_unknown not allowed by ACL");
    };
  }

  function clockStep() {
    let smallest = Infinity;
    for (let i = 0; i < 200; i++) {
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      smallest = Math.min(smallest, b - a);
    }
    return smallest;
  }

  async function sequential(call, count) {
    const times = new Array(count);
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await call();
      times[i] = performance.now() - start;
    }
    return times;
  }

  // Keeps `inFlight` calls outstanding until `total` have been answered.
  async function parallel(call, total, inFlight) {
    let started = 0;
    async function lane() {
      while (started < total) {
        started++;
        await call();
      }
    }
    const begin = performance.now();
    const lanes = [];
    for (let i = 0; i < Math.min(inFlight, total); i++) lanes.push(lane());
    await Promise.all(lanes);
    return performance.now() - begin;
  }

  const result = { check: "bench-bridge", contender: config.contender, latencies: {},
                   clockStepMs: clockStep(), userAgent: navigator.userAgent,
                   crossOriginIsolated: self.crossOriginIsolated === true };
  try {
    status.textContent = "warming up";
    for (const name of Object.keys(kinds)) await sequential(kinds[name], config.warmup);
    for (const name of Object.keys(kinds)) {
      status.textContent = "sequential " + name;
      result.latencies[name] = await sequential(kinds[name], config.calls);
    }
    status.textContent = "parallel";
    result.parallel = { calls: config.parallelCalls, inFlight: config.inFlight,
                        ms: await parallel(kinds.media, config.parallelCalls, config.inFlight) };
    status.textContent = "done";
  } catch (error) {
    result.error = String(error && error.stack ? error.stack : error);
    status.textContent = "failed: " + String(error);
  }
  await fetch("/report", {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(result)
  });
})();
