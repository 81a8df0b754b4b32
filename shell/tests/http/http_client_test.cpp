// The HTTP client against real HTTPS servers on loopback (testing/with_https_servers.py).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "http/exchange_room.h"
#include "https_fixture.h"
#include "soft_descriptor_limit.h"

namespace shell::http {
namespace {

using namespace std::chrono_literals;
using testing::fetch;
using testing::get;
using testing::main_origin;
using testing::script;
using testing::SoftDescriptorLimit;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (main_origin().empty())
      GTEST_SKIP() << "run through testing/with_https_servers.py";
    testing::reset_server(client, main_origin());
  }

  // The header fields the server received with the one logged request, by lower-case name.
  std::map<std::string, std::vector<std::string>> received_headers(const Json& entry) {
    std::map<std::string, std::vector<std::string>> fields;
    for (const auto& pair : entry["headers"]) {
      std::string name = pair[0];
      for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      fields[name].push_back(pair[1]);
    }
    return fields;
  }

  Client client;
};

TEST_F(HttpClient, PostSendsExactlyTheGivenHeadersAndBody) {
  script(client, main_origin(), {{"path", "/staff/v1/x"}, {"status", 200}, {"body", "{}"}});
  Request request;
  request.method = "POST";
  request.url = main_origin() + "/staff/v1/x";
  request.headers = {{"origin", "https://staff.vorn.test"}, {"content-type", "application/json"}};
  request.body = R"({"flow_id":"a","nonce":"b"})";
  request.time_limit = 15s;
  auto result = fetch(client, request);
  ASSERT_EQ(result.outcome, Outcome::complete);
  EXPECT_EQ(result.head->status, 200);
  EXPECT_EQ(result.body, "{}");

  auto log = testing::server_log(client, main_origin());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["target"], "/staff/v1/x");
  EXPECT_EQ(log[0]["body"], request.body);
  auto fields = received_headers(log[0]);
  EXPECT_EQ(fields["origin"], std::vector<std::string>{"https://staff.vorn.test"});
  EXPECT_EQ(fields["content-type"], std::vector<std::string>{"application/json"});
  EXPECT_EQ(fields["accept"], std::vector<std::string>{"*/*"});
  EXPECT_EQ(fields["content-length"], std::vector<std::string>{"27"});
  for (const char* absent : {"user-agent", "cookie", "authorization", "expect"})
    EXPECT_EQ(fields.count(absent), 0u) << absent;
  std::set<std::string> names;
  for (const auto& [name, values] : fields)
    names.insert(name);
  EXPECT_EQ(names,
            (std::set<std::string>{"host", "origin", "content-type", "accept", "content-length"}));
}

TEST_F(HttpClient, LargePostWithoutContentTypeGetsNoneAddedAndGivenAcceptReplacesTheDefault) {
  script(client, main_origin(), {{"path", "/p"}, {"status", 204}});
  Request request;
  request.method = "POST";
  request.url = main_origin() + "/p";
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "vorn-updater/0.2.7"}};
  request.body = std::string(100000, 'x');
  request.time_limit = 15s;
  auto result = fetch(client, request);
  ASSERT_EQ(result.outcome, Outcome::complete);
  EXPECT_EQ(result.head->status, 204);
  EXPECT_EQ(result.chunks, 0u);

  auto log = testing::server_log(client, main_origin());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"].get<std::string>().size(), 100000u);
  auto fields = received_headers(log[0]);
  EXPECT_EQ(fields["accept"], std::vector<std::string>{"application/json"});
  EXPECT_EQ(fields["user-agent"], std::vector<std::string>{"vorn-updater/0.2.7"});
  EXPECT_EQ(fields.count("content-type"), 0u);
  EXPECT_EQ(fields.count("expect"), 0u);
}

