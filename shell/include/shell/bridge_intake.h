// How a request to the command bridge's scheme is read, apart from any engine. A call is all head:
// the method, the command name in the path, the engine-set Origin, and the arguments in one
// request header. The body is never read: the engine cannot hand every kind of body over safely
// (a page's Blob body crashes it), and a body the shell never reads costs it nothing. Backends
// hand requests over as `BridgeRequest`; the core judges the caller before it decodes anything.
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

// The largest arguments a call may carry, decoded. Every command's arguments fit in a few KiB.
inline constexpr std::size_t kMaxCallArgumentBytes = 64 * 1024;

// The request header that carries a call's arguments, percent-encoded: JSON text, or raw bytes
// when the query says "bytes=1". Without it (or empty) a call has no arguments.
inline constexpr const char* kCallArgumentsHeader = "Shell-Arguments";

// The longest header text that can decode to arguments within the limit ("%XX" for each byte).
// A backend need hand over no more than one byte past it: longer text is refused either way.
inline constexpr std::size_t kMaxCallArgumentsHeaderBytes = 3 * kMaxCallArgumentBytes;

struct BridgeResponse {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

using ArgumentBytes = std::vector<std::uint8_t>;

// A request to the bridge's scheme, as the backend hands it to the core on the main thread.
struct BridgeRequest {
  std::string method;
  std::string path;           // as in the address: percent-encoded, with its leading "/"
  std::string query;          // as in the address, without the "?"
  std::string origin;         // the Origin header, which the engine sets; empty without one
  std::string webview_label;  // the shell's web view it came from; empty for none
  // The kCallArgumentsHeader header as sent, or its first kMaxCallArgumentsHeaderBytes + 1
  // bytes; empty without one.
  std::string arguments;
  // Sends the response, once, from any thread.
  std::function<void(BridgeResponse)> respond;
};

// What a call is, apart from its arguments.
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

// The arguments' bytes from the header's percent-encoded text; nothing when they are longer than
// kMaxCallArgumentBytes. Text too long to decode to that size is refused without decoding it.
std::optional<ArgumentBytes> decode_call_arguments(std::string_view encoded);

// The call's arguments from their bytes: raw bytes as they are, or JSON text (no bytes is an
// empty object). Bytes that are no JSON are an error with the refusal text.
Result<CallArguments> read_call_arguments(const CallHead& head, ArgumentBytes bytes);

// The response that carries the call's answer: status 200 with the value, 400 with the refusal
// or error, as JSON text.
BridgeResponse call_response(const CallHead& head, bool ok, std::string json);

// The refusal of arguments longer than kMaxCallArgumentBytes (status 413).
BridgeResponse arguments_too_large_response(const CallHead& head);

}  // namespace shell
