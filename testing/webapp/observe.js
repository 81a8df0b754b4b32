// What a document can see of the desktop program, and how it tells the test server.
// Shared by every page of the demo web app, on the app origin and on the foreign one.
// Pages report raw observations; the tests decide what is right.
(function () {
  const NAME = "__VORN_DESKTOP__";

  function plain(value) {
    const type = typeof value;
    if (value === null || type === "string" || type === "boolean" || type === "number") return value;
    return String(value);
  }

  // Everything about window.__VORN_DESKTOP__ that a script of this document can find out.
  function observe(win) {
    win = win || window;
    const out = { present: Object.prototype.hasOwnProperty.call(win, NAME), inOperator: NAME in win };
    if (!out.present) return out;
    const d = Object.getOwnPropertyDescriptor(win, NAME);
    out.windowProperty = {
      writable: d.writable === undefined ? null : d.writable,
      configurable: d.configurable,
      enumerable: d.enumerable,
      accessor: "get" in d || "set" in d
    };
    out.listedInObjectKeysOfWindow = Object.keys(win).includes(NAME);
    const o = win[NAME];
    out.type = o === null ? "null" : typeof o;
    if (o === null || (typeof o !== "object" && typeof o !== "function")) return out;
    out.keys = Object.keys(o);
    out.ownKeys = Reflect.ownKeys(o).map(String);
    out.members = out.ownKeys.map(function (k) {
      const md = Object.getOwnPropertyDescriptor(o, k);
      return {
        name: k, type: typeof md.value, value: plain(md.value), writable: md.writable === true,
        configurable: md.configurable, enumerable: md.enumerable, accessor: "get" in md || "set" in md
      };
    });
    out.frozen = Object.isFrozen(o);
    out.extensible = Object.isExtensible(o);
    out.prototypeIsObjectPrototype = Object.getPrototypeOf(o) === Object.prototype;
    out.json = JSON.stringify(o);
    return out;
  }

  function base(check) {
    return {
      check: check, href: location.href, origin: location.origin, isTop: window.top === window,
      title: document.title, time: Date.now()
    };
  }

  // Posts to the server this document came from; each origin's server shares one report queue.
  async function post(report) {
    const response = await fetch("/report", {
      method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(report)
    });
    if (!response.ok) throw new Error("report refused: " + response.status);
  }

  async function report(check, data) {
    const full = Object.assign(base(check), data);
    try { await post(full); } catch (e) { console.error("could not report", check, e); }
    return full;
  }

  window.VornObserve = { NAME: NAME, observe: observe, plain: plain, report: report };
})();
