// What the tests against testing/with_https_servers.py share: the servers'
// origins, a blocking exchange for test code, and the scripted server's control
// paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "eventually.h"
#include "shell/http.h"
#include "shell/json.h"

namespace shell::http {

// Outcomes by name in test failures.
inline std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  switch (outcome) {
    case Outcome::not_started:
      return out << "not_started";
    case Outcome::complete:
      return out << "complete";
    case Outcome::stopped:
      return out << "stopped";
    case Outcome::failed_before_head:
      return out << "failed_before_head";
    case Outcome::failed_in_body:
      return out << "failed_in_body";
  }
  return out << "outcome " << static_cast<int>(outcome);
}

}  // namespace shell::http

namespace shell::http::testing {

inline std::string origin_of(const char* role) {
  const char* value = std::getenv(role);
  return value == nullptr ? std::string() : std::string(value);
}
inline std::string main_origin() {
  return origin_of("VORN_TEST_MAIN_ORIGIN");
}
inline std::string other_origin() {
  return origin_of("VORN_TEST_OTHER_ORIGIN");
}
inline std::string untrusted_origin() {
  return origin_of("VORN_TEST_UNTRUSTED_ORIGIN");
}

// The CONNECT proxy beside the servers (testing/connect_proxy.py), and the
// targets of the tunnels it has opened, oldest first.
inline std::string proxy_url() {
  return origin_of("VORN_TEST_PROXY");
}
inline std::vector<std::string> proxy_tunnels() {
  std::ifstream log(origin_of("VORN_TEST_PROXY_LOG"));
  std::vector<std::string> targets;
  for (std::string line; std::getline(log, line);)
    targets.push_back(line);
  return targets;
}
inline void clear_proxy_tunnels() {
  std::ofstream(origin_of("VORN_TEST_PROXY_LOG"), std::ios::trunc);
}

// Points the process's proxy settings at the test proxy while it lives, as a
// user's environment would (libcurl reads them for each new connection), with
// `no_proxy` when not empty. Made and ended only while no request is being set
// up, as the environment is the whole process's.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& no_proxy = "") {
    setenv("https_proxy", proxy_url().c_str(), 1);
    if (!no_proxy.empty())
      setenv("no_proxy", no_proxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    unsetenv("https_proxy");
    unsetenv("no_proxy");
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
};

struct Exchange {
  Outcome outcome = Outcome::failed_before_head;
  std::optional<Head> head;
  std::size_t heads = 0;  // how many times a head was reported (once at most, or never)
  std::string body;
  std::size_t chunks = 0;
};

// Starts the request and gathers what comes back, to be had once it has ended;
// `keep_going` may stop the body.
inline std::future<Exchange> start_fetch(
    Client& client, Request request,
    std::function<bool(const std::string& body_so_far)> keep_going = {}) {
  auto exchange = std::make_shared<Exchange>();
  auto done = std::make_shared<std::promise<Exchange>>();
  auto finished = done->get_future();
  client.start(std::move(request), Handlers{.on_head =
                                                [exchange](const Head& head) {
                                                  exchange->head = head;
                                                  ++exchange->heads;
                                                  return true;
                                                },
                                            .on_chunk =
                                                [exchange, keep_going](std::string_view chunk) {
                                                  exchange->body.append(chunk);
                                                  ++exchange->chunks;
                                                  return !keep_going || keep_going(exchange->body);
                                                },
                                            .on_end =
                                                [exchange, done](Outcome outcome) {
                                                  exchange->outcome = outcome;
                                                  done->set_value(*exchange);
                                                }});
  return finished;
}

// Runs the request to its end and gathers what came back.
inline Exchange fetch(Client& client, Request request,
                      std::function<bool(const std::string& body_so_far)> keep_going = {}) {
  return start_fetch(client, std::move(request), std::move(keep_going)).get();
}

inline Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  request.time_limit = std::chrono::seconds(30);
  return request;
}

// Sets how the server at `origin` answers `script["path"]`.
inline void script(Client& client, const std::string& origin, const Json& entry) {
  Request request;
  request.method = "POST";
  request.url = origin + "/_script";
  request.body = entry.dump();
  request.headers = {{"Content-Type", "application/json"}};
  request.time_limit = std::chrono::seconds(30);
  auto result = fetch(client, request);
  ASSERT_EQ(result.outcome, Outcome::complete) << "scripting " << entry.dump();
  ASSERT_EQ(result.head->status, 200);
}

// What the server at `origin` received, oldest first.
inline Json server_log(Client& client, const std::string& origin) {
  auto result = fetch(client, get(origin + "/_log"));
  EXPECT_EQ(result.outcome, Outcome::complete);
  return Json::parse(result.body);
}

// How many requests scripted with "hold" the server at `origin` holds now ("held"), the most it
// held at once ("most_held"), and how many bodies made of pieces it has begun to send, each after
// its head ("bodies_begun").
inline Json held_requests(Client& client, const std::string& origin) {
  auto result = fetch(client, get(origin + "/_held"));
  EXPECT_EQ(result.outcome, Outcome::complete);
  return Json::parse(result.body);
}

// Waits until the figure `count` above reaches `at_least`; false if it still has not
// at the bound. Each look is an exchange of its own, so the server is asked only now and then.
inline bool server_count_reaches(Client& client, const std::string& origin,
                                 const std::string& count, int at_least) {
  return shell::testing::eventually(
      [&] { return held_requests(client, origin)[count] >= at_least; },
      std::chrono::milliseconds(50));
}

// Answers the requests held now and every later one.
inline void release_held(Client& client, const std::string& origin) {
  Request request = get(origin + "/_release");
  request.method = "POST";
  EXPECT_EQ(fetch(client, request).outcome, Outcome::complete);
}

// Whatever a test does, nothing stays held for the tests after it, nor for what the test itself
// waits for as it ends.
struct ReleaseAtEnd {
  Client& client;
  std::string origin;
  ~ReleaseAtEnd() { release_held(client, origin); }
};

inline void reset_server(Client& client, const std::string& origin) {
  Request request = get(origin + "/_reset");
  request.method = "POST";
  (void)fetch(client, request);
}

}  // namespace shell::http::testing
