// desktop_update's check and download through the real bridge path, the real updater facility and
// the real HTTP client, against a scripted HTTPS update server on loopback
// (testing/with_https_servers.py maps updates.vorn.test to it), with signatures made by minisign.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "desktop_update/updates.h"
#include "http/https_fixture.h"
#include "shell/updater.h"
#include "updater/minisign_signer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr const char* kManifestPath = "/downloads/macos/latest.json";
constexpr const char* kCouldNotCheck = "Couldn't check for updates. Try again later.";
constexpr const char* kCouldNotDownload =
    "Couldn't download or verify the update. Nothing was installed. Try again later.";
constexpr const char* kUntrusted =
    "The update has an untrusted download address. Nothing was installed.";

std::string updates_origin() {
  return "https://updates.vorn.test";
}

class UpdateFlowOverHttps : public ::testing::Test {
 protected:
  // SetUp builds a whole new app each time it runs, and several tests call it again at the top of
  // each loop pass so every case starts from a fresh app and an emptied server. The first such
  // call replaces the app gtest's own SetUp built. An empty main origin means the scripted servers
  // are not running, so the test is skipped.
  void SetUp() override {
    if (shell::http::testing::main_origin().empty())
      GTEST_SKIP() << "run through testing/with_https_servers.py";
    // Resetting clears the origin's scripts and its request log, so requests_for sees only the
    // requests of the current case.
    shell::http::testing::reset_server(client, updates_origin());
    // The program as start-up builds it, with the updater facility already holding the test's
    // key: the setup hook's own addition then leaves the facility's first state in place.
    auto fake = std::make_unique<shell::FakeBackend>();
    // The raw pointer is taken before ownership of the backend moves into build_app; it stays
    // usable only as long as `app` holds the backend.
    backend = fake.get();
    auto builder = app_builder(SetupCapture{testing::app_url(), false});
    // Installing the plugin with the fixture's public key means packages signed by `key` are the
    // ones the updater accepts.
    builder.install_plugin(shell::updater::plugin(key.public_key()));
    app = std::move(*shell::build_app(std::move(builder), build_app_context(packaged_asset_table()),
                                      std::move(fake)));
    // The app must start cleanly before any page call, or the rest of the test has nothing to talk
    // to.
    ASSERT_EQ(app->run(), 0);
  }

  // Rejected replies are wrapped as {"rejected": ...}, so field checks on a snapshot fail rather
  // than match by accident. A missing reply within `wait` yields the string "<no reply>".
  Json call(const std::string& operation, std::chrono::seconds wait = 60s) {
    auto reply = backend->page_call("main", testing::app_origin(), "desktop_update",
                                    Json{{"operation", operation}}.dump(), wait);
    if (!reply)
      return "<no reply>";
    if (!reply->ok)
      return Json{{"rejected", Json::parse(reply->json)}};
    return Json::parse(reply->json);
  }