TEST_F(HttpClient, StatusAndHeadComeBackUnchanged) {
  struct Case {
    int status;
    const char* body;
  };
  for (Case c :
       {Case{200, "hello"}, Case{204, ""}, Case{404, "nope"}, Case{500, "broken"}, Case{503, ""}}) {
    script(client, main_origin(),
           {{"path", "/s"},
            {"status", c.status},
            {"body", c.body},
            {"headers", {{"X-Thing", "  spaced value  "}}}});
    auto result = fetch(client, get(main_origin() + "/s"));
    ASSERT_EQ(result.outcome, Outcome::complete) << c.status;
    EXPECT_EQ(result.head->status, c.status);
    EXPECT_EQ(result.body, c.body);
    EXPECT_EQ(result.head->header("x-THING"), "spaced value");
    EXPECT_EQ(result.head->header("content-length"), std::to_string(std::strlen(c.body)));
    EXPECT_EQ(result.head->header("x-missing"), std::nullopt);
  }
}

TEST_F(HttpClient, RedirectsComeBackUnfollowedUnlessAskedFor) {
  script(client, main_origin(), {{"path", "/target"}, {"status", 200}, {"body", "target"}});
  for (int status : {301, 302, 303, 307, 308}) {
    script(client, main_origin(),
           {{"path", "/moved"},
            {"status", status},
            {"body", "moved"},
            {"headers", {{"Location", main_origin() + "/target"}}}});
    auto result = fetch(client, get(main_origin() + "/moved"));
    ASSERT_EQ(result.outcome, Outcome::complete) << status;
    EXPECT_EQ(result.head->status, status);
    EXPECT_EQ(result.body, "moved");
    EXPECT_EQ(result.head->header("location"), main_origin() + "/target");
  }
  for (const auto& entry : testing::server_log(client, main_origin()))
    EXPECT_NE(entry["path"], "/target");

  auto followed = get(main_origin() + "/moved");
  followed.follow_redirects = true;
  auto result = fetch(client, followed);
  ASSERT_EQ(result.outcome, Outcome::complete);
  EXPECT_EQ(result.head->status, 200);
  EXPECT_EQ(result.body, "target");
}

TEST_F(HttpClient, BodyArrivesChunkByChunkAndTheCallerCanStopAtItsCap) {
  constexpr std::size_t cap = 8192;
  auto within_cap = [](const std::string& body) { return body.size() <= cap; };
  // Exactly the cap, then one byte more that arrives in a later chunk.
  script(client, main_origin(),
         {{"path", "/exact"}, {"pieces", {{{"text", "a"}, {"repeat", cap}}}}});
  script(client, main_origin(),
         {{"path", "/over"},
          {"pieces", {{{"text", "a"}, {"repeat", cap}}, {{"text", "b"}, {"delay", 0.3}}}}});
  auto exact = fetch(client, get(main_origin() + "/exact"), within_cap);
  EXPECT_EQ(exact.outcome, Outcome::complete);
  EXPECT_EQ(exact.body.size(), cap);
  auto over = fetch(client, get(main_origin() + "/over"), within_cap);
  EXPECT_EQ(over.outcome, Outcome::stopped);
  EXPECT_EQ(over.body, std::string(cap, 'a') + "b");
  EXPECT_GE(over.chunks, 2u);

  // A body of many megabytes is left unread once the caller stops.
  script(
      client, main_origin(),
      {{"path", "/huge"}, {"pieces", {{{"text", std::string(1 << 16, 'z')}, {"repeat", 1024}}}}});
  auto huge = fetch(client, get(main_origin() + "/huge"), within_cap);
  EXPECT_EQ(huge.outcome, Outcome::stopped);
  EXPECT_LT(huge.body.size(), cap + 16384 + 1);  // libcurl hands over at most 16 KiB at once

  // Stopping at the head leaves the body unread.
  std::atomic<int> chunks = 0;
  std::promise<Outcome> ended;
  client.start(get(main_origin() + "/exact"),
               {.on_head = [](const Head& head) { return head.status == 201; },
                .on_chunk = [&](std::string_view) { return ++chunks, true; },
                .on_end = [&](Outcome outcome) { ended.set_value(outcome); }});
  EXPECT_EQ(ended.get_future().get(), Outcome::stopped);
  EXPECT_EQ(chunks, 0);
}

