// Checks of the command bridge, added to the demo page's table (app.js). Loaded after app.js
// and before the page's load event, when app.js starts running the checks.

// Iframes inside this page that each call a command from their own document (commands/probe.js)
// and answer by postMessage. Parameter "frames": a list of
//   { role, src | srcdoc: true, sandbox (attribute value, left out for none), command, args,
//     claim (optional), raw (optional list of command paths the frame POSTs as they are) }
// All frames load side by side; a frame that sends nothing within "waitMs" (the navigation
// policy may keep a frame from ever loading) is reported as unanswered, with what the parent can
// still see of it.
checks["frame-calls"] = async function (params) {
  let specs = params.frames;
  if (typeof specs === "string") specs = JSON.parse(specs);
  const waitMs = Number(params.waitMs || 20000);
  const host = document.getElementById("frames");
  const pending = specs.map(function (spec) { return probeFrame(host, spec, waitMs); });
  const results = {};
  for (const result of await Promise.all(pending)) results[result.role] = result;
  return { frames: results };
};

function probeFrame(host, spec, waitMs) {
  const element = document.createElement("iframe");
  element.width = "600";
  element.height = "40";
  if (spec.sandbox !== undefined && spec.sandbox !== null) element.setAttribute("sandbox", spec.sandbox);
  const probe = {
    role: spec.role, command: spec.command, args: JSON.stringify(spec.args === undefined ? {} : spec.args)
  };
  if (spec.claim) probe.claim = spec.claim;
  if (spec.raw) probe.raw = JSON.stringify(spec.raw);
  let loads = 0;
  element.addEventListener("load", function () { loads += 1; });
  const answered = new Promise(function (resolve) {
    function onMessage(event) {
      if (event.source !== element.contentWindow || !event.data || event.data.probe !== spec.role) return;
      window.removeEventListener("message", onMessage);
      resolve({ answered: true, message: event.data, messageOrigin: event.origin });
    }
    window.addEventListener("message", onMessage);
    setTimeout(function () {
      window.removeEventListener("message", onMessage);
      resolve({ answered: false });
    }, waitMs);
  });
  if (spec.srcdoc) {
    element.srcdoc = "<!doctype html><meta charset=utf-8><body class=frame>" +
      "<script>window.__probeParams = " + JSON.stringify(probe) + ";<\/script>" +
      "<script src=\"/commands/probe.js\"><\/script>";
  } else {
    element.src = spec.src + (spec.src.indexOf("?") < 0 ? "?" : "&") + new URLSearchParams(probe);
  }
  host.appendChild(element);
  return answered.then(function (result) {
    return Object.assign({ role: spec.role, sandbox: spec.sandbox === undefined ? null : spec.sandbox,
                           loads: loads, state: frameState(element) }, result);
  });
}

// A call whose arguments are raw bytes rather than JSON.
checks["invoke-bytes"] = async function (params) {
  const bytes = new Uint8Array(JSON.parse(params.bytes || "[1, 2, 3]"));
  try {
    return { command: params.command, ok: true, value: await invoke(params.command, bytes) };
  } catch (error) {
    return { command: params.command, ok: false, error: String(error) };
  }
};

// Raw requests to the bridge, as any script of the page can make them, bypassing `invoke`:
// parameter "paths", a list of command paths (percent-encoded as they go in the address), each
// POSTed with the body "{}". Reports the status and the body text of each answer.
checks["raw-calls"] = async function (params) {
  let paths = params.paths;
  if (typeof paths === "string") paths = JSON.parse(paths);
  return { results: await rawCalls(paths) };
};

async function rawCalls(paths) {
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

// `invoke` with what it cannot send: each case reports whether `invoke` returned a promise
// (rather than throwing at once) and how that promise settled.
checks["invoke-unsendable"] = async function () {
  const cyclic = {};
  cyclic.self = cyclic;
  const cases = {
    "nul-in-name": function () { return window.__SHELL__.invoke("device_vault\u0000", {}); },
    "lone-surrogate": function () { return window.__SHELL__.invoke("device_vault\uD800", {}); },
    "bigint": function () { return window.__SHELL__.invoke("media_permissions", { operation: 1n }); },
    "cyclic": function () { return window.__SHELL__.invoke("media_permissions", cyclic); }
  };
  const results = {};
  for (const name of Object.keys(cases)) {
    let returned;
    try {
      returned = cases[name]();
    } catch (e) {
      results[name] = { promise: false, threw: String(e) };
      continue;
    }
    const entry = { promise: returned instanceof Promise };
    try {
      entry.value = await returned;
      entry.ok = true;
    } catch (error) {
      entry.ok = false;
      entry.error = String(error);
      entry.errorType = error instanceof Error ? error.name : typeof error;
    }
    results[name] = entry;
  }
  return { results: results };
};
