// Internals of the URL parser shared between its translation units.
//
// The parser works on UTF-8: input bytes are first decoded as the URL Standard's "UTF-8 decode
// without BOM" does (each invalid sequence becomes U+FFFD) and kept in UTF-8 form. Every decision
// of the state machine compares the current code point with ASCII, and a non-ASCII code point is
// only ever copied or percent-encoded, which gives the same result whether done per code point or
// per UTF-8 byte. So the state machine steps through bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.h"

namespace shell::url_internal {

// --- Code point classes (URL Standard, "Infrastructure") ---

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}
void ascii_lowercase_in_place(std::string& s);
bool ascii_iequals(std::string_view a, std::string_view b);

// --- UTF-8 (Encoding Standard decoder) ---

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);
// "UTF-8 decode without BOM", result kept as UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_decode_without_bom(std::string_view bytes);
// Code points of well-formed UTF-8.
std::u32string utf8_to_code_points(std::string_view utf8);
void append_utf8(std::string& out, char32_t code_point);

// --- Percent-encoding (URL Standard 1.3, "Percent-encoded bytes") ---

enum class PercentEncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

// Whether the byte is in the set. Bytes of non-ASCII code points (>= 0x80) are in every set.
bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);
// UTF-8 percent-encode: `utf8` is already UTF-8, so encoding per byte is encoding per code point.
void percent_encode_append(std::string& out, std::string_view utf8, PercentEncodeSet set);
void percent_encode_byte(std::string& out, unsigned char byte);
inline void percent_encode_append(std::string& out, char byte, PercentEncodeSet set) {
  if (in_percent_encode_set(static_cast<unsigned char>(byte), set)) {
    percent_encode_byte(out, static_cast<unsigned char>(byte));
  } else {
    out.push_back(byte);
  }
}
// Percent-decode a string into bytes (the result may be invalid UTF-8).
std::string percent_decode(std::string_view input);

// --- Hosts (URL Standard 3) ---

namespace detail {
inline constexpr std::uint8_t kForbiddenHost = 1;
inline constexpr std::uint8_t kForbiddenDomain = 2;
constexpr std::array<std::uint8_t, 128> make_forbidden_table() {
  std::array<std::uint8_t, 128> table{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    table[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
  }
  for (std::size_t c = 0; c < 0x20; ++c)
    table[c] |= kForbiddenDomain;
  table['%'] |= kForbiddenDomain;
  table[0x7F] |= kForbiddenDomain;
  return table;
}
inline constexpr std::array<std::uint8_t, 128> kForbidden = make_forbidden_table();
}  // namespace detail

// A forbidden host code point (3.2), for ASCII bytes; non-ASCII is never one.
inline bool is_forbidden_host_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && (detail::kForbidden[byte] & detail::kForbiddenHost) != 0;
}
// A forbidden domain code point: forbidden host code point, C0 control, "%" or DELETE.
inline bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && (detail::kForbidden[byte] & detail::kForbiddenDomain) != 0;
}

// The host parser (3.5). `input` is UTF-8; `is_opaque` is "url is not special".
std::optional<Host> parse_host(std::string_view input, bool is_opaque);
bool ends_in_a_number(std::string_view input);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Host::Ipv6> parse_ipv6(std::string_view input);
std::optional<std::string> parse_opaque_host(std::string_view input);
void serialize_ipv4(std::string& out, std::uint32_t address);
void serialize_ipv6(std::string& out, const Host::Ipv6& address);
void serialize_host(std::string& out, const Host& host);

// --- IDNA helpers (RFC 3492 Punycode) ---

std::optional<std::string> punycode_encode(std::u32string_view input);
// A UTS #46 mapping (UTF-8, empty when ignored) that libidn2's older tables lack, if any.
std::optional<std::string_view> newer_uts46_mapping(char32_t code_point);
// Decoding fails past `max_insertions` non-basic code points: each costs a copy of the output,
// so an unbounded count would make decoding quadratic in the input.
std::optional<std::u32string> punycode_decode(std::string_view input,
                                              std::size_t max_insertions = 1024);

// --- URLs (URL Standard 4) ---

bool is_special_scheme(std::string_view scheme);
// The URL path serializer (4.5), appended to `out`.
void serialize_path(std::string& out, const Url& url);

}  // namespace shell::url_internal
