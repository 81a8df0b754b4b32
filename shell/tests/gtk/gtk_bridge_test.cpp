// The command bridge, end to end: page script in a real web view calls window.__SHELL__.invoke,
// the backend hands the call to its host, and the host's answer settles the page's promise.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "backend_harness.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

using nlohmann::json;

// The page's bytes, served as text/html on the asset scheme, with the third field left empty.
AssetResponse html_asset(const std::string& html) {
  return {std::vector<std::uint8_t>(html.begin(), html.end()), "text/html", std::nullopt};
}

// Each awaited call waits for the test's answer before the next goes out, so the test's wait_call
// order must follow the script's. The last call reports every outcome at once: the resolved value,
// the rejection reason, whether the bridge object is frozen, and whether assigning
// window.__SHELL__ replaced it.
constexpr const char* kRoundTripScript = R"JS(
(async () => {
  const S = window.__SHELL__;
  const out = {};
  try { out.resolved = await S.invoke('greet', {name: 'Ada', list: [1, 2]}); }
  catch (e) { out.resolved = 'rejected: ' + e; }
  try { await S.invoke('refuse'); out.rejected = 'resolved'; }
  catch (e) { out.rejected = e; }
  out.frozen = Object.isFrozen(S);
  try { window.__SHELL__ = null; } catch (e) {}
  out.replaced = window.__SHELL__ !== S;
  await S.invoke('report', out);
})();
)JS";

struct PageSource {
  const char* name;
  bool from_asset_scheme;
};

// Runs the same round trip once for a page on a loopback HTTP server and once for a page on the
// asset scheme.
class BridgeRoundTrip : public ::testing::TestWithParam<PageSource> {};

// greet and refuse are answered by the test, while report gets null from the harness; the page's
// frame origin must be the server's origin or the asset scheme's.
TEST_P(BridgeRoundTrip, AnswersFromAnyThreadSettleThePagePromise) {
  LoopbackServer server;
  BackendHarness harness;
  const std::string html = page(kRoundTripScript);
  std::string address;
  std::string expected_origin;
  if (GetParam().from_asset_scheme) {
    harness.assets["/index.html"] = html_asset(html);
    address = "shell-asset://localhost/index.html";
    expected_origin = "shell-asset://localhost";
  } else {
    server.serve("/index.html", html);
    address = server.origin() + "/index.html";
    expected_origin = server.origin();
  }
  harness.answered_by_test = {"greet", "refuse"};

  harness.drive([&] {
    harness.open_window(harness.window_spec(address));
    RecordedCall greet = harness.wait_call("greet");
    EXPECT_EQ(greet.webview_label, "main-view");
    EXPECT_EQ(greet.frame_origin, expected_origin);
    EXPECT_EQ(json::parse(greet.json()), json::parse(R"({"name":"Ada","list":[1,2]})"));
    // Answered later, from a thread that is neither the loop's nor the driver's.
    std::thread answerer([respond = greet.respond] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      respond(true, R"({"hello":"Ada"})");
    });
    answerer.join();

    RecordedCall refuse = harness.wait_call("refuse");
    EXPECT_EQ(refuse.json(), "{}");  // no arguments arrive as an empty object
    // A false answer rejects the page's promise with the parsed JSON as its reason, so
    // out.rejected holds the plain string.
    refuse.respond(false, "\"Command refuse not allowed by ACL\"");

    RecordedCall report = harness.wait_call("report");
    EXPECT_EQ(json::parse(report.json()), json::parse(R"({
      "resolved": {"hello": "Ada"},
      "rejected": "Command refuse not allowed by ACL",
      "frozen": true,
      "replaced": false
    })"));
  });
}

