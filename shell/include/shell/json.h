// The shell's JSON value: nlohmann::json, whose objects keep their members in byte order of the
// names, and whose parser keeps the last value of a repeated member.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;

// Compact JSON text of the value. Writing cannot fail: a string that is not valid UTF-8 (a name
// or text that came from outside) is written with U+FFFD in place of each invalid sequence,
// where the plain writer would throw.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One JSON text and nothing else: a value with white space (space, tab, line feed, carriage
// return) around it; nothing when the text is anything more or less. The plain parser is more
// lenient at both ends: it skips a UTF-8 byte-order mark in front, and it reads a NUL byte as
// the end of its input, so "{}\0anything" would come out as {}. A raw NUL is valid nowhere in
// JSON (inside a string it must be escaped), so a text that holds one is refused whole.
inline std::optional<Json> parse_json_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}
}  // namespace shell
