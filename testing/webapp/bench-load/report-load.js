// Tells the test server when this document finished loading, for bench/startup_memory.py.
//
// The benchmark inlines this script into the demo web app's start page, so that the page it
// times is the one the program opens, plus nothing that costs a request. It reports wall-clock
// times (milliseconds since the Unix epoch): the benchmark compares them with the wall clock it
// read right before it started the browser, on the same machine.
(function () {
  window.addEventListener("load", function () {
    // loadEventEnd is only set once every load listener has returned; a task queued from one
    // of them runs after that.
    setTimeout(function () {
      const navigation = performance.getEntriesByType("navigation")[0];
      const report = {
        check: "bench-load",
        href: location.href,
        timeOrigin: performance.timeOrigin,
        // Relative to timeOrigin, at the engine's reduced timer resolution.
        responseEnd: navigation ? navigation.responseEnd : null,
        domContentLoadedEventEnd: navigation ? navigation.domContentLoadedEventEnd : null,
        loadEventEnd: navigation ? navigation.loadEventEnd : null,
        // The older interface, in epoch milliseconds: a cross-check of the sum above.
        timingLoadEventEnd: performance.timing.loadEventEnd,
        sentAt: Date.now()
      };
      fetch("/report", {
        method: "POST", headers: { "content-type": "application/json" },
        body: JSON.stringify(report)
      }).catch(function (e) { console.error("could not report the load", e); });
    }, 0);
  }, { once: true });
})();
