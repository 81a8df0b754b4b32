// How a request to the command bridge's scheme is read, apart from any engine: its head (method,
// command name, query, the engine-set Origin) before any byte of the body, then its body, then
// the response that carries the call's answer. Backends hand requests over as `BridgeRequest`;
// the core judges the caller from the head alone and reads the body only for an admitted call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/command.h"
#include "shell/result.h"

namespace shell {

// The largest body a call may carry. Every command's arguments fit in a few KiB; a longer body
// is refused without being read further.
inline constexpr std::size_t kMaxCallBodyBytes = 64 * 1024;

struct BridgeResponse {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

using BodyBytes = std::vector<std::uint8_t>;

// A request to the bridge's scheme, as the backend hands it to the core on the main thread.
struct BridgeRequest {
  std::string method;
  std::string path;           // as in the address: percent-encoded, with its leading "/"
  std::string query;          // as in the address, without the "?"
  std::string origin;         // the Origin header, which the engine sets; empty without one
  std::string webview_label;  // the shell's web view it came from; empty for none
  // Reads the body, at most `limit` + 1 bytes of it, and calls `done` on the main thread with
  // the body, or with nothing when it is longer than `limit`. Nothing of the body is read before
  // this is called. When the body cannot be read, `done` is dropped uncalled.
  std::function<void(std::size_t limit, std::function<void(std::optional<BodyBytes>)> done)>
      read_body;
  // Sends the response, once, from any thread.
  std::function<void(BridgeResponse)> respond;
};

// The head of a call: what is known before the body.
struct CallHead {
  std::string command;  // the path percent-decoded, every byte kept
  std::string origin;   // the Origin header; "null" when the engine sent none
  bool raw_bytes = false;
};

// Reads the head: a preflight or a method other than POST is answered at once; otherwise the
// call's head.
std::variant<BridgeResponse, CallHead> read_call_head(std::string_view method,
                                                      std::string_view path, std::string_view query,
                                                      std::string_view origin);

// The call's arguments from its body: raw bytes as they are, or JSON text (an empty body is an
// empty object). A body that is no JSON is an error with the refusal text.
Result<CallArguments> read_call_arguments(const CallHead& head, BodyBytes body);

// The response that carries the call's answer: status 200 with the value, 400 with the refusal
// or error, as JSON text.
BridgeResponse call_response(const CallHead& head, bool ok, std::string json);

// The refusal of a body longer than kMaxCallBodyBytes (status 413).
BridgeResponse body_too_large_response(const CallHead& head);

}  // namespace shell
