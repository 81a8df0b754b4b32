// staff_login against a hostile staff admin server: the page's calls go through the real bridge
// path and the dispatcher to the shell's real HTTP client, and from there to scripted HTTPS
// servers on loopback with a test CA (testing/with_https_servers.py maps staff.vorn.test, the
// test builds' staff admin origin, to one of them).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <set>

#include "app_fixture.h"
#include "http/https_fixture.h"
#include "http/soft_descriptor_limit.h"
#include "staff_login/handoff.h"
#include "staff_login/staff_login.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace http = shell::http;
using shell::Json;

const std::string kFlow = std::string(40, 'F') + "f-_";
const std::string kNonce = std::string(40, 'N') + "n-_";
const std::string kAccount = "staff-account-0001";
const std::string kSignature = std::string(86, 'S');
constexpr std::string_view kUnreachable =
    "Couldn't reach the admin panel. Check your connection and approved network.";
constexpr std::string_view kRefused =
    "This request expired, was canceled, or isn't allowed on this network. Start again from the "
    "admin panel.";
constexpr std::string_view kUnreadable = "Couldn't read the approval";
constexpr std::string_view kInvalidResponse = "Invalid approval response";

std::string action_path(std::string_view action) {
  return std::string(kStaffPathPrefix) + std::string(action);
}

std::string refused(std::string_view message) {
  return "refused " + Json(std::string(message)).dump();
}

Json challenge_args() {
  return {{"operation", "challenge"}, {"flowId", kFlow}};
}

// A size of this process from /proc/self/status, in KiB: "VmRSS" now, "VmHWM" the peak since the
// last reset.
long resident_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}
void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

class HostileStaffServer : public ::testing::Test {
 protected:
  void SetUp() override {
    staff = http::testing::origin_of("VORN_TEST_STAFF_ORIGIN");
    if (staff.empty())
      GTEST_SKIP() << "run through testing/with_https_servers.py";
    if (staff != STAFF_ORIGIN)
      GTEST_SKIP() << "the build's staff admin origin is not " << staff;
    http::testing::reset_server(client, staff);
    http::testing::reset_server(client, http::testing::other_origin());
    fixture.backend->deliver_scheme_urls({"getvorn://staff-sign-in/" + kFlow + "#" + kNonce});
  }

  // A call from the app origin's page in the main web view, as the engine delivers it.
  std::string call(const Json& args) {
    auto reply =
        fixture.backend->page_call("main", testing::app_origin(), "staff_login", args.dump(), 60s);
    if (!reply)
      return "<no reply>";
    return (reply->ok ? "ok " : "refused ") + reply->json;
  }

  // A "challenge" run as the dispatcher runs it, but against `origin` and over `transport`.
  std::future<std::string> challenge_at(std::string origin,
                                        StaffTransport transport = http_staff_transport()) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answered = done->get_future();
    shell::CommandCall command;
    command.app = fixture.app.get();
    command.name = "staff_login";
    command.arguments = challenge_args();
    command.webview = *fixture.app->find_webview("main");
    command.reply = shell::Reply(
        [done](bool ok, std::string json) { done->set_value((ok ? "ok " : "refused ") + json); });
    fixture.app->runtime().spawn([command = std::move(command), transport = std::move(transport),
                                  origin = std::move(origin)]() mutable {
      staff_login(std::move(command), transport, origin);
    });
    return answered;
  }

  void script(std::string_view action, Json entry) {
    entry["path"] = action_path(action);
    http::testing::script(client, staff, entry);
  }
  Json log() { return http::testing::server_log(client, staff); }

  std::string staff;
  http::Client client;
  testing::AppFixture fixture;
};

std::map<std::string, std::vector<std::string>> headers_by_lower_name(const Json& entry) {
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& header : entry["headers"]) {
    std::string name = header[0].get<std::string>();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    headers[name].push_back(header[1].get<std::string>());
  }
  return headers;
}

