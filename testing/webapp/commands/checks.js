// Checks of the command bridge, added to the demo page's table (app.js). Loaded after app.js
// and before the page's load event, when app.js starts running the checks.

// How long a frame or a worker may take to start running its script before the parent gives up
// on it. They start within a second even on a loaded machine; this is far beyond that, since a
// frame the navigation policy keeps out is reported only after it, and one that should run
// fails only once it has passed. What they do once running is not bounded here.
const START_MS = 30000;

// Iframes inside this page that each call a command from their own document (commands/probe.js)
// and answer by postMessage. Parameter "frames": a list of
//   { role, src | srcdoc: true, sandbox (attribute value, left out for none), command, args,
//     claim (optional), raw (optional list of command paths the frame POSTs as they are),
//     size, worker (optional: see probe.js), blob: true (the frame's document is made here and
//     shown from a blob: address) }
// All frames load side by side. A frame's script says first that it runs; a frame that has not
// said so within "startMs" (the navigation policy may keep a frame from ever loading) is
// reported as unanswered, with what the parent can still see of it. A frame that runs is waited
// for until it answers, however long its calls take on a busy machine: the test's own wait for
// this report bounds that.
checks["frame-calls"] = async function (params) {
  let specs = params.frames;
  if (typeof specs === "string") specs = JSON.parse(specs);
  const startMs = Number(params.startMs || START_MS);
  const host = document.getElementById("frames");
  const pending = specs.map(function (spec) { return probeFrame(host, spec, startMs); });
  const results = {};
  for (const result of await Promise.all(pending)) results[result.role] = result;
  return { frames: results };
};

