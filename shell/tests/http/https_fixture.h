// What the tests against testing/with_https_servers.py share: the servers' origins, a blocking
// exchange for test code, and the scripted server's control paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <ostream>
#include <string>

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

struct Exchange {
  Outcome outcome = Outcome::failed_before_head;
  std::optional<Head> head;
  std::string body;
  std::size_t chunks = 0;
};

// Runs the request to its end and gathers what came back; `keep_going` may stop the body.
inline Exchange fetch(Client& client, Request request,
                      std::function<bool(const std::string& body_so_far)> keep_going = {}) {
  auto exchange = std::make_shared<Exchange>();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  client.start(std::move(request), Handlers{.on_head =
                                                [exchange](const Head& head) {
                                                  exchange->head = head;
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
                                                  done->set_value();
                                                }});
  finished.wait();
  return *exchange;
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

inline void reset_server(Client& client, const std::string& origin) {
  Request request = get(origin + "/_reset");
  request.method = "POST";
  (void)fetch(client, request);
}

}  // namespace shell::http::testing
