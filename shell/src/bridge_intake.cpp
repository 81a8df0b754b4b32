#include "shell/bridge_intake.h"

#include "shell/url.h"

namespace shell {
namespace {

// Lets the calling frame read the answer: the bridge answers every origin, and the access check
// decides what that answer is.
std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin) {
  return {{"Content-Type", "application/json"},
          {"Access-Control-Allow-Origin", std::string(origin)},
          {"Vary", "Origin"}};
}

// "bytes=1" among the query's "&"-separated pairs, names and values percent-decoded.
bool asks_for_bytes(std::string_view query) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && percent_decode(pair.substr(0, equals)) == "bytes" &&
        percent_decode(pair.substr(equals + 1)) == "1") {
      return true;
    }
    if (end == std::string_view::npos)
      break;
    query.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::variant<BridgeResponse, CallHead> read_call_head(std::string_view method,
                                                      std::string_view path, std::string_view query,
                                                      std::string_view origin) {
  // The engine sets Origin on the page's cross-origin fetch; page script cannot. Without it the
  // caller is unknown, which the access check treats as an opaque origin.
  const std::string_view caller = origin.empty() ? std::string_view("null") : origin;
  if (method == "OPTIONS") {
    BridgeResponse preflight{204, "", cors_headers(caller)};
    preflight.headers[0].second = "text/plain";
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", kCallArgumentsHeader);
    // WebKit sends no preflight to the shell's scheme; an engine that does may keep this answer.
    preflight.headers.emplace_back("Access-Control-Max-Age", "86400");
    return preflight;
  }
  if (method != "POST")
    return BridgeResponse{405, json_text(Json("page calls use POST")), cors_headers(caller)};
  if (path.starts_with('/'))
    path.remove_prefix(1);
  return CallHead{percent_decode(path), std::string(caller), asks_for_bytes(query)};
}

std::optional<ArgumentBytes> decode_call_arguments(std::string_view encoded) {
  // Each byte takes at most three characters ("%XX"): longer text decodes to too many bytes.
  if (encoded.size() > kMaxCallArgumentsHeaderBytes)
    return std::nullopt;
  const std::string decoded = percent_decode(encoded);
  if (decoded.size() > kMaxCallArgumentBytes)
    return std::nullopt;
  return ArgumentBytes(decoded.begin(), decoded.end());
}

Result<CallArguments> read_call_arguments(const CallHead& head, ArgumentBytes bytes) {
  if (head.raw_bytes)
    return CallArguments(std::move(bytes));
  if (bytes.empty())
    return CallArguments(Json::object());
  auto parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    return fail("invalid args for command `" + head.command + "`: malformed JSON");
  return CallArguments(std::move(parsed));
}

BridgeResponse call_response(const CallHead& head, bool ok, std::string json) {
  return BridgeResponse{ok ? 200u : 400u, std::move(json), cors_headers(head.origin)};
}

BridgeResponse arguments_too_large_response(const CallHead& head) {
  return BridgeResponse{
      413,
      json_text(Json("Command " + head.command + " refused: its arguments are larger than " +
                     std::to_string(kMaxCallArgumentBytes) + " bytes")),
      cors_headers(head.origin)};
}

}  // namespace shell