  // The action path is written into the entry here, so callers only script status, body, headers
  // or pieces.
  void serve(const std::string& path, Json entry) {
    entry["path"] = path;
    shell::http::testing::script(client, updates_origin(), entry);
  }
  // A string manifest is sent as its raw text, which lets cases send bodies that are not JSON at
  // all, such as "{version" or ""; anything else is sent as its dump.
  void serve_manifest(Json manifest, int status = 200) {
    serve(kManifestPath,
          {{"status", status},
           {"body", manifest.is_string() ? manifest.get<std::string>() : manifest.dump()},
           {"headers", {{"Content-Type", "application/json"}}}});
  }
  // Only the darwin-aarch64-app platform is listed; the "another platform only" case shows that a
  // manifest without it fails the check.
  Json manifest_for(const std::string& version, const std::string& url, const std::string& sig) {
    return {{"version", version},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"darwin-aarch64-app", {{"url", url}, {"signature", sig}}}}}};
  }
  // A package at `path`, signed for `version`, offered by the manifest.
  void offer_package(const std::string& version, const std::string& path, const std::string& bytes,
                     const std::string& comment) {
    // The package is served before the manifest that names it, and signed over exactly these
    // bytes, with the trusted comment the download later checks against the offered version.
    serve(path, {{"body", bytes}});
    serve_manifest(manifest_for(version, updates_origin() + path, key.sign(bytes, comment)));
  }
  // Entries are matched by their "path" field, so a query string or another path is not counted.
  std::vector<Json> requests_for(const std::string& path) {
    std::vector<Json> found;
    for (const auto& entry : shell::http::testing::server_log(client, updates_origin()))
      if (entry["path"] == path)
        found.push_back(entry);
    return found;
  }
  // Reads the shared Updates state under its lock; a pending update is what a successful check
  // leaves behind.
  bool pending_update_held() {
    auto held = *app->get_shared_state<Updates>()->data.lock();
    return held->pending_update.has_value();
  }

  // One key per fixture: the same key signs the packages and is installed in the updater, so
  // signatures made in one test never carry over to another.
  shell::updater::testing::MinisignKey key;
  shell::http::Client client;
  shell::FakeBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;
};

// The running version is 0.2.7: an equal version, a lower one and a pre-release of the same
// version are all not newer, and a 204 means the server offers nothing.
TEST_F(UpdateFlowOverHttps, NoUpdateWhenTheEndpointSaysSo) {
  struct Case {
    const char* name;
    int status;
    const char* version;
  };
  for (auto [name, status, version] :
       {Case{"204", 204, ""}, Case{"equal", 200, "0.2.7"}, Case{"lower", 200, "0.2.6"},
        Case{"pre-release", 200, "v0.2.7-rc.1"}}) {
    SetUp();
    if (status == 204)
      serve(kManifestPath, {{"status", 204}});
    else
      serve_manifest(manifest_for(version, updates_origin() + "/p.app.tar.gz", "c2ln"));
    auto snapshot = call("check");
    EXPECT_EQ(snapshot["phase"], "current") << name;
    EXPECT_EQ(snapshot["version"], nullptr) << name;
    EXPECT_EQ(snapshot["message"], nullptr) << name;
    EXPECT_FALSE(pending_update_held());
  }
}

TEST_F(UpdateFlowOverHttps, CheckSendsItsOwnHeadersAndOffersAGreaterVersion) {
  // The leading lower-case "v" is accepted and dropped: the snapshot reports "0.3.0".
  offer_package("v0.3.0", "/downloads/macos/Vorn.app.tar.gz", "package", "version:0.3.0");
  auto snapshot = call("check");
  EXPECT_EQ(snapshot,
            Json::parse(R"({"phase":"available","currentVersion":"0.2.7","version":"0.3.0",)"
                        R"("downloaded":0,"total":null,"message":null})"));
  auto requests = requests_for(kManifestPath);
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> headers;
  for (const auto& pair : requests[0]["headers"])
    headers[pair[0]] = pair[1];
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_TRUE(headers["User-Agent"].starts_with("vorn-shell-updater/")) << headers["User-Agent"];
  // Exactly three headers means no cookie, credential or extra header went out with the manifest
  // request.
  EXPECT_EQ(headers.size(), 3u) << requests[0]["headers"].dump();  // Host, Accept, User-Agent

  serve_manifest(manifest_for("0.2.7+1", updates_origin() + "/p.app.tar.gz", "c2ln"));
  // A fresh app, since a second check on the same app may be held off by the time of its last
  // check.
  SetUp();
  serve_manifest(manifest_for("0.2.7+1", updates_origin() + "/p.app.tar.gz", "c2ln"));
  // Build metadata after "+" makes the version count as newer than 0.2.7, so it is offered.
  EXPECT_EQ(call("check")["version"], "0.2.7+1");
}

