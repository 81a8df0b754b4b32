// The staff_login command over a scripted staff admin server: the argument reader, the state
// table of the pending handoff, the request it sends and every answer it gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app_fixture.h"
#include "eventually.h"
#include "staff_login/handoff.h"
#include "staff_login/staff_login.h"

namespace vorn {
namespace {

using shell::MonotonicInstant;
using ::testing::HasSubstr;

const std::string kFlow = "flowFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF-_09";
const std::string kNonce = "nonceNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN";
const std::string kOtherFlow = std::string(43, 'O');
const std::string kSignature = std::string(86, 's');

constexpr std::string_view kUnreachable =
    "Couldn't reach the admin panel. Check your connection and approved network.";
constexpr std::string_view kRefused =
    "This request expired, was canceled, or isn't allowed on this network. Start again from the "
    "admin panel.";

// What the scripted server does with the next request.
struct Answer {
  bool not_started = false;  // the transport could not set the request up
  bool unreachable = false;  // fails before the head
  int status = 200;
  std::vector<std::string> chunks{"{\"ok\":true}"};
  StaffTransferEnd end = StaffTransferEnd::Complete;
  std::function<void()> before_end;  // runs after the body, before the end is reported
};

Answer answer(int status, std::vector<std::string> chunks,
              StaffTransferEnd end = StaffTransferEnd::Complete) {
  Answer made;
  made.status = status;
  made.chunks = std::move(chunks);
  made.end = end;
  return made;
}

Answer unreachable_answer() {
  Answer made;
  made.unreachable = true;
  return made;
}

Answer not_started_answer() {
  Answer made;
  made.not_started = true;
  return made;
}

struct ScriptedServer {
  std::mutex mutex;
  std::vector<StaffRequest> requests;
  std::vector<std::string> chunks_taken;
  Answer answer;

  void serve(StaffRequest request, StaffResponseHandlers handlers) {
    Answer now;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      now = answer;
    }
    if (now.not_started)
      return handlers.on_end(StaffTransferEnd::NotStarted);
    if (now.unreachable)
      return handlers.on_end(StaffTransferEnd::FailedBeforeHead);
    if (!handlers.on_status(now.status))
      return handlers.on_end(StaffTransferEnd::Stopped);
    for (const auto& chunk : now.chunks) {
      if (!handlers.on_chunk(chunk))
        return handlers.on_end(StaffTransferEnd::Stopped);
      std::lock_guard lock(mutex);
      chunks_taken.push_back(chunk);
    }
    if (now.before_end)
      now.before_end();
    handlers.on_end(now.end);
  }
};

// The program after its setup hook, with a hand-turned clock and the scripted server.
struct StaffFixture {
  MonotonicInstant clock{5000, 0};
  testing::AppFixture fixture{/*run_setup=*/false};
  std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();

  StaffFixture() {
    handoff->now = [this] { return clock; };
    fixture.app->put_shared_state(handoff);
    fixture.run_status = fixture.app->run();
  }

  void deliver(const std::string& flow = kFlow) {
    fixture.backend->deliver_scheme_urls({"getvorn://staff-sign-in/" + flow + "#" + kNonce});
  }
  std::optional<StaffHandoff> pending() { return **handoff->slot.lock(); }