// The last argument names each instance after its PageSource name.
INSTANTIATE_TEST_SUITE_P(Pages, BridgeRoundTrip,
                         ::testing::Values(PageSource{"loopback_http", false},
                                           PageSource{"asset_scheme", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// subarray(1, 5) must deliver only the view's four bytes, not the whole buffer; a name with "|"
// and a space arrives unchanged; 65536 bytes pass and 65537 are refused before recording, so the
// refusal text comes back only through "after over".
TEST(Bridge, CarriesRawBytesAndCommandNamesWithAnyCharacters) {
  LoopbackServer server;
  BackendHarness harness;
  server.serve("/bytes.html", page(R"JS(
    (async () => {
      const S = window.__SHELL__;
      await S.invoke('plugin:fs|write file', new Uint8Array([9, 0, 1, 255, 128, 7]).subarray(1, 5));
      await S.invoke('buffer', new Uint8Array([1, 2, 3]).buffer);
      await S.invoke('empty', new ArrayBuffer(0));
      await S.invoke('text', 'a "quoted" text ü');
      // Bodies at the size limit and one byte over it, each longer than one read.
      await S.invoke('whole', new Uint8Array(65536).map((_, i) => i % 251));
      const over = await S.invoke('over', new Uint8Array(65537)).then(() => 'answered', String);
      await S.invoke('after over', over);
    })();
  )JS"));

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/bytes.html"));
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(std::get<Bytes>(harness.wait_call("plugin:fs|write file").body),
              (Bytes{0, 1, 255, 128}));
    EXPECT_EQ(std::get<Bytes>(harness.wait_call("buffer").body), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::get<Bytes>(harness.wait_call("empty").body), Bytes{});
    EXPECT_EQ(json::parse(harness.wait_call("text").json()), json("a \"quoted\" text ü"));
    // Built the same way as the page's body, each byte i % 251, so every position is checked.
    Bytes whole(65536);
    for (std::size_t i = 0; i < whole.size(); ++i)
      whole[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(std::get<Bytes>(harness.wait_call("whole").body), whole);
    EXPECT_EQ(json::parse(harness.wait_call("after over").json()),
              json("Command over refused: its arguments are larger than 65536 bytes"));
  });
}

// A call's body is never read, whatever kind it is: the engine cannot hand over every kind (a
// Blob body crashes it), and arguments travel in their header. Each call below is served with
// the arguments of its header, and the program lives on.
TEST(Bridge, ACallsBodyOfAnyKindIsLeftUnread) {
  LoopbackServer server;
  server.serve("/bodies.html", page(R"JS(
    (async () => {
      const form = new FormData();
      form.append('file', new Blob(['{"a":1}']), 'a.json');
      const bodies = {
        blob: new Blob(['{"a":1}']),
        typedBlob: new Blob(['{"a":1}'], {type: 'application/json'}),
        form: form,
        params: new URLSearchParams('a=1'),
        bytes: new Uint8Array([123, 125]),
        text: '{"a":1}',
        stream: new ReadableStream({start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); }}),
      };
      const statuses = {};
      for (const [kind, body] of Object.entries(bodies)) {
        try {
          const response = await fetch('shell-ipc://localhost/body', {
            method: 'POST', body: body, duplex: 'half',
            headers: {'Shell-Arguments': encodeURIComponent(JSON.stringify({kind: kind}))}
          });
          statuses[kind] = response.status;
        } catch (e) {
          statuses[kind] = String(e);
        }
      }
      // Without the header, a body is not taken for arguments either.
      const bare = await fetch('shell-ipc://localhost/bare', {method: 'POST', body: new Blob(['{"a":1}'])});
      statuses.bare = bare.status;
      await window.__SHELL__.invoke('survived', statuses);
    })();
  )JS"));
  BackendHarness harness;

  // Every fetch sends its arguments in the Shell-Arguments header, so each "body" call records its
  // kind from there, whatever body went with it.
  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/bodies.html"));
    const json statuses = json::parse(harness.wait_call("survived").json());
    for (const char* kind : {"blob", "typedBlob", "form", "params", "bytes", "text"})
      EXPECT_EQ(statuses[kind], 200) << kind << ": " << statuses.dump();
    // The engine may refuse a stream body before sending; if it sends one, it is answered.
    EXPECT_TRUE(statuses["stream"] == 200 || statuses["stream"].is_string()) << statuses.dump();
    // Without the header, the call arrives with "{}" as its arguments.
    EXPECT_EQ(statuses["bare"], 200);
    EXPECT_EQ(harness.wait_call("bare").json(), "{}");
    std::vector<std::string> kinds;  // every call was answered before "survived" went out
    // Each fetch resolved only after its call was recorded and answered, so all the calls are
    // present and has_call can drain them without waiting; the stream's call counts only when the
    // engine sent it.
    while (harness.has_call("body"))
      kinds.push_back(json::parse(harness.wait_call("body").json()).at("kind"));
    EXPECT_EQ(kinds.size(), statuses["stream"] == 200 ? 7u : 6u) << statuses.dump();
    EXPECT_TRUE(std::find(kinds.begin(), kinds.end(), "blob") != kinds.end());
  });
}

