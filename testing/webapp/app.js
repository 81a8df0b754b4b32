// The demo web app's start page: shows what the desktop program gives it, calls its commands
// through the shell's bridge, and runs the checks that end-to-end tests ask for.
//
// Checks come from the query (?check=NAME, repeatable; other query members are their
// parameters) or, when the query names none, from the server's /demo-config.json ("autorun"),
// because the program always opens the bare start address. Each check posts one report.
//
// This file is deliberately not in strict mode: some checks need sloppy-mode code.

const NAME = VornObserve.NAME;
let demoConfig = { autorun: [], origins: {} };

// ---------------------------------------------------------------- the bridge

function bridge() {
  const shell = window.__SHELL__;
  return shell && typeof shell.invoke === "function" ? shell : null;
}

// Resolves with the command's JSON reply, rejects with its error text.
function invoke(command, args) {
  const shell = bridge();
  if (!shell) return Promise.reject("bridge unavailable");
  return shell.invoke(command, args === undefined ? {} : args);
}

// ---------------------------------------------------------------- what the page shows

function showDesktopObject() {
  document.getElementById("origin").textContent = location.origin;
  const status = document.getElementById("desktop-status");
  const table = document.getElementById("desktop-members");
  const seen = VornObserve.observe();
  if (!seen.present) {
    status.textContent = "not in Vorn desktop";
    status.className = "status absent";
  } else {
    status.textContent = "window." + NAME + (seen.frozen ? " (frozen)" : " (NOT frozen)");
    status.className = "status present";
    const body = table.querySelector("tbody");
    for (const m of seen.members || []) {
      const row = document.createElement("tr");
      for (const text of [m.name, JSON.stringify(m.value), m.type]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.appendChild(cell);
      }
      body.appendChild(row);
    }
    table.hidden = false;
  }
  const bridgeStatus = document.getElementById("bridge-status");
  bridgeStatus.textContent = bridge() ? "command bridge: available" : "command bridge: bridge unavailable";
  bridgeStatus.className = "status " + (bridge() ? "present" : "absent");
}

function showResult(section, promise) {
  const out = section.querySelector(".result");
  out.className = "result pending";
  out.textContent = "…";
  promise.then(
    function (value) { out.className = "result ok"; out.textContent = "reply: " + JSON.stringify(value, null, 2); },
    function (error) { out.className = "result error"; out.textContent = "error: " + String(error); });
}

function wireCommands() {
  for (const form of document.querySelectorAll("form[data-command]")) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      const section = form.closest("section");
      let command = form.dataset.command;
      let args = {};
      try {
        if (command === "") {
          command = form.elements.command.value.trim();
          const text = form.elements.args.value.trim();
          args = text === "" ? {} : JSON.parse(text);
        } else {
          args = formArguments(form);
        }
      } catch (e) {
        showResult(section, Promise.reject("arguments are not JSON: " + e.message));
        return;
      }
      const call = invoke(command, args);
      showResult(section, call);
      if (command === "staff_login") {
        call.then(function (value) { advanceStaffForm(form, args.operation, value); }, function () {});
      }
    });
  }
  for (const group of document.querySelectorAll(".buttons[data-command]")) {
    for (const button of group.querySelectorAll("button")) {
      button.addEventListener("click", function () {
        const args = {};
        args[group.dataset.argument] = button.textContent.trim();
        showResult(group.closest("section"), invoke(group.dataset.command, args));
      });
    }
  }
  const media = document.getElementById("cmd-media_permissions");
  document.getElementById("gum-audio").addEventListener("click", function () {
    showResult(media, getUserMedia({ audio: true }));
  });
  document.getElementById("gum-video").addEventListener("click", function () {
    showResult(media, getUserMedia({ video: true }));
  });
}

// Text fields become string members; empty ones are left out; "a.b" fields nest under "a".
function formArguments(form) {
  const args = {};
  for (const element of form.elements) {
    if (!element.name || element.value === "") continue;
    const path = element.name.split(".");
    let target = args;
    for (const part of path.slice(0, -1)) target = target[part] = target[part] || {};
    target[path[path.length - 1]] = element.value;
  }
  return args;
}