  // A call from the main web view, run as the dispatcher runs it: as a task on the runtime.
  shell::FakeBackend::PageReply call(const shell::Json& args) {
    auto done = std::make_shared<std::promise<shell::FakeBackend::PageReply>>();
    auto answered = done->get_future();
    shell::CommandCall call;
    call.app = fixture.app.get();
    call.name = "staff_login";
    call.arguments = args;
    call.webview = *fixture.app->find_webview("main");
    call.reply = shell::Reply([done](bool ok, std::string json) {
      done->set_value(shell::FakeBackend::PageReply{ok, std::move(json)});
    });
    StaffTransport transport = [server = server](StaffRequest request,
                                                 StaffResponseHandlers handlers) {
      server->serve(std::move(request), std::move(handlers));
    };
    fixture.app->runtime().spawn(
        [call = std::move(call), transport]() mutable { staff_login(std::move(call), transport); });
    if (answered.wait_for(shell::testing::kWaitBound) != std::future_status::ready)
      return {false, "<no reply>"};
    return answered.get();
  }
};

std::string ok(const shell::Json& value) {
  return value.dump();
}
std::string refused(std::string_view message) {
  return testing::rejection(std::string(message));
}

shell::Json proof(std::string flow = kFlow, std::string account = "account-xid-1",
                  std::string signature = kSignature) {
  return {{"flow_id", flow}, {"account_xid", account}, {"signature", signature}};
}

std::string reply_text(const shell::FakeBackend::PageReply& reply) {
  return (reply.ok ? "ok " : "refused ") + reply.json;
}

TEST(StaffLogin, WithoutALiveHandoffEveryOperationAnswersNull) {
  StaffFixture staff;
  for (const char* operation : {"pending", "challenge", "approve", "cancel", "dismiss"}) {
    EXPECT_EQ(reply_text(staff.call({{"operation", operation}, {"flowId", kFlow}})), "ok null")
        << operation;
  }
  // Stale by one nanosecond: cleared, even by "pending".
  staff.deliver();
  staff.clock = {5300, 1};
  EXPECT_EQ(reply_text(staff.call({{"operation", "pending"}})), "ok null");
  EXPECT_FALSE(staff.pending());
  EXPECT_TRUE(staff.server->requests.empty());
}

TEST(StaffLogin, PendingAnswersTheFlowIdUntilDismissed) {
  StaffFixture staff;
  staff.deliver();
  staff.clock = {5300, 0};  // aged exactly 300 s: still used
  EXPECT_EQ(reply_text(staff.call({{"operation", "pending"}})), "ok " + ok({{"flow_id", kFlow}}));
  // An operation given as a one-member object reads the same.
  EXPECT_EQ(reply_text(staff.call({{"operation", {{"pending", nullptr}}}})),
            "ok " + ok({{"flow_id", kFlow}}));

  const std::pair<shell::Json, std::string> changed[] = {
      {{{"operation", "dismiss"}}, "missing flowId"},
      {{{"operation", "dismiss"}, {"flowId", kOtherFlow}}, "another flow"},
      {{{"operation", "dismiss"}, {"flowId", kFlow.substr(1)}}, "a prefix"},
      {{{"operation", "challenge"}, {"flowId", nullptr}}, "null flowId"},
      {{{"operation", "approve"}, {"flowId", kOtherFlow}, {"proof", proof()}}, "approve"},
  };
  for (const auto& [args, why] : changed) {
    EXPECT_EQ(reply_text(staff.call(args)), "refused " + refused("This request has changed"))
        << why;
  }
  ASSERT_TRUE(staff.pending());

  EXPECT_EQ(reply_text(staff.call({{"operation", "dismiss"}, {"flowId", kFlow}})), "ok null");
  EXPECT_FALSE(staff.pending());
  EXPECT_EQ(reply_text(staff.call({{"operation", "pending"}})), "ok null");
  EXPECT_TRUE(staff.server->requests.empty());
}

TEST(StaffLogin, SendsTheBodyInByteOrderOfNamesAndKeepsTheHandoff) {
  StaffFixture staff;
  staff.deliver();
  const std::string base = "https://staff.vorn.test/staff/v1/vorn-login/desktop/";
  const std::string plain = R"({"flow_id":")" + kFlow + R"(","nonce":")" + kNonce + R"("})";
  ASSERT_EQ(plain.size(), 111u);

  // "challenge" with a well-formed proof: the proof is not sent.
  EXPECT_EQ(
      reply_text(staff.call({{"operation", "challenge"}, {"flowId", kFlow}, {"proof", proof()}})),
      R"(ok {"ok":true})");
  EXPECT_EQ(reply_text(staff.call({{"operation", "cancel"}, {"flowId", kFlow}})),
            R"(ok {"ok":true})");
  // The proof as an array of three strings is the same proof.
  const std::string account = std::string(80, 'a');
  EXPECT_EQ(
      reply_text(staff.call(
          {{"operation", "approve"}, {"flowId", kFlow}, {"proof", {kFlow, account, kSignature}}})),
      R"(ok {"ok":true})");

  ASSERT_EQ(staff.server->requests.size(), 3u);
  const auto& requests = staff.server->requests;
  EXPECT_EQ(requests[0].url, base + "challenge");
  EXPECT_EQ(requests[0].body, plain);
  EXPECT_EQ(requests[1].url, base + "cancel");
  EXPECT_EQ(requests[1].body, plain);
  EXPECT_EQ(requests[2].url, base + "approve");
  EXPECT_EQ(requests[2].body, R"({"flow_id":")" + kFlow + R"(","nonce":")" + kNonce +
                                  R"(","proof":{"account_xid":")" + account + R"(","flow_id":")" +
                                  kFlow + R"(","signature":")" + kSignature + R"("}})");
  EXPECT_EQ(requests[2].body.size(), 295u + account.size());
  for (const auto& request : requests)
    EXPECT_EQ(request.origin, "https://staff.vorn.test");

  // The handoff stays after the server's answers.
  EXPECT_EQ(reply_text(staff.call({{"operation", "pending"}})), "ok " + ok({{"flow_id", kFlow}}));
}

