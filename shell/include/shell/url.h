// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/).
//
// `parse_url` is the standard's "basic URL parser" without state override; the record keeps the
// standard's components, and the getters return what the standard's API getters return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

// A host as the standard defines it: a domain, an IPv4 or IPv6 address, an opaque host, or the
// empty host.
struct Host {
  struct Domain {
    std::string ascii;
    bool operator==(const Domain&) const = default;
  };
  struct Ipv4 {
    std::uint32_t address = 0;
    bool operator==(const Ipv4&) const = default;
  };
  struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
    bool operator==(const Ipv6&) const = default;
  };
  struct Opaque {
    std::string text;
    bool operator==(const Opaque&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<Domain, Ipv4, Ipv6, Opaque, Empty> value;

  bool is_domain() const { return std::holds_alternative<Domain>(value); }
  bool is_ip_address() const {
    return std::holds_alternative<Ipv4>(value) || std::holds_alternative<Ipv6>(value);
  }
  // The host serializer: a domain or opaque host as is, IPv4 dotted decimal, IPv6 in brackets.
  std::string serialize() const;

  bool operator==(const Host&) const = default;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  // A URL has either an opaque path (one string, e.g. "mailto:x") or a list of path segments.
  std::variant<std::string, std::vector<std::string>> path = std::vector<std::string>{};
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }

  // The URL serializer (the `href` getter).
  std::string href(bool exclude_fragment = false) const;

  // The API getters.
  std::string protocol() const;   // scheme + ":"
  std::string host_text() const;  // host with ":" port when a port is set ("host" getter)
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "" for an absent or empty query, else "?" + query
  std::string hash() const;    // "" for an absent or empty fragment, else "#" + fragment

  bool operator==(const Url&) const = default;
};

// The basic URL parser. Any byte string is accepted as input; invalid UTF-8 is read as the
// standard reads it after decoding (each bad sequence becomes U+FFFD). Returns nothing on failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, or nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// An origin: a tuple (scheme, host, port) or an opaque origin.
struct Origin {
  struct Tuple {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;  // nothing when the scheme's default
  };
  struct Opaque {};

  std::variant<Tuple, Opaque> value;

  bool is_opaque() const { return std::holds_alternative<Opaque>(value); }
  // The ASCII serialization of an origin; "null" for an opaque origin.
  std::string serialize() const;
};

// The URL's origin (https://url.spec.whatwg.org/#concept-url-origin), the blob rule included.
Origin url_origin(const Url& url);

// "Same origin": two tuple origins with equal scheme, host and port. An opaque origin is the same
// as no origin here: each computation of an opaque origin yields a new, unique origin.
bool same_origin(const Origin& a, const Origin& b);

// The standard's "percent-decode": each "%" followed by two hex digits becomes that byte, and
// everything else (a "%" without two hex digits after it included) stays as it is. The result
// may be any bytes: NUL, or not UTF-8.
std::string percent_decode(std::string_view input);

// Domain to ASCII (UTS #46 through libidn2), as the host parser uses it; nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace shell
