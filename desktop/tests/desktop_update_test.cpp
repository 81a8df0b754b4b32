// desktop_update's own rules, with the update flow replaced by a scripted one and the monotonic
// clock by a hand-set one; the endpoint rule, the download-address rule and the snapshot's form.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "desktop_update/desktop_update.h"
#include "desktop_update/native/update_endpoint.h"
#include "desktop_update/native/update_flow.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::rejection;

constexpr const char* kIdleSnapshot =
    R"({"phase":"idle","currentVersion":"0.2.7","version":null,"downloaded":0,"total":null,"message":null})";

shell::updater::Update some_update(std::string version = "0.3.0") {
  shell::updater::Update update;
  update.version = std::move(version);
  update.download_url = *shell::parse_url("https://updates.vorn.test/v.app.tar.gz");
  return update;
}

shell::updater::Package some_package() {
  shell::updater::Package package;
  package.append("bytes");
  return package;
}

// A program whose desktop_update calls go to a scripted flow and a hand-set clock.
struct UpdateFixture {
  testing::AppFixture fixture;
  std::shared_ptr<Updates> updates = fixture.app->get_shared_state<Updates>();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1000h;

  struct Started {
    UpdateOperation operation;
    std::optional<shell::updater::Update> pending;
    UpdateFlowDone done;
  };
  std::vector<Started> started;

  struct Answer {
    bool answered = false;
    bool ok = false;
    std::string json;
  };

  std::shared_ptr<Answer> call(const std::string& operation, const std::string& webview = "main") {
    shell::CommandCall call;
    call.app = fixture.app.get();
    call.name = "desktop_update";
    call.webview = *fixture.app->find_webview(webview);
    call.arguments = shell::Json{{"operation", operation}};
    auto answer = std::make_shared<Answer>();
    call.reply = shell::Reply([answer](bool ok, std::string json) {
      *answer = {true, ok, std::move(json)};
    });
    desktop_update(
        std::move(call),
        [this](UpdateOperation op, shell::App&, std::shared_ptr<Updates>,
               std::optional<shell::updater::Update> pending, UpdateFlowDone done) {
          started.push_back({op, std::move(pending), std::move(done)});
        },
        [this] { return now; });
    return answer;
  }