TEST_F(HostileStaffServer, EachActionHasExactlyItsWireForm) {
  script("challenge", {{"status", 200}, {"body", R"({"b":1,"a":{"d":2,"c":3},"b":4})"}});
  script("approve", {{"status", 200}, {"body", R"({"state":"approved"})"}});
  script("cancel", {{"status", 200}, {"body", "null"}});
  EXPECT_EQ(call(challenge_args()), R"(ok {"a":{"c":3,"d":2},"b":4})");
  const Json proof = {{"signature", kSignature}, {"flow_id", kFlow}, {"account_xid", kAccount}};
  EXPECT_EQ(call({{"operation", "approve"}, {"flowId", kFlow}, {"proof", proof}}),
            R"(ok {"state":"approved"})");
  EXPECT_EQ(call({{"operation", "cancel"}, {"flowId", kFlow}, {"proof", proof}}), "ok null");

  const std::string plain = R"({"flow_id":")" + kFlow + R"(","nonce":")" + kNonce + R"("})";
  const std::string approve = R"({"flow_id":")" + kFlow + R"(","nonce":")" + kNonce +
                              R"(","proof":{"account_xid":")" + kAccount + R"(","flow_id":")" +
                              kFlow + R"(","signature":")" + kSignature + R"("}})";
  EXPECT_EQ(plain.size(), 111u);
  EXPECT_EQ(approve.size(), 295u + kAccount.size());
  const Json received = log();
  ASSERT_EQ(received.size(), 3u);
  const std::pair<const char*, std::string> expected[] = {
      {"challenge", plain}, {"approve", approve}, {"cancel", plain}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [action, body] = expected[i];
    EXPECT_EQ(received[i]["method"], "POST") << action;
    EXPECT_EQ(received[i]["target"], action_path(action));
    EXPECT_EQ(received[i]["body"], body) << action;
    auto headers = headers_by_lower_name(received[i]);
    std::set<std::string> names;
    for (const auto& [name, values] : headers)
      names.insert(name);
    // No user agent, cookie or credential: only what the request needs.
    EXPECT_EQ(names,
              (std::set<std::string>{"host", "accept", "origin", "content-type", "content-length"}))
        << action;
    EXPECT_EQ(headers["origin"], std::vector<std::string>{staff}) << action;
    EXPECT_EQ(headers["content-type"], std::vector<std::string>{"application/json"}) << action;
    EXPECT_EQ(headers["accept"], std::vector<std::string>{"*/*"}) << action;
    EXPECT_EQ(headers["content-length"], std::vector<std::string>{std::to_string(body.size())});
  }
}

TEST_F(HostileStaffServer, AnswersBecomeRepliesOrTheirTexts) {
  const std::string exactly_8192 = "\"" + std::string(8190, 'x') + "\"";
  struct Case {
    const char* name;
    Json script;
    std::string reply;
  };
  const Case cases[] = {
      {"object",
       {{"status", 200}, {"body", R"({"z":{},"a":[1,"x",null,true]})"}},
       R"(ok {"a":[1,"x",null,true],"z":{}})"},
      {"array", {{"status", 200}, {"body", R"([1,"x",null,true])"}}, R"(ok [1,"x",null,true])"},
      {"string", {{"status", 201}, {"body", R"("done")"}}, R"(ok "done")"},
      {"number", {{"status", 299}, {"body", "-12.5"}}, "ok -12.5"},
      {"true", {{"status", 200}, {"body", "true"}}, "ok true"},
      {"false", {{"status", 200}, {"body", "false"}}, "ok false"},
      {"null", {{"status", 200}, {"body", "null"}}, "ok null"},
      {"trailing_white_space", {{"status", 200}, {"body", "{} \r\n\t "}}, "ok {}"},
      {"trailing_garbage", {{"status", 200}, {"body", "{} ;"}}, refused(kInvalidResponse)},
      {"two_values", {{"status", 200}, {"body", "{}{}"}}, refused(kInvalidResponse)},
      // The server sends U+00EF U+00BB U+00BF as the bytes EF BB BF: a UTF-8 byte-order mark.
      {"byte_order_mark_before",
       {{"status", 200}, {"body", "\u00EF\u00BB\u00BF{}"}},
       refused(kInvalidResponse)},
      {"nul_then_garbage",
       {{"status", 200}, {"body", std::string("{}\0;", 4)}},
       refused(kInvalidResponse)},
      {"empty_200", {{"status", 200}, {"body", ""}}, refused(kInvalidResponse)},
      {"204", {{"status", 204}}, refused(kInvalidResponse)},
      {"exactly_8192", {{"status", 200}, {"body", exactly_8192}}, "ok " + exactly_8192},
      {"exactly_8192_in_pieces",
       {{"status", 200},
        {"pieces",
         {{{"text", exactly_8192.substr(0, 4096)}},
          {{"text", exactly_8192.substr(4096)}, {"delay", 0.2}}}}},
       "ok " + exactly_8192},
      // The 8193rd byte arrives on its own, after the first 8192 were taken.
      {"8193rd_byte_later",
       {{"status", 200}, {"pieces", {{{"text", exactly_8192}}, {{"text", " "}, {"delay", 0.3}}}}},
       refused(kInvalidResponse)},
      {"400", {{"status", 400}, {"body", "{}"}}, refused(kRefused)},
      {"404", {{"status", 404}, {"body", "{}"}}, refused(kRefused)},
      {"429", {{"status", 429}, {"body", "{}"}}, refused(kRefused)},
      {"500", {{"status", 500}, {"body", "{}"}}, refused(kRefused)},
      {"503", {{"status", 503}, {"body", "{}"}}, refused(kRefused)},
  };
  for (const auto& c : cases) {
    script("challenge", c.script);
    EXPECT_EQ(call(challenge_args()), c.reply) << c.name;
  }
  // None of the answers touched the handoff.
  EXPECT_EQ(call({{"operation", "pending"}}), R"(ok {"flow_id":")" + kFlow + R"("})");
}

