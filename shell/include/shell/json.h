// The shell's JSON value: nlohmann::json, whose objects keep their members in byte order of the
// names, and whose parser keeps the last value of a repeated member.
#pragma once

#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;
}