TEST(StaffLogin, ApproveChecksTheProofBeforeSending) {
  StaffFixture staff;
  staff.deliver();
  const std::pair<shell::Json, std::string> cases[] = {
      {nullptr, "Approval required"},
      {proof(kOtherFlow), "Invalid approval"},
      {proof(kFlow, std::string(9, 'a')), "Invalid approval"},
      {proof(kFlow, std::string(81, 'a')), "Invalid approval"},
      {proof(kFlow, std::string(9, 'a') + "+"), "Invalid approval"},
      {proof(kFlow, "account-xid", std::string(85, 's')), "Invalid approval"},
      {proof(kFlow, "account-xid", std::string(87, 's')), "Invalid approval"},
      {proof(kFlow, "account-xid", std::string(85, 's') + "="), "Invalid approval"},
  };
  for (const auto& [given, message] : cases) {
    shell::Json args = {{"operation", "approve"}, {"flowId", kFlow}};
    if (!given.is_null())
      args["proof"] = given;
    EXPECT_EQ(reply_text(staff.call(args)), "refused " + refused(message)) << given;
  }
  EXPECT_TRUE(staff.server->requests.empty());
  EXPECT_EQ(reply_text(staff.call({{"operation", "approve"},
                                   {"flowId", kFlow},
                                   {"proof", proof(kFlow, std::string(10, 'a'))}})),
            R"(ok {"ok":true})");
}

TEST(StaffLogin, ArgumentsAreReadBeforeAnythingElse) {
  StaffFixture staff;
  staff.deliver();
  const std::string prefix = "invalid args `proof` for command `staff_login`: ";
  const std::pair<shell::Json, std::string> cases[] = {
      {{{"operation", "Pending"}},
       "invalid args `operation` for command `staff_login`: unknown variant `Pending`, expected "
       "one of `pending`, `challenge`, `approve`, `cancel`, `dismiss`"},
      {shell::Json::object(),
       "invalid args `operation` for command `staff_login`: command staff_login missing required "
       "key operation"},
      {{{"operation", "pending"}, {"flowId", 5}},
       "invalid args `flowId` for command `staff_login`: invalid type: integer `5`, expected a "
       "string"},
      {{{"operation", "pending"},
        {"proof", {{"flow_id", kFlow}, {"account_xid", "a"}, {"signature", "s"}, {"extra", "x"}}}},
       prefix + "unknown field `extra`, expected one of `flow_id`, `account_xid`, `signature`"},
      {{{"operation", "pending"}, {"proof", {{"flow_id", kFlow}, {"signature", "s"}}}},
       prefix + "missing field `account_xid`"},
      {{{"operation", "pending"},
        {"proof", {{"flow_id", kFlow}, {"account_xid", 1}, {"signature", "s"}}}},
       prefix + "invalid type: integer `1`, expected a string"},
      {{{"operation", "pending"}, {"proof", {kFlow, "a"}}},
       prefix + "invalid length 2, expected struct Proof with 3 elements"},
      {{{"operation", "pending"}, {"proof", {kFlow, "a", "s", "t"}}},
       prefix + "invalid length 4, expected fewer elements in array"},
      {{{"operation", "pending"}, {"proof", {kFlow, true, "s"}}},
       prefix + "invalid type: boolean `true`, expected a string"},
      {{{"operation", "pending"}, {"proof", "text"}},
       prefix + "invalid type: string \"text\", expected struct Proof"},
      {{{"operation", "pending"}, {"proof", 5}},
       prefix + "invalid type: integer `5`, expected struct Proof"},
  };
  for (const auto& [args, message] : cases)
    EXPECT_EQ(reply_text(staff.call(args)), "refused " + refused(message)) << args;
  // Absent and null are the same for the optional arguments.
  EXPECT_EQ(
      reply_text(staff.call({{"operation", "pending"}, {"flowId", nullptr}, {"proof", nullptr}})),
      "ok " + ok({{"flow_id", kFlow}}));
}

