// Times sequential round trips from page script, each with performance.now():
//   media      invoke("media_permissions", {operation: "status"}): access check, dispatcher, a
//              task on the program's runtime, the reply (a rejection with the settings text);
//   refused    invoke("bench_unknown"): the same scheme and page-call thread, refused at once by
//              the access check;
//   asset      fetch() of a packaged asset over the shell's other scheme (no-cors: the asset
//              answer carries no CORS header, and an opaque answer is still a full round trip).
// Kinds take turns in rounds, so a drift of the machine over the run touches all of them alike.
// The settings come from /bench/config.json; the figures go to POST /report.
(async function () {
  const status = document.getElementById("bench-status");
  const config = await (await fetch("/bench/config.json", { cache: "no-store" })).json();
  const calls = config.calls;
  const rounds = config.rounds;
  const warmup = config.warmup;
  const asset = config.asset;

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
      return expectRejection(window.__SHELL__.invoke("media_permissions", { operation: "status" }),
                             "Use your operating system's microphone and camera settings");
    },
    refused: function () {
      return expectRejection(window.__SHELL__.invoke("bench_unknown", {}),
                             "Command bench_unknown not allowed by ACL");
    },
    asset: async function () {
      const response = await fetch(asset, { mode: "no-cors", cache: "no-store" });
      await response.arrayBuffer();
      result.assetResponse = response.type;  // "opaque": an answer came, its body hidden
    }
  };

  // The smallest step performance.now() takes here: the engine may coarsen its clock.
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

  async function post(report) {
    await fetch("/report", {
      method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(report)
    });
  }

  const result = { check: "bench-bridge", calls: calls, rounds: rounds, latencies: {}, blocks: {},
                   failures: {}, clockStepMs: clockStep(), userAgent: navigator.userAgent,
                   crossOriginIsolated: self.crossOriginIsolated === true };
  try {
    for (const name of Object.keys(kinds)) {
      result.latencies[name] = [];
      result.blocks[name] = [];
      result.failures[name] = null;
      status.textContent = "warming up " + name;
      try {
        for (let i = 0; i < warmup; i++) await kinds[name]();
      } catch (error) {
        // A kind that cannot run here (the asset scheme out of reach, say) is reported, not fatal.
        result.failures[name] = String(error);
      }
    }
    const perRound = Math.ceil(calls / rounds);
    for (let round = 0; round < rounds; round++) {
      for (const name of Object.keys(kinds)) {
        if (result.failures[name] !== null) continue;
        status.textContent = "round " + (round + 1) + " of " + rounds + ": " + name;
        const times = result.latencies[name];
        const blockStart = performance.now();
        const count = Math.min(perRound, calls - round * perRound);
        for (let i = 0; i < count; i++) {
          const start = performance.now();
          await kinds[name]();
          times.push(performance.now() - start);
        }
        // Whole blocks, timed once: their means do not suffer from a coarse clock.
        result.blocks[name].push({ calls: count, ms: performance.now() - blockStart });
      }
    }
    status.textContent = "done";
  } catch (error) {
    result.error = String(error);
    status.textContent = "failed: " + String(error);
  }
  await post(result);
})();
