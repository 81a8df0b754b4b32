// The shell's JSON value: nlohmann::json, whose objects keep their members in byte order of the
// names, and whose parser keeps the last value of a repeated member.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;

// Compact JSON text of the value. Writing cannot fail: a string that is not valid UTF-8 (a name
// or text that came from outside) is written with U+FFFD in place of each invalid sequence,
// where the plain writer would throw.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace shell