TEST_F(UpdateFlowOverHttps, BrokenManifestsAndRedirectsFailTheCheck) {
  const std::string url = updates_origin() + "/p.app.tar.gz";
  const Json entry = {{"url", url}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    Json body;
    int status;
  };
  // Each case breaks one thing: invalid or empty JSON, a version with two numbers, an upper-case
  // prefix, no entry for this platform, no signature, an unparseable pub_date, or an error status.
  const Case cases[] = {
      {"not JSON", "{version", 200},
      {"empty", "", 200},
      {"two numbers", {{"version", "1.2"}, {"url", url}, {"signature", "c2ln"}}, 200},
      {"upper-case V", {{"version", "V0.3.0"}, {"url", url}, {"signature", "c2ln"}}, 200},
      {"another platform only",
       {{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", entry}}}},
       200},
      {"flat without signature", {{"version", "0.3.0"}, {"url", url}}, 200},
      {"pub_date yesterday",
       {{"version", "0.3.0"}, {"pub_date", "yesterday"}, {"url", url}, {"signature", "c2ln"}},
       200},
      {"server error", {{"version", "0.3.0"}, {"url", url}, {"signature", "c2ln"}}, 500},
      {"not found", {{"version", "0.3.0"}, {"url", url}, {"signature", "c2ln"}}, 404},
  };
  for (const auto& c : cases) {
    SetUp();
    serve_manifest(c.body, c.status);
    auto snapshot = call("check");
    EXPECT_EQ(snapshot["phase"], "error") << c.name;
    EXPECT_EQ(snapshot["message"], kCouldNotCheck) << c.name;
  }
  // A redirect is not followed: the check fails and the address it points to is never requested.
  for (int status : {301, 302}) {
    SetUp();
    serve("/elsewhere/latest.json", {{"body", manifest_for("0.3.0", url, "c2ln").dump()}});
    serve(kManifestPath,
          {{"status", status},
           {"headers", {{"Location", updates_origin() + "/elsewhere/latest.json"}}}});
    auto snapshot = call("check");
    EXPECT_EQ(snapshot["message"], kCouldNotCheck) << status;
    EXPECT_TRUE(requests_for("/elsewhere/latest.json").empty()) << status;
  }
}

// A manifest is read up to a cap far above any real one; a longer answer fails the check as
// its bytes arrive, whatever it holds.
TEST_F(UpdateFlowOverHttps, AManifestLongerThanTheCapFailsTheCheck) {
  Json manifest = manifest_for("0.3.0", updates_origin() + "/p.app.tar.gz", "c2ln");
  manifest["notes"] = "";
  // `bare` is the dump size with empty notes; each 'n' adds exactly one byte, so padding with size
  // - bare of them makes the dump exactly `size` bytes. For example, with a bare size of 200 the
  // padding is the cap minus 200.
  const std::size_t bare = manifest.dump().size();
  for (std::size_t size :
       {shell::updater::kMaxManifestBytes, shell::updater::kMaxManifestBytes + 1}) {
    SCOPED_TRACE(size);
    SetUp();
    // The cap itself must still pass, and one byte more must fail.
    manifest["notes"] = std::string(size - bare, 'n');
    ASSERT_EQ(manifest.dump().size(), size);
    serve_manifest(manifest);
    auto snapshot = call("check");
    if (size <= shell::updater::kMaxManifestBytes) {
      EXPECT_EQ(snapshot["phase"], "available");
    } else {
      EXPECT_EQ(snapshot["phase"], "error");
      EXPECT_EQ(snapshot["message"], kCouldNotCheck);
    }
  }
}

TEST_F(UpdateFlowOverHttps, UntrustedDownloadAddressKeepsTheEarlierUpdate) {
  offer_package("0.3.0", "/downloads/macos/Vorn.app.tar.gz", "package", "version:0.3.0");
  // The first check leaves 0.3.0 pending, which the second check must not replace.
  ASSERT_EQ(call("check")["phase"], "available");
  {
    auto held = *app->get_shared_state<Updates>()->data.lock();
    held->last_check.reset();  // so the next check is not held off
  }
  // The download address is on another host than the updates origin, which the check reports as
  // untrusted.
  serve_manifest(manifest_for("0.4.0", "https://other.vorn.test/Vorn.app.tar.gz", "c2ln"));
  auto snapshot = call("check");
  EXPECT_EQ(snapshot["phase"], "available");
  EXPECT_EQ(snapshot["version"], "0.3.0");
  // The earlier offer stays in place, with the refusal reported only in the message.
  EXPECT_EQ(snapshot["message"], kUntrusted);
  auto held = *app->get_shared_state<Updates>()->data.lock();
  EXPECT_EQ(held->pending_update->version, "0.3.0");
}

TEST_F(UpdateFlowOverHttps, DownloadVerifiesAndHoldsThePackage) {
  // 300000 bytes is large enough that the package is held in several blocks rather than one.
  const std::string bytes(300000, 'b');
  offer_package("0.3.0", "/downloads/macos/Vorn.app.tar.gz", bytes,
                "timestamp:1\tfile:Vorn.app.tar.gz\tversion:0.3.0");
  ASSERT_EQ(call("check")["phase"], "available");
  auto snapshot = call("download");
  EXPECT_EQ(snapshot, Json::parse(R"({"phase":"ready","currentVersion":"0.2.7","version":"0.3.0",)"
                                  R"("downloaded":300000,"total":300000,"message":null})"));
  auto requests = requests_for("/downloads/macos/Vorn.app.tar.gz");
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> headers;
  for (const auto& pair : requests[0]["headers"])
    headers[pair[0]] = pair[1];
  EXPECT_EQ(headers["Accept"], "application/octet-stream");
  EXPECT_TRUE(headers["User-Agent"].starts_with("vorn-shell-updater/"));

  auto held = *app->get_shared_state<Updates>()->data.lock();
  ASSERT_TRUE(held->verified_package);
  EXPECT_EQ(held->verified_package->size(), bytes.size());
  std::string kept;
  // Joining the blocks in order must give back the served bytes exactly, so no block is lost,
  // repeated or reordered.
  for (const auto& block : held->verified_package->blocks())
    kept.append(block.begin(), block.end());
  EXPECT_EQ(kept, bytes);
}

TEST_F(UpdateFlowOverHttps, TheBodyEndsWhereADecimalContentLengthSaysOrElseAtTheEnd) {
  const std::string path = "/downloads/macos/Vorn.app.tar.gz";
  const std::string bytes = "0123456789abcdefghijklmnopqrstuv";
  struct Case {
    Json headers;
    std::string package;  // what the signature covers
    Json total;
    bool held_open = false;  // the server keeps the connection after the body, past the wait
  };
  // The signature covers only c.package, so a download reaches "ready" only if it took exactly
  // those bytes as the body.
  const Case cases[] = {
      // No Content-Length, or one that is not a decimal number (libcurl itself would refuse
      // some of these and cut the body short at others): the whole body, no total.
      {Json::array(), bytes, nullptr},
      {{{"Content-Length", "16abc"}}, bytes, nullptr},
      {{{"Content-Length", "1.5e1"}}, bytes, nullptr},
      {{{"Content-Length", "abc"}}, bytes, nullptr},
      {{{"Content-Length", "-16"}}, bytes, nullptr},
      // A decimal length ends the body, also where the server keeps the connection open;
      // bytes past it are not part of the body.
      {{{"Content-Length", "+32"}}, bytes, 32, true},
      {{{"Content-Length", "16"}}, bytes.substr(0, 16), 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.dump());
    SetUp();
    // The body comes as 8 bytes, then the other 24 after 0.2 seconds, so it is read across more
    // than one arrival.
    Json pieces = {{{"text", bytes.substr(0, 8)}}, {{"text", bytes.substr(8)}, {"delay", 0.2}}};
    if (c.held_open)
      pieces.push_back({{"text", ""}, {"delay", 120}});
    serve(path, {{"pieces", pieces}, {"headers", c.headers}});
    serve_manifest(
        manifest_for("0.3.0", updates_origin() + path, key.sign(c.package, "version:0.3.0")));
    ASSERT_EQ(call("check")["phase"], "available");
    auto snapshot = call("download");
    ASSERT_TRUE(snapshot.is_object()) << snapshot;
    EXPECT_EQ(snapshot["phase"], "ready") << snapshot.dump();
    EXPECT_EQ(snapshot["downloaded"], c.package.size());
    // A total is reported only where the length is decimal, "+32" included; otherwise it stays
    // null.
    EXPECT_EQ(snapshot["total"], c.total);
  }
}

// A package larger than the installation takes is refused as it arrives, never held whole: at
// once when its length says so, else when its bytes pass the limit.
TEST_F(UpdateFlowOverHttps, APackageLargerThanAnyInstallIsRefusedAsItArrives) {
  const std::string path = "/downloads/macos/Vorn.app.tar.gz";
  // 1 MiB, written into the pending update after the check and before the download, so the small
  // package limit applies to this one download only.
  constexpr std::uint64_t kLimit = 1 << 20;
  // 64 KiB every 20 ms, without end.
  const Json endless = {{"text", std::string(1 << 16, 'e')}, {"delay", 0.02}, {"forever", true}};
  struct Case {
    const char* name;
    Json headers;
    bool refused_at_the_head;
  };
  for (const auto& c :
       {Case{"no length", Json::array(), false},
        Case{"length past the limit", {{"Content-Length", std::to_string(kLimit + 1)}}, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    serve(path, {{"pieces", {endless}}, {"headers", c.headers}});
    serve_manifest(manifest_for("0.3.0", updates_origin() + path, key.sign("e", "version:0.3.0")));
    ASSERT_EQ(call("check")["phase"], "available");
    {
      auto held = *app->get_shared_state<Updates>()->data.lock();
      held->pending_update->max_package_bytes = kLimit;
    }
    auto snapshot = call("download");
    ASSERT_TRUE(snapshot.is_object()) << snapshot;
    EXPECT_EQ(snapshot["phase"], "available");
    EXPECT_EQ(snapshot["message"], kCouldNotDownload);
    EXPECT_EQ(snapshot["total"], nullptr);
    // With a length above the limit nothing is read. Without a length, counting stops at or below
    // the limit.
    if (c.refused_at_the_head)
      EXPECT_EQ(snapshot["downloaded"], 0);
    else
      EXPECT_LE(snapshot["downloaded"].get<std::uint64_t>(), kLimit);
    auto held = *app->get_shared_state<Updates>()->data.lock();
    EXPECT_FALSE(held->verified_package);
    // A refused download keeps the pending update, so the user can try again.
    EXPECT_TRUE(held->pending_update);
  }
}

TEST_F(UpdateFlowOverHttps, FailedDownloadsKeepTheCountAndTheUpdate) {
  const std::string path = "/downloads/macos/Vorn.app.tar.gz";
  const std::string bytes(1000, 'q');
  struct Case {
    const char* name;
    Json entry;
    std::string comment;
    std::uint64_t downloaded;
    Json total;
  };
  // The count is what arrived before the failure: all 1000 bytes when only the trusted comment is
  // wrong, 400 when the body stops short of its length, and none on a redirect or an error status.
  const Case cases[] = {
      {"other version in the trusted comment", {{"body", bytes}}, "version:0.3.1", 1000, 1000},
      {"no version in the trusted comment", {{"body", bytes}}, "timestamp:1", 1000, 1000},
      {"halfway",
       {{"pieces", {{{"text", bytes.substr(0, 400)}}}}, {"headers", {{"Content-Length", "1000"}}}},
       "version:0.3.0",
       400,
       1000},
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", updates_origin() + "/x.app.tar.gz"}}}},
       "version:0.3.0",
       0,
       nullptr},
      {"server error", {{"status", 500}, {"body", bytes}}, "version:0.3.0", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    serve("/x.app.tar.gz", {{"body", bytes}});
    serve(path, c.entry);
    serve_manifest(manifest_for("0.3.0", updates_origin() + path, key.sign(bytes, c.comment)));
    ASSERT_EQ(call("check")["phase"], "available");
    auto snapshot = call("download");
    EXPECT_EQ(snapshot["phase"], "available");
    EXPECT_EQ(snapshot["message"], kCouldNotDownload);
    EXPECT_EQ(snapshot["downloaded"], c.downloaded);
    EXPECT_EQ(snapshot["total"], c.total);
    // The redirect target is served, but it is never requested.
    EXPECT_TRUE(requests_for("/x.app.tar.gz").empty());
    auto held = *app->get_shared_state<Updates>()->data.lock();
    EXPECT_FALSE(held->verified_package);
    EXPECT_TRUE(held->pending_update);
  }
}

TEST_F(UpdateFlowOverHttps, CheckAndDownloadGoThroughTheEnvironmentsProxy) {
  namespace testing = shell::http::testing;
  if (testing::proxy_url().empty())
    GTEST_SKIP() << "no test proxy";
  const std::string path = "/downloads/macos/Vorn.app.tar.gz";
  const std::string tunnel = "updates.vorn.test:443";
  // Through the proxy; then with no_proxy naming the host, directly.
  for (const auto& [no_proxy, tunnels] :
       {std::pair{std::string(), std::vector<std::string>{tunnel, tunnel}},
        std::pair{std::string("updates.vorn.test"), std::vector<std::string>{}}}) {
    SCOPED_TRACE("no_proxy=" + no_proxy);
    SetUp();
    offer_package("0.3.0", path, "package bytes", "version:0.3.0");
    testing::clear_proxy_tunnels();
    Json checked;
    Json downloaded;
    {
      testing::ProxyEnvironment proxy(no_proxy);
      checked = call("check");
      downloaded = call("download");
    }
    EXPECT_EQ(checked["phase"], "available");
    EXPECT_EQ(checked["version"], "0.3.0");
    EXPECT_EQ(downloaded["phase"], "ready");
    // 13 is the length of "package bytes".
    EXPECT_EQ(downloaded["downloaded"], 13);
    EXPECT_EQ(testing::proxy_tunnels(), tunnels);
    EXPECT_EQ(requests_for(path).size(), 1u);
  }
}

// A transfer may take no longer than 120 seconds in all; this test takes that long.
TEST_F(UpdateFlowOverHttps, LongTransferFailsAfterTwoMinutes) {
  const std::string path = "/downloads/macos/Vorn.app.tar.gz";
  Json pieces = Json::array();
  // Fourteen pieces of 100 bytes, each 10 seconds apart, take about 140 seconds, past the
  // 120-second cap. At 10 seconds each, 11 or 12 pieces, so 1100 to 1200 bytes, arrive before the
  // cap, which the bounds below allow.
  for (int i = 0; i < 14; ++i)
    pieces.push_back({{"text", std::string(100, 'x')}, {"delay", 10}});
  serve(path, {{"pieces", pieces}, {"headers", {{"Content-Length", "1400"}}}});
  serve_manifest(manifest_for("0.3.0", updates_origin() + path,
                              key.sign(std::string(1400, 'x'), "version:0.3.0")));
  ASSERT_EQ(call("check")["phase"], "available");
  const auto started = std::chrono::steady_clock::now();
  // The wait is 200 seconds so the reply can arrive after the 120-second cap, not cut off by the
  // default 60.
  auto snapshot = call("download", 200s);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(snapshot["message"], kCouldNotDownload);
  EXPECT_GE(snapshot["downloaded"].get<std::uint64_t>(), 1100u);
  EXPECT_LT(snapshot["downloaded"].get<std::uint64_t>(), 1400u);
  // The total comes from the Content-Length, even though the body never arrived in full.
  EXPECT_EQ(snapshot["total"], 1400);
  EXPECT_GE(took, 119s);
}

}  // namespace
}  // namespace vorn
