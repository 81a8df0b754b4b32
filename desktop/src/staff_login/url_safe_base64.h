// The URL-safe Base64 alphabet of handoff parts, approval proofs and device secrets.
#pragma once

#include <string_view>

namespace vorn {

// Every byte one of A-Z, a-z, 0-9, "-" and "_" (no padding).
constexpr bool is_url_safe_base64(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

}  // namespace vorn
