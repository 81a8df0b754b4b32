// The HTTP client for the program's own requests: HTTPS only, server certificates checked against
// the system's trust store, one connection per request, no redirects unless asked for, and a total
// time limit from the start of the request to the end of the body. Proxies come from the
// environment (https_proxy, no_proxy and their kin), as libcurl reads them; a tunnel through a
// proxy is invisible to the caller, who sees the head of the server's answer.
//
// Requests run on one thread of the client, so no caller's thread waits on the network: start()
// returns at once and the handlers run later on the client's thread. Many requests may be under
// way at once; the thread waits for whichever socket or time limit comes first. Handlers
// must be quick (no waiting, no network); hand longer work to the runtime.
//
// The client never takes the descriptors the rest of the process needs: it holds only as many
// connections at once as the descriptor limit in force leaves room for, and further requests
// wait their turn, oldest first, within their time limits (one whose turn comes with less than a
// tenth of its time left ends then, unsent, as if its time had run out). A descriptor it cannot
// get ends that one exchange; when the process has none left even for the client's own thread,
// the exchange ends at once as not_started, on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // an https address
  // Sent as given, in order. Nothing else is added but "accept: */*" (when no Accept header is
  // given) and, for a body, its length: no user agent, cookie or credential.
  std::vector<Header> headers;
  std::string body;  // sent with POST
  // Counted from start() (waiting for a turn, connection and TLS included), however many other
  // requests the client carries, to the end of the body; zero is none.
  std::chrono::milliseconds time_limit{0};
  bool follow_redirects = false;  // when false, a 3xx answer comes back as it is
  // Leaves the answer's Content-Length to the caller, which finds it in the head: the body then
  // runs to the end of the connection (or of its chunked coding), and the caller stops the
  // transfer where the length it reads says the body ends.
  bool ignore_content_length = false;
};

// The status line and header fields of the answer.
struct Head {
  int status = 0;
  std::vector<Header> headers;  // as received; values without surrounding blanks

  // The value of the first field with this name (letter case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class Outcome {
  not_started,         // the request could not be set up: nothing was sent
  complete,            // the whole body arrived
  stopped,             // a handler stopped the transfer
  failed_before_head,  // sending failed, or no head arrived within the limit
  failed_in_body,      // the head arrived, then reading the body failed or ran past the limit
};

struct Handlers {
  // Once, when the head has arrived; false stops the transfer before the body.
  std::function<bool(const Head&)> on_head = {};
  // For each piece of the body, in order; false stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk = {};
  // Exactly once, last.
  std::function<void(Outcome)> on_end = {};
};

class Client {
 public:
  Client();   // starts the client's thread
  ~Client();  // ends transfers still running (as failures) and joins the thread
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the exchange and returns at once.
  void start(Request request, Handlers handlers);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The process's client, started on first use.
Client& shared_client();

}  // namespace shell::http
