// The policies lab: carries out, one at a time, the steps that an end-to-end test queues on
// the app server (testing/e2e/desktop_fixtures.py) and reports what it saw as "lab-step" reports.
//
// The page learns where the queue stands when it loads ("lab-ready"), so steps queued for an
// earlier page are never run twice. A step that makes the page go away (a navigation) reports
// before it starts.
(function () {
  const steps = {};
  const list = document.getElementById("steps");

  // Like VornObserve.report, but the request outlives the page (keepalive): a step that makes
  // the page go away, such as opening an app address, still gets its report through.
  async function report(check, data) {
    const full = Object.assign({
      check: check, href: location.href, origin: location.origin, isTop: window.top === window,
      title: document.title, time: Date.now()
    }, data);
    try {
      await fetch("/report", {
        method: "POST", keepalive: true, headers: { "content-type": "application/json" },
        body: JSON.stringify(full)
      });
    } catch (e) {
      console.error("could not report", check, e);
    }
  }

  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Resolves with "load" when the frame loads, or "timeout" when it does not within `ms`.
  function frameLoaded(frame, ms) {
    return new Promise(function (resolve) {
      frame.addEventListener("load", function () { resolve("load"); }, { once: true });
      setTimeout(function () { resolve("timeout"); }, ms);
    });
  }

  // What the page can read of a frame: its address while it holds a document of this origin;
  // a foreign document would make it unreadable.
  function frameState(frame) {
    try {
      return { readable: true, href: frame.contentWindow.location.href };
    } catch (e) {
      return { readable: false, error: e.name };
    }
  }

  function anchor(href, target) {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    document.body.appendChild(a);
    return a;
  }

  // A click from script: the web view decides on the navigation as for a user's click.
  steps["click-link"] = async function (step) {
    const link = anchor(step.href, step.target);
    link.click();
    link.remove();
    return {};
  };

  // Puts a link over the whole view, for the test to click with the pointer; it hides again
  // once clicked.
  steps["offer-link"] = async function (step) {
    const target = document.getElementById("click-target");
    target.href = step.href;
    if (step.target) target.target = step.target;
    else target.removeAttribute("target");
    target.hidden = false;
    target.addEventListener("click", function () {
      setTimeout(function () { target.hidden = true; }, 0);
      report("lab-clicked", { clicked: step.href });
    }, { once: true });
    return {};
  };

  // Frames by role, so that a later step can read where a frame ended up.
  const frames = {};

  // A frame of this origin, once loaded, is sent to `href`. The step does not wait for that
  // navigation: "frame-state" reads the outcome when the test knows it was decided.
  steps["frame-navigation"] = async function (step) {
    const frame = document.createElement("iframe");
    frames[step.role] = frame;
    document.getElementById("frames").appendChild(frame);
    const loaded = frameLoaded(frame, 20000);
    frame.src = "/policies/frame.html?role=" + encodeURIComponent(step.role);
    const firstLoad = await loaded;
    const before = frameState(frame);
    frame.src = step.href;
    return { firstLoad: firstLoad, before: before };
  };

  steps["frame-state"] = async function (step) {
    return { state: frameState(frames[step.role]) };
  };

  steps["window-open"] = async function (step) {
    const opened = window.open(step.href, step.target || "_blank");
    return { returned: opened === null ? null : typeof opened };
  };

  steps["navigate"] = async function (step) {
    setTimeout(function () { location.assign(step.href); }, 0);
    return {};
  };

  steps["get-user-media"] = async function (step) {
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== "function") {
      return { outcome: "no getUserMedia" };
    }
    const started = Date.now();
    try {
      const stream = await navigator.mediaDevices.getUserMedia(step.constraints);
      const kinds = stream.getTracks().map(function (t) { t.stop(); return t.kind; });
      return { outcome: "granted", kinds: kinds, ms: Date.now() - started };
    } catch (e) {
      return { outcome: e.name, message: String(e.message), ms: Date.now() - started };
    }
  };

  // A frame that asks for a capture device itself; `sandbox` gives it an opaque origin.
  steps["frame-get-user-media"] = async function (step) {
    const frame = document.createElement("iframe");
    if (step.sandbox !== undefined) frame.setAttribute("sandbox", step.sandbox);
    if (step.allow !== undefined) frame.setAttribute("allow", step.allow);
    const answer = new Promise(function (resolve) {
      window.addEventListener("message", function listener(event) {
        if (event.source !== frame.contentWindow || !event.data || !event.data.gum) return;
        window.removeEventListener("message", listener);
        resolve(event.data.outcome);
      });
      setTimeout(function () { resolve("no answer"); }, step.timeout || 30000);
    });
    frame.src = "/policies/frame.html?gum=" + encodeURIComponent(step.kind);
    document.getElementById("frames").appendChild(frame);
    return { outcome: await answer };
  };

  // Lets the test see the text the page's window.alert is given: each call is reported, then
  // handed on to the original alert, so the user still sees the native dialog.
  steps["watch-alert"] = async function () {
    const original = window.alert;
    let calls = 0;
    window.alert = function (text) {
      calls += 1;
      report("lab-alert", { text: String(text), calls: calls })
        .then(function () { original.call(window, text); });
    };
    return {};
  };

  // The same seven questions the desktop program's compatibility report answers, asked here
  // independently, so a test can tell whether the report's answers are this view's.
  steps["api-checks"] = async function () {
    const media = navigator.mediaDevices;
    const sender = typeof RTCRtpSender !== "undefined" ? RTCRtpSender : undefined;
    return {
      answers: [
        ["Secure context", window.isSecureContext === true],
        ["Web Crypto", !!(window.crypto && window.crypto.subtle)],
        ["Microphone/camera API", !!(media && typeof media.getUserMedia === "function")],
        ["WebRTC", typeof RTCPeerConnection === "function"],
        ["Encoded-media encryption API", typeof RTCRtpScriptTransform === "function" ||
          !!(sender && sender.prototype &&
             typeof sender.prototype.createEncodedStreams === "function")],
        ["Screen picker API", !!(media && typeof media.getDisplayMedia === "function")],
        ["WebAuthn API", typeof PublicKeyCredential === "function" && !!navigator.credentials]
      ]
    };
  };

  steps["where"] = async function () {
    return {};
  };

  // A command call through the bridge, and how it settled: { ok, value | error, ms }.
  function timedCall(command, args) {
    const started = performance.now();
    const took = function () { return Math.round(performance.now() - started); };
    return window.__SHELL__.invoke(command, args).then(
      function (value) { return { ok: true, value: value, ms: took() }; },
      function (error) { return { ok: false, error: String(error), ms: took() }; });
  }

  steps["invoke"] = async function (step) {
    return await timedCall(step.command, step.args);
  };

  // Starts `count` staff sign-in challenges at once; once the staff server says it holds at
  // least `heldBefore` requests (GET /staff-held on this origin) and `duringAfterMs` have
  // passed since the last challenge was made, or else once every challenge has settled, calls
  // each of `during` (a list of { name, command, args }). Reports how the flood's calls
  // settled, counted by outcome, the longest any took, how long making them took, and each call
  // made beside the flood, with how many requests the server held and how many of the flood's
  // calls had settled when they were made.
  steps["staff-flood"] = async function (step) {
    const started = performance.now();
    const flood = [];
    let settledCount = 0;
    const counted = function (result) { settledCount += 1; return result; };
    for (let i = 0; i < step.count; i++) {
      flood.push(timedCall("staff_login", { operation: "challenge", flowId: step.flowId })
        .then(counted));
    }
    const made = performance.now();
    let held = 0;
    while ((held < step.heldBefore || performance.now() - made < step.duringAfterMs) &&
           settledCount < step.count) {
      await wait(100);
      held = (await (await fetch("/staff-held", { cache: "no-store" })).json()).held;
    }
    const settledWhenCalled = settledCount;
    const during = step.during.map(function (call) { return timedCall(call.command, call.args); });
    const settled = await Promise.all(flood);
    const outcomes = {};
    for (const result of settled) {
      const key = result.ok ? "ok " + JSON.stringify(result.value) : result.error;
      outcomes[key] = (outcomes[key] || 0) + 1;
    }
    const calls = {};
    const results = await Promise.all(during);
    step.during.forEach(function (call, i) { calls[call.name] = results[i]; });
    return {
      settled: settled.length, outcomes: outcomes, heldWhenCalled: held,
      settledWhenCalled: settledWhenCalled,
      makingMs: Math.round(made - started),
      longestMs: Math.max.apply(null, settled.map(function (r) { return r.ms; })), during: calls
    };
  };

  // A focused text field that records the Ctrl+key presses it sees and prevents those the step
  // names, so a test can tell whether the page got the keys before anything else acted on them.
  steps["key-probe"] = async function (step) {
    const field = document.createElement(step.element || "input");
    field.value = step.value;
    if (field.tagName === "INPUT") field.size = 40;
    document.querySelector("main").prepend(field);
    const seen = [];
    const inputs = [];
    field.addEventListener("keydown", function (event) {
      // Keys pressed with Control, not the modifiers themselves.
      if (!event.ctrlKey || ["Control", "Shift", "Alt", "Meta"].indexOf(event.key) >= 0) return;
      const key = event.key.toLowerCase();
      seen.push(key);
      if (step.prevent.indexOf(key) >= 0) event.preventDefault();
    });
    // What changed the field, one entry per change: "insertText", "insertFromPaste", ...
    field.addEventListener("input", function (event) { inputs.push(event.inputType); });
    window.labKeyProbe = { field: field, seen: seen, inputs: inputs };
    field.focus();
    return { focused: document.activeElement === field };
  };

  // Clicks the page has seen, so a test that clicks can wait for its click to land before it
  // gives a field the focus: a click that lands later takes the focus away again.
  let clicks = 0;
  window.addEventListener("click", function () { clicks += 1; }, true);
  steps["clicks"] = async function () {
    return { clicks: clicks };
  };

  steps["key-probe-report"] = async function () {
    const probe = window.labKeyProbe;
    return { seen: probe.seen.slice(), inputs: probe.inputs.slice(), value: probe.field.value,
             focused: document.activeElement === probe.field };
  };

  function show(text) {
    const item = document.createElement("li");
    item.textContent = text;
    list.appendChild(item);
    return item;
  }

  async function fetchStep(index) {
    try {
      const response = await fetch("/policies/step?index=" + index, { cache: "no-store" });
      return response.status === 200 ? await response.json() : null;
    } catch (e) {
      await wait(500);
      return null;
    }
  }

  async function serve() {
    const response = await fetch("/policies/step", { cache: "no-store" });
    let index = (await response.json()).next;
    await report("lab-ready", { next: index, hasPageObject: VornObserve.observe().present });
    for (;;) {
      const step = await fetchStep(index);
      if (step === null) continue;
      index += 1;
      const item = show(step.index + " " + step.action);
      const run = steps[step.action];
      let data;
      try {
        data = run ? await run(step) : { error: "unknown step" };
      } catch (e) {
        data = { error: "step threw " + (e && e.name) + ": " + (e && e.message) };
      }
      await report("lab-step", Object.assign({ index: step.index, action: step.action }, data));
      item.textContent += ": done";
    }
  }

  serve();
})();