TEST_F(HostileStaffServer, RedirectsAreNotFollowed) {
  const std::string target = http::testing::other_origin() + "/elsewhere";
  http::testing::script(client, http::testing::other_origin(),
                        {{"path", "/elsewhere"}, {"status", 200}, {"body", "{}"}});
  for (int status : {301, 302, 303, 307, 308}) {
    http::testing::reset_server(client, staff);
    script("challenge", {{"status", status}, {"headers", {{"Location", target}}}, {"body", "{}"}});
    EXPECT_EQ(call(challenge_args()), refused(kRefused)) << status;
    EXPECT_EQ(log().size(), 1u) << status;
  }
  EXPECT_EQ(http::testing::server_log(client, http::testing::other_origin()).size(), 0u)
      << "the redirect's target was contacted";
}

TEST_F(HostileStaffServer, TransportFailuresAreToldApart) {
  // Stalls past the 15-second limit, both at once: one sends its head and then holds the rest
  // of the body, the other never answers at all.
  script("challenge",
         {{"status", 200}, {"pieces", {{{"text", "{"}}, {{"text", "}"}, {"delay", 25.0}}}}});
  script("cancel", {{"status", 200}, {"body", "{}"}, {"head_delay", 25.0}});
  const auto started = std::chrono::steady_clock::now();
  auto stalled_body = std::async(std::launch::async, [this] { return call(challenge_args()); });
  auto no_head = std::async(std::launch::async, [this] {
    return call({{"operation", "cancel"}, {"flowId", kFlow}});
  });
  EXPECT_EQ(challenge_at(http::testing::untrusted_origin()).get(), refused(kUnreachable));
  EXPECT_EQ(challenge_at("https://nowhere.vorn.test").get(), refused(kUnreachable));
  EXPECT_EQ(stalled_body.get(), refused(kUnreadable));
  EXPECT_EQ(no_head.get(), refused(kUnreachable));
  // The limit ended them, well before the server would have.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(HostileStaffServer, AnExchangeGoesThroughTheEnvironmentsProxy) {
  if (http::testing::proxy_url().empty())
    GTEST_SKIP() << "no test proxy";
  script("challenge", {{"status", 200}, {"body", R"({"state":"challenged"})"}});
  // Through the proxy; then with no_proxy naming the host, directly.
  for (const auto& [no_proxy, tunnels] :
       {std::pair{std::string(), std::vector<std::string>{"staff.vorn.test:443"}},
        std::pair{std::string("staff.vorn.test"), std::vector<std::string>{}}}) {
    http::testing::clear_proxy_tunnels();
    std::string reply;
    {
      http::testing::ProxyEnvironment proxy(no_proxy);
      reply = call(challenge_args());
    }
    EXPECT_EQ(reply, R"(ok {"state":"challenged"})") << "no_proxy=" << no_proxy;
    EXPECT_EQ(http::testing::proxy_tunnels(), tunnels) << "no_proxy=" << no_proxy;
  }
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(HostileStaffServer, SlowSignInsDoNotDelayAQuickCommand) {
  // Sixteen sign-ins whose server holds each answer until the test lets them go.
  script("challenge", {{"status", 200}, {"body", R"({"slow":true})"}, {"hold", true}});
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < 16; ++i)
    slow.push_back(std::async(std::launch::async, [this] { return call(challenge_args()); }));
  // Let go however the test ends, before the sign-ins are waited for.
  http::testing::ReleaseAtEnd release_at_end{client, staff};
  ASSERT_TRUE(http::testing::server_count_reaches(client, staff, "held", 16));
  // The exchanges are under way; quick calls are answered before any of them.
  EXPECT_EQ(call({{"operation", "pending"}}), R"(ok {"flow_id":")" + kFlow + R"("})");
  auto media = fixture.backend->page_call("main", testing::app_origin(), "media_permissions",
                                          R"({"operation":"status"})", 60s);
  ASSERT_TRUE(media);
  std::size_t answered = 0;
  for (auto& reply : slow)
    answered += reply.wait_for(0s) == std::future_status::ready;
  EXPECT_EQ(answered, 0u);
  http::testing::release_held(client, staff);
  for (auto& reply : slow)
    EXPECT_EQ(reply.get(), R"(ok {"slow":true})");
  EXPECT_EQ(log().size(), 16u);
}

