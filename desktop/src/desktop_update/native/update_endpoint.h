// The compiled-in update endpoint and its rule.
#pragma once

#include <string_view>

#include "shell/result.h"
#include "shell/url.h"

namespace vorn {

inline constexpr std::string_view kInvalidUpdateEndpoint = "Invalid update endpoint";
inline constexpr std::string_view kUpdateEndpointNotLatestJson =
    "Updates require a public HTTPS latest.json endpoint";

// UPDATE_ENDPOINT, validated: a public HTTPS origin (the app origin's host rules), no query,
// fragment or credentials, and a path that ends in "/latest.json".
shell::Result<shell::Url> update_endpoint();

// The same rule for any text.
shell::Result<shell::Url> validate_update_endpoint(std::string_view text);

}  // namespace vorn