// A time limit far longer than a connection, its TLS handshake and a head take, even on a busy
// machine under a sanitizer: an exchange that runs past it does so because of what the server
// does, not because it was slow to get under way.
constexpr auto kRoomyLimit = 20s;
// The server's stalls, in seconds: long past that limit, so that they end only for a client that
// failed to keep it, which the test then tells instead of waiting without end.
constexpr int kStall = std::chrono::seconds(kRoomyLimit + shell::testing::kWaitBound).count();

TEST_F(HttpClient, TheTimeLimitCoversHeadAndWholeBodyAndTellsWhichFailed) {
  script(client, main_origin(),
         {{"path", "/stall-body"},
          {"pieces", {{{"text", "start"}}, {{"text", "late"}, {"delay", kStall}}}}});
  // Each piece comes well within the limit; together they take longer.
  Json trickle = Json::array();
  for (int i = 0; i < kStall; ++i)
    trickle.push_back({{"text", "."}, {"delay", 1.0}});
  script(client, main_origin(), {{"path", "/trickle"}, {"pieces", trickle}});
  script(client, main_origin(), {{"path", "/no-answer"}, {"head_delay", kStall}, {"body", "x"}});
  // All three at once: the limit is waited out only once.
  std::vector<std::pair<std::string, Outcome>> cases = {
      {"/stall-body", Outcome::failed_in_body},
      {"/trickle", Outcome::failed_in_body},
      {"/no-answer", Outcome::failed_before_head}};
  std::vector<std::future<testing::Exchange>> results;
  for (const auto& [path, expected] : cases) {
    auto request = get(main_origin() + path);
    request.time_limit = kRoomyLimit;
    results.push_back(testing::start_fetch(client, request));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [path, expected] = cases[i];
    auto result = results[i].get();
    EXPECT_EQ(result.outcome, expected) << path;
    EXPECT_EQ(result.head.has_value(), expected == Outcome::failed_in_body) << path;
    if (path == "/stall-body") {
      EXPECT_EQ(result.body, "start");
    }
  }
}