TEST(StaffLogin, TheServersAnswersBecomeTheReplies) {
  StaffFixture staff;
  staff.deliver();
  const std::string exactly_8192 = "\"" + std::string(8190, 'x') + "\"";
  struct Case {
    const char* name;
    Answer answer;
    std::string reply;
  };
  const Case cases[] = {
      {"object_rewritten", answer(200, {R"( {"b":1,"a":[true,null],"b":2} )", "\n"}),
       R"(ok {"a":[true,null],"b":2})"},
      {"null_body", answer(200, {"nu", "ll"}), "ok null"},
      {"number", answer(201, {"12.5"}), "ok 12.5"},
      {"string", answer(299, {R"("done")"}), R"(ok "done")"},
      {"exactly_8192", answer(200, {exactly_8192.substr(0, 8000), exactly_8192.substr(8000)}),
       "ok " + exactly_8192},
      {"8193_in_a_later_chunk", answer(200, {exactly_8192, " "}),
       "refused " + refused("Invalid approval response")},
      {"empty_200", answer(200, {}), "refused " + refused("Invalid approval response")},
      {"204", answer(204, {}), "refused " + refused("Invalid approval response")},
      {"trailing_garbage", answer(200, {"{} x"}),
       "refused " + refused("Invalid approval response")},
      {"two_values", answer(200, {"{}{}"}), "refused " + refused("Invalid approval response")},
      // White space around the value and nothing else: no byte-order mark in front, and a NUL
      // does not end the text.
      {"byte_order_mark_before", answer(200, {"\xEF\xBB\xBF{\"ok\":true}"}),
       "refused " + refused("Invalid approval response")},
      {"nul_then_garbage", answer(200, {std::string("{\"ok\":true}\0garbage", 19)}),
       "refused " + refused("Invalid approval response")},
      {"nul_at_the_end", answer(200, {"{\"ok\":true} ", std::string(1, '\0')}),
       "refused " + refused("Invalid approval response")},
      {"301", answer(301, {"{}"}), "refused " + refused(kRefused)},
      {"302", answer(302, {"{}"}), "refused " + refused(kRefused)},
      {"404", answer(404, {"{}"}), "refused " + refused(kRefused)},
      {"500", answer(500, {"{}"}), "refused " + refused(kRefused)},
      {"199", answer(199, {"{}"}), "refused " + refused(kRefused)},
      {"unreachable", unreachable_answer(), "refused " + refused(kUnreachable)},
      // The client for the request could not be built.
      {"client_unavailable", not_started_answer(), "refused " + refused("Approval unavailable")},
      {"body_fails", answer(200, {"{\"a\":"}, StaffTransferEnd::FailedInBody),
       "refused " + refused("Couldn't read the approval")},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(staff.server->mutex);
      staff.server->answer = c.answer;
      staff.server->chunks_taken.clear();
    }
    EXPECT_EQ(reply_text(staff.call({{"operation", "challenge"}, {"flowId", kFlow}})), c.reply)
        << c.name;
    if (c.answer.status < 200 || c.answer.status > 299) {
      EXPECT_TRUE(staff.server->chunks_taken.empty()) << c.name << ": the body was read";
    }
  }
  // None of it touched the handoff.
  ASSERT_TRUE(staff.pending());
  EXPECT_EQ(staff.pending()->flow_id, kFlow);
}

TEST(StaffLogin, ChecksTheCallerBeforeAndAfterTheExchange) {
  StaffFixture staff;
  staff.deliver();
  auto& backend = *staff.fixture.backend;
  // The main web view's page left the app origin while the answer was on its way.
  {
    std::lock_guard lock(staff.server->mutex);
    staff.server->answer.before_end = [&backend] {
      backend.navigate("main", "https://foreign.vorn.test/");
    };
  }
  EXPECT_EQ(reply_text(staff.call({{"operation", "challenge"}, {"flowId", kFlow}})),
            "refused " + refused("Vorn navigated away"));
  // From then on the call is refused before anything else.
  EXPECT_EQ(reply_text(staff.call({{"operation", "pending"}})),
            "refused " + refused("Unavailable for this page"));
  EXPECT_EQ(staff.server->requests.size(), 1u);
}

TEST(StaffLogin, APoisonedLockIsReportedForGood) {
  StaffFixture staff;
  staff.deliver();
  EXPECT_THROW(
      {
        auto lock = staff.handoff->slot.lock();
        throw std::runtime_error("a holder stops while holding the lock");
      },
      std::runtime_error);
  for (const char* operation : {"pending", "dismiss"}) {
    EXPECT_EQ(reply_text(staff.call({{"operation", operation}, {"flowId", kFlow}})),
              "refused " + refused("Approval unavailable"));
  }
}

TEST(StaffOrigin, IsAnHttpsOriginInItsOwnSerialization) {
  const std::pair<std::string, bool> cases[] = {
      {"https://staff.vorn.test", true},    {"https://staff.vorn.test:8443", true},
      {"https://127.0.0.1", true},  // no rule on the host itself
      {"https://staff.vorn.test/", false},  {"https://staff.vorn.test:443", false},
      {"https://STAFF.vorn.test", false},   {"http://staff.vorn.test", false},
      {"https://u@staff.vorn.test", false}, {"https://staff.vorn.test/path", false},
      {"https://staff.vorn.test?q", false}, {"", false},
      {"staff.vorn.test", false},
  };
  for (const auto& [text, valid] : cases) {
    auto origin = staff_origin(text);
    EXPECT_EQ(origin.ok(), valid) << text;
    if (!origin.ok()) {
      EXPECT_EQ(origin.error().message, "Invalid staff origin");
    }
  }
  EXPECT_EQ(staff_request_url("https://s.test", "approve"),
            "https://s.test/staff/v1/vorn-login/desktop/approve");
}

}  // namespace
}  // namespace vorn
