// What the client does with a request it cannot set up: without a network.
#include <gtest/gtest.h>

#include <future>

#include "shell/http.h"

namespace shell::http {
namespace {

TEST(HttpClientSetUp, ARequestThatCannotBeSetUpIsNeverStarted) {
  Client client;
  Request request;
  request.method = "PUT";  // not one the client sends
  request.url = "https://main.vorn.test/x";
  std::promise<Outcome> ended;
  bool head_seen = false;
  client.start(request, {.on_head =
                             [&](const Head&) {
                               head_seen = true;
                               return true;
                             },
                         .on_end = [&](Outcome outcome) { ended.set_value(outcome); }});
  EXPECT_EQ(ended.get_future().get(), Outcome::not_started);
  EXPECT_FALSE(head_seen);
}

}  // namespace
}  // namespace shell::http