// Holds the client's thread from the head handler of an exchange of /hold until let go (at the
// latest as it goes), standing in for a thread kept busy by many other exchanges.
class ThreadHold {
 public:
  explicit ThreadHold(Client& subject) {
    Request request = get(main_origin() + "/hold");
    request.time_limit = kRoomyLimit + shell::testing::kWaitBound;  // outlasts the hold
    subject.start(request,
                  {.on_head =
                       [holding = holding_, free = free_](const Head&) {
                         holding->set_value();
                         free.wait();
                         return true;
                       },
                   .on_end = [ended = ended_](Outcome outcome) { ended->set_value(outcome); }});
  }
  ~ThreadHold() { let_go(); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  // Whether the handler holds the thread now (it does so from the exchange's head on).
  bool holding() {
    return holding_->get_future().wait_for(shell::testing::kWaitBound) == std::future_status::ready;
  }
  void let_go() {
    if (!let_go_) {
      let_go_ = true;
      release_.set_value();
    }
  }
  // How the exchange of /hold ended.
  Outcome ended() { return ended_->get_future().get(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> free_ = release_.get_future().share();
  bool let_go_ = false;
  std::shared_ptr<std::promise<void>> holding_ = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<Outcome>> ended_ = std::make_shared<std::promise<Outcome>>();
};

// The limit still counts from start() while the client's thread is busy, and what arrived
// meanwhile is read first.
TEST_F(HttpClient, TheTimeLimitCountsFromStartWhileTheClientsThreadIsBusy) {
  testing::ReleaseAtEnd release_at_end{client, main_origin()};
  script(client, main_origin(), {{"path", "/hold"}, {"body", "held"}});
  script(client, main_origin(), {{"path", "/quick"}, {"body", "quick"}});
  script(client, main_origin(),
         {{"path", "/late-head"},
          {"hold", true},
          {"pieces", {{{"text", "{"}}, {{"text", "}"}, {"delay", kStall}}}}});
  Client subject;

  // Started while the thread is held, which is let go only once the limit has run out: it ends
  // without being sent.
  {
    ThreadHold hold(subject);
    ASSERT_TRUE(hold.holding());
    auto quick = get(main_origin() + "/quick");
    quick.time_limit = 1s;
    auto result = testing::start_fetch(subject, quick);
    // Let go once the limit has run out: it counts from start(), which has returned.
    std::this_thread::sleep_for(quick.time_limit);
    hold.let_go();
    EXPECT_EQ(result.get().outcome, Outcome::failed_before_head);
    EXPECT_EQ(hold.ended(), Outcome::complete);
    for (const auto& entry : testing::server_log(client, main_origin()))
      EXPECT_NE(entry["path"], "/quick") << "sent after its time had run out";
  }

  // Its head arrives while the thread is held, and its limit runs out before the thread is free:
  // the head is read, so the failure is one of the body.
  {
    auto late = get(main_origin() + "/late-head");
    late.time_limit = kRoomyLimit;
    auto result = testing::start_fetch(subject, late);
    const auto limit_run_out = std::chrono::steady_clock::now() + late.time_limit;
    // Sent, and held by the server until the client's thread is held too.
    ASSERT_TRUE(testing::server_count_reaches(client, main_origin(), "held", 1));
    ThreadHold hold(subject);
    ASSERT_TRUE(hold.holding());
    testing::release_held(client, main_origin());
    // The head is out, and the body begun, whose end comes too late.
    ASSERT_TRUE(testing::server_count_reaches(client, main_origin(), "bodies_begun", 1));
    std::this_thread::sleep_until(limit_run_out);
    hold.let_go();
    auto late_result = result.get();
    EXPECT_EQ(late_result.outcome, Outcome::failed_in_body);
    ASSERT_TRUE(late_result.head.has_value());
    EXPECT_EQ(late_result.head->status, 200);
    EXPECT_EQ(hold.ended(), Outcome::complete);
  }
}

TEST_F(HttpClient, ThroughAProxyTheHeadIsTheServersNotTheTunnels) {
  if (testing::proxy_url().empty())
    GTEST_SKIP() << "no test proxy";
  script(
      client, main_origin(),
      {{"path", "/p"}, {"status", 201}, {"body", "through"}, {"headers", {{"X-Thing", "server"}}}});
  testing::clear_proxy_tunnels();
  {
    testing::ProxyEnvironment proxy;
    auto result = fetch(client, get(main_origin() + "/p"));
    ASSERT_EQ(result.outcome, Outcome::complete);
    EXPECT_EQ(result.heads, 1u);
    EXPECT_EQ(result.head->status, 201);
    EXPECT_EQ(result.head->header("x-thing"), "server");
    EXPECT_EQ(result.head->header("proxy-agent"), std::nullopt);
    EXPECT_EQ(result.body, "through");
    // Through the tunnel the server's certificate is checked as ever, and a tunnel the proxy
    // refuses (it cannot reach the host) is a failure before any head.
    for (const auto& url :
         {testing::untrusted_origin() + "/p", std::string("https://nowhere.vorn.test/p")}) {
      auto failed = fetch(client, get(url));
      EXPECT_EQ(failed.outcome, Outcome::failed_before_head) << url;
      EXPECT_EQ(failed.heads, 0u) << url;
    }
  }
  EXPECT_EQ(testing::proxy_tunnels(),
            (std::vector<std::string>{"main.vorn.test:443", "untrusted.vorn.test:443",
                                      "nowhere.vorn.test:443"}));

  // A host that no_proxy names is reached directly.
  testing::clear_proxy_tunnels();
  {
    testing::ProxyEnvironment proxy("main.vorn.test");
    auto result = fetch(client, get(main_origin() + "/p"));
    ASSERT_EQ(result.outcome, Outcome::complete);
    EXPECT_EQ(result.head->status, 201);
  }
  EXPECT_EQ(testing::proxy_tunnels(), std::vector<std::string>{});
}

TEST_F(HttpClient, AChangedTrustStoreIsReadBeforeTheNextConnection) {
  script(client, main_origin(), {{"path", "/t"}, {"body", "trusted"}});
  EXPECT_EQ(fetch(client, get(main_origin() + "/t")).outcome, Outcome::complete);

  // The system bundle (with the test CA) replaced by one without it: the test runs in a mount
  // namespace of its own, so this changes nothing outside it.
  const std::string system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::stringstream text;
  text << std::ifstream(system_bundle).rdbuf();
  const std::string all = text.str();
  const auto first_end = all.find("-----END CERTIFICATE-----");
  ASSERT_NE(first_end, std::string::npos);
  // A file of this run's own: a fixed name could be another run's, or an earlier one's leftover.
  std::string other =
      (std::filesystem::temp_directory_path() / "vorn-other-bundle-XXXXXX").string();
  const int descriptor = mkstemp(other.data());
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  std::ofstream(other) << all.substr(0, first_end + 26);
  if (mount(other.c_str(), system_bundle.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::filesystem::remove(other);
    GTEST_SKIP() << "cannot mount over the system bundle";
  }
  auto untrusted = fetch(client, get(main_origin() + "/t"));
  umount2(system_bundle.c_str(), 0);
  std::filesystem::remove(other);
  EXPECT_EQ(untrusted.outcome, Outcome::failed_before_head);

  EXPECT_EQ(fetch(client, get(main_origin() + "/t")).outcome, Outcome::complete);
}

TEST_F(HttpClient, TransportFailuresEndBeforeTheHead) {
  for (const auto& url :
       {testing::untrusted_origin() + "/x", std::string("https://nowhere.vorn.test/x"),
        main_origin() + ":4/x",  // nothing listens there
        std::string("http://") + main_origin().substr(8) + "/x", std::string("not a url")}) {
    auto result = fetch(client, get(url));
    EXPECT_EQ(result.outcome, Outcome::failed_before_head) << url;
    EXPECT_FALSE(result.head.has_value()) << url;
  }
  for (const auto& entry : testing::server_log(client, main_origin()))
    ADD_FAILURE() << "the server was reached: " << entry.dump();
}

TEST_F(HttpClient, SlowRequestsDoNotHoldUpAQuickOne) {
  testing::ReleaseAtEnd release_at_end{client, main_origin()};
  script(client, main_origin(), {{"path", "/slow"}, {"hold", true}, {"body", "slow"}});
  script(client, main_origin(), {{"path", "/quick"}, {"body", "quick"}});
  std::atomic<int> slow_ended = 0;
  std::promise<Outcome> quick_ended;
  {
    // Its own client, ended (with the slow requests still waiting) before what they report to.
    Client local;
    for (int i = 0; i < 16; ++i)
      local.start(get(main_origin() + "/slow"), {.on_end = [&](Outcome) { ++slow_ended; }});
    local.start(get(main_origin() + "/quick"),
                {.on_end = [&](Outcome outcome) { quick_ended.set_value(outcome); }});
    EXPECT_EQ(quick_ended.get_future().get(), Outcome::complete);
    EXPECT_EQ(slow_ended, 0);
  }
  EXPECT_EQ(slow_ended, 16);  // ended as failures when their client went
}

TEST_F(HttpClient, AFloodWaitsItsTurnAndLeavesTheProcessRoomUnderItsDescriptorLimit) {
  script(client, main_origin(), {{"path", "/held"}, {"hold", true}, {"body", "held"}});
  auto held = [&] { return testing::held_requests(client, main_origin()); };
  testing::ReleaseAtEnd release_at_end{client, main_origin()};
  // More requests than the limit has descriptors: each on a connection of its own would use
  // them all up.
  constexpr rlim_t kLimit = 400;
  constexpr int kFlood = 500;
  const auto room = static_cast<int>(exchanges_at_once(kLimit));
  SoftDescriptorLimit limit(kLimit);

  std::mutex mutex;
  std::map<Outcome, int> ended;
  std::condition_variable all_ended;
  Client flooding;  // the fixture's client stays free to talk to the server
  for (int i = 0; i < kFlood; ++i) {
    Request request = get(main_origin() + "/held");
    request.time_limit = 120s;
    flooding.start(request, {.on_end = [&](Outcome outcome) {
                     std::lock_guard lock(mutex);
                     ++ended[outcome];
                     all_ended.notify_all();
                   }});
  }
  // As many reach the server as the limit leaves room for.
  ASSERT_TRUE(testing::server_count_reaches(client, main_origin(), "held", room));
  ASSERT_EQ(held()["held"], room);

  // The rest of the process still gets descriptors.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0) << "the flood took every descriptor";
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  // A request whose time runs out while it waits for its turn ends then, never sent.
  Request late = get(main_origin() + "/held?late");
  late.time_limit = 1s;
  EXPECT_EQ(fetch(flooding, late).outcome, Outcome::failed_before_head);
  const auto log = testing::server_log(client, main_origin());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const Json& entry) { return entry["target"] == "/held?late"; }),
            0);

  // Released, every request of the flood is served in turn, never more at once.
  testing::release_held(client, main_origin());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(all_ended.wait_for(lock, 120s, [&] { return ended[Outcome::complete] == kFlood; }))
      << ended[Outcome::complete] << " of " << kFlood << " complete";
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(held()["most_held"], room);
}

TEST_F(HttpClient, ARequestWhoseTurnComesLateInItsTimeEndsUnsent) {
  script(client, main_origin(), {{"path", "/held"}, {"hold", true}, {"body", "held"}});
  script(client, main_origin(), {{"path", "/quick"}, {"body", "quick"}});
  testing::ReleaseAtEnd release_at_end{client, main_origin()};
  Client queued;
  constexpr rlim_t kOneAtATime = 100;
  ASSERT_EQ(exchanges_at_once(kOneAtATime), 1u);
  std::optional<SoftDescriptorLimit> limit;
  limit.emplace(kOneAtATime);

  Request held = get(main_origin() + "/held");
  held.time_limit = 60s;
  queued.start(held, {});
  ASSERT_TRUE(testing::server_count_reaches(client, main_origin(), "held", 1));
  std::promise<Outcome> latecomer_ended;
  Request latecomer = get(main_origin() + "/quick?late");
  latecomer.time_limit = 5s;
  queued.start(latecomer, {.on_end = [&](Outcome outcome) { latecomer_ended.set_value(outcome); }});

  // Room comes when less than a tenth of the latecomer's time is left (or none, should this
  // thread wake later still: it ends unsent either way).
  std::this_thread::sleep_for(4600ms);
  limit.reset();
  std::promise<Outcome> next_ended;
  queued.start(get(main_origin() + "/quick?next"),
               {.on_end = [&](Outcome outcome) { next_ended.set_value(outcome); }});
  EXPECT_EQ(latecomer_ended.get_future().get(), Outcome::failed_before_head);
  EXPECT_EQ(next_ended.get_future().get(), Outcome::complete);
  for (const auto& entry : testing::server_log(client, main_origin()))
    EXPECT_NE(entry["target"], "/quick?late") << "the latecomer was sent";
}

TEST_F(HttpClient, SharedClientServesRequests) {
  script(client, main_origin(), {{"path", "/s"}, {"body", "shared"}});
  auto result = fetch(shared_client(), get(main_origin() + "/s"));
  EXPECT_EQ(result.outcome, Outcome::complete);
  EXPECT_EQ(result.body, "shared");
}

}  // namespace
}  // namespace shell::http