TEST_F(HostileStaffServer, ManySignInsOnAStalledServerHoldUpNoOtherAnswer) {
  // Five hundred sign-ins whose server holds its answers past the limit, and then a cancel that
  // it answers at once, under a descriptor limit with room for them all at once (976), as the
  // program has once it has raised its soft limit to the hard one: 4096 is the kernel's own
  // default hard limit. Under the usual soft limit of 1024 the client carries 208 at once and
  // the rest wait their turn, as the end-to-end flood shows.
  constexpr rlim_t kLimit = 4096;
  rlimit machine{};
  getrlimit(RLIMIT_NOFILE, &machine);
  if (machine.rlim_max < kLimit)
    GTEST_SKIP() << "the hard limit on open descriptors here is " << machine.rlim_max;
  http::testing::SoftDescriptorLimit limit(kLimit);
  constexpr std::size_t kStalled = 500;
  script("challenge", {{"status", 200}, {"body", "{}"}, {"head_delay", 25.0}});
  script("cancel", {{"status", 200}, {"body", R"({"state":"canceled"})"}});
  std::vector<std::future<std::string>> stalled;
  for (std::size_t i = 0; i < kStalled; ++i)
    stalled.push_back(challenge_at(staff));
  EXPECT_EQ(call({{"operation", "cancel"}, {"flowId", kFlow}}), R"(ok {"state":"canceled"})");
  for (auto& reply : stalled)
    EXPECT_EQ(reply.get(), refused(kUnreachable));
  // Every one of them was sent, and each ended at its own limit.
  std::size_t challenges = 0;
  for (const auto& entry : log())
    challenges += entry["target"] == action_path("challenge");
  EXPECT_EQ(challenges, kStalled);
}

TEST_F(HostileStaffServer, AnAnswerOfManyMegabytesIsNeverHeldWhole) {
  // 64 MiB offered at once.
  constexpr std::size_t kOffered = std::size_t{64} << 20;
  script("challenge",
         {{"status", 200}, {"pieces", {{{"text", std::string(65536, ' ')}, {"repeat", 1024}}}}});
  auto delivered = std::make_shared<std::atomic<std::size_t>>(0);
  StaffTransport real = http_staff_transport();
  StaffTransport counting = [delivered, real](StaffRequest request,
                                              StaffResponseHandlers handlers) {
    handlers.on_chunk = [delivered, inner = std::move(handlers.on_chunk)](std::string_view chunk) {
      *delivered += chunk.size();
      return inner(chunk);
    };
    real(std::move(request), std::move(handlers));
  };
  const long resident_before = resident_kib("VmRSS");
  reset_peak_resident();
  EXPECT_EQ(challenge_at(staff, counting).get(), refused(kInvalidResponse));
  const long peak = resident_kib("VmHWM");
  // Reading stopped with the first piece that passed the limit.
  EXPECT_LT(delivered->load(), APPROVAL_RESPONSE_LIMIT + 65536);
  std::cout << "many-megabyte answer: " << kOffered << " bytes offered, " << delivered->load()
            << " handed to the command; resident " << resident_before
            << " KiB before the exchange, peak " << peak << " KiB during it\n";
  RecordProperty("bytes_handed_over", static_cast<int>(delivered->load()));
  RecordProperty("peak_resident_kib", static_cast<int>(peak));
}

}  // namespace
}  // namespace vorn