function probeFrame(host, spec, startMs) {
  const element = document.createElement("iframe");
  element.width = "600";
  element.height = "40";
  if (spec.sandbox !== undefined && spec.sandbox !== null) element.setAttribute("sandbox", spec.sandbox);
  const probe = {
    role: spec.role, command: spec.command, args: JSON.stringify(spec.args === undefined ? {} : spec.args)
  };
  if (spec.claim) probe.claim = spec.claim;
  if (spec.raw) probe.raw = JSON.stringify(spec.raw);
  if (spec.size) probe.size = String(spec.size);
  if (spec.carrier) probe.carrier = spec.carrier;
  if (spec.worker) probe.worker = "1";
  probe.startMs = String(startMs);
  let loads = 0;
  element.addEventListener("load", function () { loads += 1; });
  const answered = new Promise(function (resolve) {
    function onMessage(event) {
      if (event.source !== element.contentWindow || !event.data || event.data.probe !== spec.role) return;
      if (event.data.running) {
        clearTimeout(timer);
        return;
      }
      window.removeEventListener("message", onMessage);
      clearTimeout(timer);
      resolve({ answered: true, message: event.data, messageOrigin: event.origin });
    }
    window.addEventListener("message", onMessage);
    const timer = setTimeout(function () {
      window.removeEventListener("message", onMessage);
      resolve({ answered: false });
    }, startMs);
  });
  if (spec.blob) {
    // A document of this origin at a blob: address; relative addresses do not resolve there.
    const html = "<!doctype html><meta charset=utf-8><body class=frame>" +
      "<script>window.__probeParams = " + JSON.stringify(probe) + ";<\/script>" +
      "<script src=\"" + location.origin + "/commands/probe.js\"><\/script>";
    element.src = URL.createObjectURL(new Blob([html], { type: "text/html" }));
  } else if (spec.srcdoc) {
    element.srcdoc = "<!doctype html><meta charset=utf-8><body class=frame>" +
      "<script>window.__probeParams = " + JSON.stringify(probe) + ";<\/script>" +
      "<script src=\"/commands/probe.js?from=srcdoc\"><\/script>";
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
// POSTed with the arguments "{}". Reports the status and the body text of each answer.
checks["raw-calls"] = async function (params) {
  let paths = params.paths;
  if (typeof paths === "string") paths = JSON.parse(paths);
  return { results: await rawCalls(paths) };
};

async function rawCalls(paths) {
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

// Raw calls with a body of each kind a page can send, arguments in their header as `invoke`
// sends them: parameters "command", "args" (JSON text). Reports the status and body of each.
checks["body-kinds"] = async function (params) {
  const form = new FormData();
  form.append("file", new Blob([params.args]), "args.json");
  const bodies = {
    blob: new Blob([params.args]),
    form: form,
    params: new URLSearchParams("a=1"),
    bytes: new TextEncoder().encode(params.args),
    text: params.args,
  };
  const results = {};
  for (const kind of Object.keys(bodies)) {
    try {
      const response = await fetch("shell-ipc://localhost/" + encodeURIComponent(params.command), {
        method: "POST", body: bodies[kind], cache: "no-store",
        headers: { "Shell-Arguments": encodeURIComponent(params.args) }
      });
      results[kind] = { status: response.status, body: await response.text() };
    } catch (e) {
      results[kind] = { status: null, body: String(e) };
    }
  }
  return { results: results };
};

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

// A call from a dedicated worker of this page (commands/worker.js), started from its address
// on this origin (params.kind "url") or from a blob: address made here ("blob"). Parameters
// "command", "args" (JSON text) and "size" (pad the body to this many bytes).
checks["worker-call"] = async function (params) {
  const script = location.origin + "/commands/worker.js";
  const source = params.kind === "blob"
    ? URL.createObjectURL(new Blob(["importScripts(" + JSON.stringify(script) + ");"],
                                   { type: "text/javascript" }))
    : script;
  return callFromWorker(source, params.command, JSON.parse(params.args || "{}"),
                        Number(params.size || 0), Number(params.startMs || START_MS));
};

// The worker says first that its script runs; only that is bounded in time (see START_MS).
function callFromWorker(source, command, args, size, startMs) {
  return new Promise(function (resolve) {
    let worker;
    try {
      worker = new Worker(source);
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
      worker.terminate();
      resolve(Object.assign({ started: true, answered: true }, event.data));
    };
    worker.onerror = function (event) {
      clearTimeout(timer);
      resolve({ started: true, answered: false, error: String(event.message || event) });
    };
    worker.postMessage({ command: command, args: args, size: size });
  });
}

// A raw call whose arguments are padded to params.size bytes, or with params.carrier "body" a
// call as usual with a body of that many bytes: parameters "command", "args", "size", "carrier".
checks["sized-call"] = async function (params) {
  let text = params.args || "{}";
  const size = Number(params.size);
  let body;
  if (params.carrier === "body") body = " ".repeat(size);
  else text = text + " ".repeat(Math.max(0, size - text.length));
  const started = performance.now();
  try {
    const response = await fetch("shell-ipc://localhost/" + encodeURIComponent(params.command), {
      method: "POST", body: body, cache: "no-store",
      headers: { "Shell-Arguments": encodeURIComponent(text) }
    });
    const answer = await response.text();
    return { size: size, status: response.status, body: answer, ms: performance.now() - started };
  } catch (e) {
    return { size: size, status: null, body: String(e) };
  }
};

// Calls one command and, until it answers, another one every "intervalMs" (default 50): for a
// long operation whose progress the page learns by asking. Parameters "command", "args",
// "pollCommand", "pollArgs" (JSON texts or values), and "reportPolls": when set, each poll is
// also reported as it comes ("invoke-polling-poll"), so that a test can act on what the page
// has seen while the call still runs.
checks["invoke-polling"] = async function (params) {
  const parse = function (value) { return typeof value === "string" ? JSON.parse(value) : value; };
  const args = parse(params.args);
  const pollArgs = parse(params.pollArgs);
  const interval = Number(params.intervalMs || 50);
  const polls = [];
  let finished = false;
  const call = invoke(params.command, args).then(
    function (value) { finished = true; return { ok: true, value: value }; },
    function (error) { finished = true; return { ok: false, error: String(error) }; });
  while (!finished) {
    let poll;
    try {
      poll = { ok: true, value: await invoke(params.pollCommand, pollArgs) };
    } catch (error) {
      poll = { ok: false, error: String(error) };
    }
    polls.push(poll);
    if (params.reportPolls) {
      await VornObserve.report("invoke-polling-poll", { params: params, poll: poll });
    }
    await new Promise(function (resolve) { setTimeout(resolve, interval); });
  }
  return Object.assign({ command: params.command, args: args, polls: polls }, await call);
};