  // Puts the state in place, as earlier operations would have left it.
  void set(const std::string& phase, bool pending, bool verified,
           std::optional<std::string> message = std::nullopt) {
    auto held = updates->data.lock();
    (*held)->snapshot.phase = phase;
    (*held)->snapshot.version = pending ? std::optional<std::string>("0.3.0") : std::nullopt;
    (*held)->snapshot.message = message;
    (*held)->pending_update = pending ? std::optional(some_update()) : std::nullopt;
    (*held)->verified_package = verified ? std::optional(some_package()) : std::nullopt;
  }
  UpdateSnapshot snapshot() { return (*updates->data.lock())->snapshot; }
  void poison() {
    try {
      auto held = updates->data.lock();
      throw std::runtime_error("a holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST(DesktopUpdate, FirstStatusIsTheInitialSnapshot) {
  UpdateFixture f;
  auto answer = f.call("status");
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, kIdleSnapshot);
  EXPECT_TRUE(f.started.empty());

  // Through the page, the bridge and the dispatcher as well.
  auto reply = f.fixture.call("desktop_update", R"({"operation":"status"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, kIdleSnapshot);
}

TEST(DesktopUpdate, WhichOperationStartsInWhichState) {
  struct Case {
    const char* phase;
    bool pending;
    bool verified;
    const char* operation;
    // The phase the flow starts in, or "" when no flow starts.
    const char* starts;
    // For no flow: the rejection text, or "" for a snapshot answer.
    const char* rejection;
  };
  const Case cases[] = {
      {"idle", false, false, "check", "checking", ""},
      {"current", false, false, "check", "checking", ""},
      {"error", false, false, "check", "checking", ""},
      {"available", true, false, "check", "checking", ""},
      {"ready", true, true, "check", "", ""},
      {"checking", false, false, "check", "", ""},
      {"downloading", true, false, "check", "", ""},
      {"installing", true, true, "check", "", ""},
      {"available", true, false, "download", "downloading", ""},
      {"ready", true, true, "download", "", ""},
      {"checking", true, false, "download", "", ""},
      {"downloading", true, false, "download", "", ""},
      {"idle", false, false, "download", "", "Check for an update first"},
      {"current", false, false, "download", "", "Check for an update first"},
      {"error", false, false, "download", "", "Check for an update first"},
      {"ready", true, true, "install", "installing", ""},
      {"checking", false, false, "install", "", ""},
      {"installing", true, true, "install", "", ""},
      {"available", true, false, "install", "", "Download and verify the update first"},
      {"idle", false, false, "install", "", "Download and verify the update first"},
      {"error", false, true, "install", "", "Download and verify the update first"},
      {"available", true, false, "status", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " " + c.operation);
    UpdateFixture f;
    f.set(c.phase, c.pending, c.verified, "earlier failure");
    auto before = snapshot_json(f.snapshot());
    auto answer = f.call(c.operation);
    if (*c.starts) {
      ASSERT_EQ(f.started.size(), 1u);
      EXPECT_FALSE(answer->answered);  // the reply waits for the flow
      EXPECT_EQ(f.snapshot().phase, c.starts);
      EXPECT_EQ(f.snapshot().message, std::nullopt);
      EXPECT_EQ(f.started[0].pending.has_value(), c.pending);
      f.started[0].done({});
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(answer->json, snapshot_json(f.snapshot()));
    } else {
      EXPECT_TRUE(f.started.empty());
      EXPECT_EQ(snapshot_json(f.snapshot()), before);
      EXPECT_EQ(answer->ok, !*c.rejection);
      EXPECT_EQ(answer->json, *c.rejection ? rejection(c.rejection) : before);
    }
  }
}

TEST(DesktopUpdate, DownloadStartsFromZeroAndAPendingCopy) {
  UpdateFixture f;
  f.set("available", true, false);
  {
    auto held = f.updates->data.lock();
    (*held)->snapshot.downloaded = 77;
    (*held)->snapshot.total = 100;
  }
  f.call("download");
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0].operation, UpdateOperation::Download);
  EXPECT_EQ(f.started[0].pending->version, "0.3.0");
  EXPECT_EQ(f.snapshot().downloaded, 0u);
  EXPECT_EQ(f.snapshot().total, std::nullopt);
}

TEST(DesktopUpdate, AFailedFlowIsASuccessfulReplyCarryingItsText) {
  struct Case {
    bool pending;
    bool verified;
    const char* phase;
  };
  for (auto [pending, verified, phase] :
       {Case{false, false, "error"}, Case{true, false, "available"}, Case{true, true, "ready"},
        Case{false, true, "ready"}}) {
    UpdateFixture f;
    f.call("check");
    ASSERT_EQ(f.started.size(), 1u);
    // What the flow left before it failed.
    f.set("checking", pending, verified);
    f.started[0].done(shell::fail("Couldn't check for updates. Try again later."));
    auto after = f.snapshot();
    EXPECT_EQ(after.phase, phase);
    EXPECT_EQ(after.message, "Couldn't check for updates. Try again later.");
  }

  // The reply is the snapshot, and the message stays for held-off calls.
  UpdateFixture f;
  auto answer = f.call("check");
  f.started[0].done(shell::fail("Couldn't check for updates. Try again later."));
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json,
            R"({"phase":"error","currentVersion":"0.2.7","version":null,"downloaded":0,)"
            R"("total":null,"message":"Couldn't check for updates. Try again later."})");
  f.now += 10s;
  EXPECT_EQ(f.call("check")->json, answer->json);
  EXPECT_EQ(f.call("status")->json, answer->json);
  EXPECT_EQ(f.started.size(), 1u);
}

TEST(DesktopUpdate, ChecksAreHeldOffForSixtyWholeSecondsFromTheStartOfTheLast) {
  UpdateFixture f;
  const auto start = f.now;
  f.call("check");
  f.now += 30s;  // the flow ends later than it started: the limit counts from the start
  f.set("current", false, false);  // what a check that found nothing leaves
  f.started[0].done({});
  { EXPECT_EQ((*f.updates->data.lock())->last_check, start); }
  for (auto elapsed :
       {std::chrono::steady_clock::duration(-5s), std::chrono::steady_clock::duration(0s),
        std::chrono::steady_clock::duration(59999ms),
        std::chrono::steady_clock::duration(59999999999ns)}) {
    f.now = start + elapsed;
    f.call("check");
    EXPECT_EQ(f.started.size(), 1u) << elapsed.count();
  }
  // Downloads are not held off.
  f.set("available", true, false);
  f.call("download");
  ASSERT_EQ(f.started.size(), 2u);
  f.started[1].done(shell::fail("x"));

  f.now = start + 60s;
  f.call("check");
  ASSERT_EQ(f.started.size(), 3u);
  EXPECT_EQ(f.started[2].operation, UpdateOperation::Check);
}

TEST(DesktopUpdate, OnlyTheMainWebviewOnTheAppOriginMayCall) {
  UpdateFixture f;
  f.fixture.backend->navigate("main", "https://foreign.example/");
  for (const char* operation : {"status", "check", "download", "install"}) {
    auto answer = f.call(operation);
    EXPECT_EQ(answer->json, rejection("Updates are unavailable for this page")) << operation;
  }
  f.fixture.backend->navigate("main", testing::app_origin() + "/somewhere");
  EXPECT_EQ(f.call("status")->json, kIdleSnapshot);
  f.fixture.backend->navigate("main", "https://user@" + testing::app_origin().substr(8) + "/");
  EXPECT_EQ(f.call("status")->json, rejection("Updates are unavailable for this page"));
  EXPECT_TRUE(f.started.empty());
}

TEST(DesktopUpdate, ArgumentsAreReadFirst) {
  UpdateFixture f;
  f.fixture.backend->navigate("main", "https://foreign.example/");
  for (const char* args :
       {R"({})", R"({"operation":"Status"})", R"({"operation":5})", R"({"operation":"reset"})"}) {
    auto reply = f.fixture.call("desktop_update", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(
        reply.json.starts_with(R"("invalid args `operation` for command `desktop_update`: )"))
        << reply.json;
  }
}

TEST(DesktopUpdate, APoisonedLockAnswersUpdateStateUnavailable) {
  UpdateFixture f;
  f.poison();
  for (const char* operation : {"status", "check", "download", "install"})
    EXPECT_EQ(f.call(operation)->json, rejection("Update state unavailable")) << operation;

  // Poisoned while the flow ran: its text is dropped.
  UpdateFixture g;
  auto answer = g.call("check");
  g.poison();
  g.started[0].done(shell::fail("Couldn't check for updates. Try again later."));
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, rejection("Update state unavailable"));
}

TEST(UpdateEndpoint, Rule) {
  constexpr const char* kLatestJson = "Updates require a public HTTPS latest.json endpoint";
  struct Case {
    const char* text;
    const char* error;  // "" when it passes
  };
  const Case cases[] = {
      {"https://downloads.vorn.example/downloads/macos/latest.json", ""},
      {"https://downloads.vorn.example/latest.json", ""},
      {"https://downloads.vorn.example:8443/latest.json", ""},
      {"https://downloads.vorn.example/latest.JSON", kLatestJson},
      {"https://downloads.vorn.example/xlatest.json", kLatestJson},
      {"https://downloads.vorn.example/latest.json/", kLatestJson},
      {"https://downloads.vorn.example/latest.json?", kLatestJson},
      {"https://downloads.vorn.example/latest.json?a=1", kLatestJson},
      {"https://downloads.vorn.example/latest.json#", kLatestJson},
      {"https://user@downloads.vorn.example/latest.json", kLatestJson},
      {"https://:secret@downloads.vorn.example/latest.json", kLatestJson},
      {"https://downloads.vorn.example", kLatestJson},
      {"http://downloads.vorn.example/latest.json", "A public HTTPS app origin is required"},
      {"https://127.0.0.1/latest.json", "A public HTTPS app origin is required"},
      {"https://updates.local/latest.json", "A public HTTPS app origin is required"},
      {"https://localhost/latest.json", "A public HTTPS app origin is required"},
      {"not a url", "Invalid update endpoint"},
      {"", "Invalid update endpoint"},
  };
  for (const auto& c : cases) {
    auto result = validate_update_endpoint(c.text);
    EXPECT_EQ(result ? "" : result.error().message, c.error) << c.text;
  }
  auto shipped = update_endpoint();
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->pathname(), "/downloads/macos/latest.json");
  EXPECT_EQ(shell::url_origin(
                *validate_update_endpoint("https://downloads.vorn.example:8443/latest.json"))
                .serialize(),
            "https://downloads.vorn.example:8443");
}

TEST(UpdateFlow, DownloadAddressRule) {
  const auto endpoint = *shell::parse_url("https://updates.vorn.test/downloads/macos/latest.json");
  struct Case {
    const char* address;
    bool trusted;
  };
  const Case cases[] = {
      {"https://updates.vorn.test/downloads/macos/Vorn_0.3.0.app.tar.gz", true},
      {"https://updates.vorn.test:443/x.app.tar.gz", true},
      {"https://UPDATES.vorn.test/x.app.tar.gz", true},
      {"https://other.vorn.test/x.app.tar.gz", false},
      {"https://updates.vorn.test:8443/x.app.tar.gz", false},
      {"http://updates.vorn.test/x.app.tar.gz", false},
      {"https://user@updates.vorn.test/x.app.tar.gz", false},
      {"https://:pw@updates.vorn.test/x.app.tar.gz", false},
      {"https://updates.vorn.test/x.app.tar.gz?", false},
      {"https://updates.vorn.test/x.app.tar.gz?v=1", false},
      {"https://updates.vorn.test/x.app.tar.gz#", false},
      {"https://updates.vorn.test/x.tar.gz", false},
      {"https://updates.vorn.test/x.app.zip", false},
      {"https://updates.vorn.test/x.APP.tar.gz", false},
      {"https://updates.vorn.test/x.app.tar.gz/", false},
      {"https://updates.vorn.test/.app.tar.gz", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_trusted_download_address(*shell::parse_url(c.address), endpoint), c.trusted)
        << c.address;
}

TEST(UpdateFlow, NoRedirectClientTurnsRedirectsOffAndKeepsTheRest) {
  shell::updater::ClientBuilder builder{.follow_redirects = true, .time_limit = 120s};
  auto changed = no_redirect_client(builder);
  EXPECT_FALSE(changed.follow_redirects);
  EXPECT_EQ(changed.time_limit, 120s);
  EXPECT_FALSE(no_redirect_client(changed).follow_redirects);
}

TEST(UpdateState, SnapshotJsonKeepsTheDeclaredOrder) {
  UpdateSnapshot snapshot;
  snapshot.phase = "downloading";
  snapshot.version = "0.3.0+1";
  snapshot.downloaded = 18446744073709551615u;
  snapshot.total = 0;
  snapshot.message = "a \"quoted\" text";
  EXPECT_EQ(snapshot_json(snapshot),
            R"({"phase":"downloading","currentVersion":"0.2.7","version":"0.3.0+1",)"
            R"("downloaded":18446744073709551615,"total":0,"message":"a \"quoted\" text"})");
}

}  // namespace
}  // namespace vorn