function getUserMedia(constraints) {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    return Promise.reject("getUserMedia is not available");
  }
  return navigator.mediaDevices.getUserMedia(constraints).then(function (stream) {
    const kinds = stream.getTracks().map(function (t) { t.stop(); return t.kind; });
    return { granted: kinds };
  }, function (e) { throw e.name + ": " + e.message; });
}

function wireLinks() {
  const foreign = (demoConfig.origins.foreign || "https://foreign.vorn.test") + "/";
  document.getElementById("link-foreign").href = foreign;
  document.getElementById("link-foreign-blank").href = foreign;
  document.getElementById("open-foreign").addEventListener("click", function () {
    window.open(foreign);
  });
}

// ---------------------------------------------------------------- checks

const checks = {};

// The object itself, then every way a page script might try to change it.
checks["bridge-object"] = async function () {
  const before = VornObserve.observe();
  const original = window[NAME];
  const attempts = tamperWith(original).map(function (entry) {
    return attempt(entry[0], entry[1]);
  });
  let bareName;
  try { bareName = (0, eval)(NAME) === original ? "same object" : "other value"; }
  catch (e) { bareName = "threw " + e.name; }
  return {
    early: window.__vornEarly, before: before, attempts: attempts,
    after: VornObserve.observe(), sameObjectAfter: window[NAME] === original, bareNameAfter: bareName
  };
};

function attempt(name, fn) {
  try {
    const result = fn();
    return { name: name, threw: null, result: VornObserve.plain(result) };
  } catch (e) {
    return { name: name, threw: e && e.name ? e.name : String(e), message: String(e && e.message) };
  }
}

// Each entry is [description, function]. Functions whose body starts with "use strict" run in
// strict mode, where a refused change must throw; the others run in sloppy mode, where it must
// be ignored quietly.
function tamperWith(original) {
  const forged = { engine: "forged", staffLogin: false, platform: "linux", updater: false, version: "9.9.9" };
  return [
    ["assign window property (sloppy)", function () { window.__VORN_DESKTOP__ = forged; }],
    ["assign window property (strict)", function () { "use strict"; window.__VORN_DESKTOP__ = forged; }],
    ["assign via globalThis (strict)", function () { "use strict"; globalThis[NAME] = forged; }],
    ["Reflect.set on window", function () { return Reflect.set(window, NAME, forged); }],
    ["delete window property (sloppy)", function () { return delete window.__VORN_DESKTOP__; }],
    ["delete window property (strict)", function () { "use strict"; return delete window.__VORN_DESKTOP__; }],
    ["Reflect.deleteProperty on window", function () { return Reflect.deleteProperty(window, NAME); }],
    ["redefine with a value", function () { Object.defineProperty(window, NAME, { value: forged }); }],
    ["redefine with a getter", function () { Object.defineProperty(window, NAME, { get: function () { return forged; } }); }],
    ["redefine as writable", function () { Object.defineProperty(window, NAME, { writable: true }); }],
    ["Reflect.defineProperty on window", function () { return Reflect.defineProperty(window, NAME, { value: forged }); }],
    ["global var declaration", function () { (0, eval)("var __VORN_DESKTOP__ = { forged: true };"); }],
    ["global function declaration", function () { (0, eval)("function __VORN_DESKTOP__() {}"); }],
    ["assign member platform (sloppy)", function () { original.platform = "linux"; }],
    ["assign member platform (strict)", function () { "use strict"; original.platform = "linux"; }],
    ["assign member version (strict)", function () { "use strict"; original.version = "9.9.9"; }],
    ["assign member staffLogin (strict)", function () { "use strict"; original.staffLogin = false; }],
    ["add member (strict)", function () { "use strict"; original.forged = true; }],
    ["add member (sloppy)", function () { original.forged = true; }],
    ["delete member engine (strict)", function () { "use strict"; delete original.engine; }],
    ["delete member updater (sloppy)", function () { return delete original.updater; }],
    ["redefine member updater", function () { Object.defineProperty(original, "updater", { value: false }); }],
    ["Reflect.defineProperty member", function () { return Reflect.defineProperty(original, "version", { value: "9.9.9" }); }],
    ["Object.setPrototypeOf", function () { Object.setPrototypeOf(original, forged); }],
    ["Object.assign onto it", function () { Object.assign(original, forged); }]
  ];
}