// A frame of another origin inside the app page: its calls carry its own origin, as the engine
// reports it, and the top-frame-only start script does not run in it.
TEST(Bridge, TellsAForeignFrameFromTheTopFrame) {
  LoopbackServer app;
  LoopbackServer foreign;
  const char* report = R"JS(
    window.__SHELL__.invoke(window === window.top ? 'from-top' : 'from-frame', {
      topScript: typeof window.__topOnly,
      everyFrameScript: typeof window.__everyFrame
    });
  )JS";
  app.serve("/index.html",
            page(report, "<iframe src='" + foreign.origin() + "/frame.html'></iframe>"));
  foreign.serve("/frame.html", page(report));
  BackendHarness harness;

  harness.drive([&] {
    WindowSpec spec = harness.window_spec(app.origin() + "/index.html");
    // Appended after the bridge script that window_spec put first, so __SHELL__ exists in every
    // frame before the reporting page script runs.
    spec.top_frame_start_scripts = {"window.__topOnly = true;"};
    spec.all_frame_start_scripts.push_back("window.__everyFrame = true;");
    harness.open_window(std::move(spec));

    RecordedCall top = harness.wait_call("from-top");
    RecordedCall frame = harness.wait_call("from-frame");
    EXPECT_EQ(top.frame_origin, app.origin());
    EXPECT_EQ(frame.frame_origin, foreign.origin());
    EXPECT_EQ(frame.webview_label, "main-view");
    EXPECT_EQ(json::parse(top.json()),
              json::parse(R"({"topScript":"boolean","everyFrameScript":"boolean"})"));
    EXPECT_EQ(json::parse(frame.json()),
              json::parse(R"({"topScript":"undefined","everyFrameScript":"boolean"})"));
  });
}

// A sandbox with allow-scripts but not allow-same-origin gives the frame an opaque origin, which
// reaches the bridge as "null".
TEST(Bridge, ASandboxedFrameCallsWithTheNullOrigin) {
  LoopbackServer app;
  app.serve("/index.html", page("", "<iframe sandbox='allow-scripts' src='/frame.html'></iframe>"));
  app.serve("/frame.html", page("window.__SHELL__.invoke('from-sandbox');"));
  BackendHarness harness;

  harness.drive([&] {
    harness.open_window(harness.window_spec(app.origin() + "/index.html"));
    EXPECT_EQ(harness.wait_call("from-sandbox").frame_origin, "null");
  });
}

// A request the core drops without answering still settles the page's promise: the engine's
// request is finished, never left open. (The core itself answers a dropped call with its text.)
TEST(Bridge, ACallDroppedUnansweredStillSettles) {
  LoopbackServer server;
  server.serve("/index.html", page(R"JS(
    window.__SHELL__.invoke('never-answered').then(
        value => window.__SHELL__.invoke('settled', 'resolved'),
        reason => window.__SHELL__.invoke('settled', 'rejected'));
  )JS"));
  BackendHarness harness;
  // The harness leaves "never-answered" unanswered, so only the test's handling of its call
  // decides how the page's promise ends.
  harness.answered_by_test = {"never-answered"};

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    { RecordedCall dropped = harness.wait_call("never-answered"); }
    EXPECT_EQ(harness.wait_call("settled").json(), "\"rejected\"");
  });
}

TEST(Bridge, RunScriptEvaluatesInThePage) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    // Waiting for "ready" ensures the page and its bridge have loaded before the script is run.
    harness.wait_call("ready");
    // run_script is called on the main thread through on_main; its result says only whether the
    // script was started, and the page's own call reports what it computed.
    auto ran = harness.on_main([&] {
      return harness.backend().run_script(
          "main-view", "window.__SHELL__.invoke('ran', {sum: 1 + 1, path: location.pathname});");
    });
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(json::parse(harness.wait_call("ran").json()),
              json::parse(R"({"sum":2,"path":"/index.html"})"));
    // A label that names no web view gives an error rather than running the script anywhere.
    EXPECT_FALSE(harness.on_main([&] { return harness.backend().run_script("nobody", "1"); }).ok());
  });
}

}  // namespace
}  // namespace shell::gtk::testing