// Iframes of this origin and of the foreign one; each frame reports for itself ("frame"),
// and this check reports what the parent could see of them.
checks["frames"] = async function () {
  const host = document.getElementById("frames");
  const foreignOrigin = demoConfig.origins.foreign || "https://foreign.vorn.test";
  const frames = {
    "same-origin": addFrame(host, "/frame.html?role=same-origin"),
    "foreign": addFrame(host, foreignOrigin + "/frame.html?role=foreign")
  };
  const states = {};
  for (const role of Object.keys(frames)) {
    await frames[role].loaded;
    states[role] = frameState(frames[role].element);
  }
  return { foreignOrigin: foreignOrigin, frames: states };
};

function addFrame(host, src) {
  const element = document.createElement("iframe");
  element.width = "600";
  element.height = "60";
  const loaded = new Promise(function (resolve) {
    element.addEventListener("load", function () { resolve("load"); }, { once: true });
    setTimeout(function () { resolve("timeout"); }, 20000);
  });
  element.src = src;
  host.appendChild(element);
  return { element: element, loaded: loaded };
}

// A frame still holding this origin's blank document was never navigated (or was stopped);
// a foreign document makes its location unreadable from here.
function frameState(element) {
  try {
    return { readable: true, href: element.contentWindow.location.href };
  } catch (e) {
    return { readable: false, error: e.name };
  }
}

// Calls one command through the bridge: parameters "command" and "args" (JSON text).
checks["invoke"] = async function (params) {
  let args = params.args;
  if (typeof args === "string") args = JSON.parse(args);
  try {
    return { command: params.command, args: args, ok: true, value: await invoke(params.command, args) };
  } catch (error) {
    return { command: params.command, args: args, ok: false, error: String(error) };
  }
};

// What a signed-in web app keeps between runs: a cookie that lives for an hour and a
// local-storage item. Reports what the page found of both, then sets both to "value".
checks["web-data"] = async function (params) {
  const found = { cookie: document.cookie, storage: localStorage.getItem("vorn-web-data") };
  document.cookie = "vorn_session=" + params.value + "; max-age=3600; secure; path=/";
  localStorage.setItem("vorn-web-data", params.value);
  return {
    found: found,
    set: { cookie: document.cookie, storage: localStorage.getItem("vorn-web-data") }
  };
};

// A top-level navigation to another address (the program offers it to the browser).
checks["navigate"] = async function (params) {
  location.href = params.href;
  return { href: params.href };
};

function plannedChecks() {
  const query = new URLSearchParams(location.search);
  const names = query.getAll("check");
  if (names.length > 0) {
    const params = {};
    for (const [k, v] of query) if (k !== "check") params[k] = v;
    return names.map(function (name) { return Object.assign({ check: name }, params); });
  }
  return (demoConfig.autorun || []).map(function (entry) {
    return typeof entry === "string" ? { check: entry } : entry;
  });
}

async function runChecks() {
  const planned = plannedChecks();
  if (planned.length === 0) return;
  document.getElementById("checks").hidden = false;
  const list = document.getElementById("check-list");
  for (const entry of planned) {
    const item = document.createElement("li");
    item.textContent = entry.check + ": running";
    list.appendChild(item);
    const run = checks[entry.check];
    let data;
    try {
      data = run ? await run(entry) : { error: "unknown check" };
    } catch (e) {
      data = { error: "check threw " + (e && e.name) + ": " + (e && e.message) };
    }
    await VornObserve.report(entry.check, Object.assign({ params: entry }, data));
    item.textContent = entry.check + ": reported";
  }
}

// ---------------------------------------------------------------- start

async function start() {
  try {
    const response = await fetch("/demo-config.json", { cache: "no-store" });
    if (response.ok) demoConfig = await response.json();
  } catch (e) {
    // Served by something other than the test server: run no checks, show the page anyway.
  }
  showDesktopObject();
  wireCommands();
  wireLinks();
  await VornObserve.report("page-loaded", {
    early: window.__vornEarly,
    present: VornObserve.observe().present,
    bridge: bridge() ? "available" : "unavailable",
    innerWidth: window.innerWidth, innerHeight: window.innerHeight,
    devicePixelRatio: window.devicePixelRatio, userAgent: navigator.userAgent
  });
  await runChecks();
}

if (document.readyState === "complete") start();
else window.addEventListener("load", start, { once: true });
