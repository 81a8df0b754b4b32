// Hosts: the host parser, the IPv4, IPv6 and opaque-host parsers, and the host serializer
// (URL Standard 3, "Hosts (domains and IP addresses)").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/url_internal.h"

namespace shell {

using namespace url_internal;

std::string Host::serialize() const {
  std::string out;
  serialize_host(out, *this);
  return out;
}

namespace url_internal {

// 3.5 Host parsing: the host parser.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    return Host{*address};
  }
  if (is_opaque) {
    auto opaque = parse_opaque_host(input);
    if (!opaque)
      return std::nullopt;
    if (opaque->empty())
      return Host{Host::Empty{}};
    return Host{Host::Opaque{std::move(*opaque)}};
  }
  // The callers never pass the empty string here (special URLs fail on an empty host first).
  if (input.empty())
    return std::nullopt;

  // Percent-decode, then read the bytes as UTF-8, bad sequences becoming U+FFFD (which the domain
  // parser rejects).
  std::optional<std::string> ascii_domain;
  if (input.find('%') == std::string_view::npos) {
    ascii_domain = domain_to_ascii(input, false);  // Already well-formed UTF-8.
  } else {
    ascii_domain = domain_to_ascii(percent_decode(input), false);  // Checks the UTF-8 itself.
  }
  if (!ascii_domain)
    return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4)
      return std::nullopt;
    return Host{Host::Ipv4{*ipv4}};
  }
  return Host{Host::Domain{std::move(*ascii_domain)}};
}

namespace {

// The last label, ignoring one trailing empty label (a trailing dot).
std::string_view last_ipv4_part(std::string_view input) {
  if (!input.empty() && input.back() == '.')
    input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

struct Ipv4Number {
  std::uint64_t value = 0;  // Saturates far above 2^32: such a part fails either way.
};

// 3.5 The IPv4 number parser (the validation-error flag is not kept: errors are not reported).
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty())
    return Ipv4Number{0};
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix)
      return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated)
      value = kSaturated;
  }
  return Ipv4Number{value};
}

}  // namespace

// 3.5 The ends in a number checker.
bool ends_in_a_number(std::string_view input) {
  const std::string_view last = last_ipv4_part(input);
  if (last.empty())
    return false;
  bool all_digits = true;
  for (char c : last) {
    if (!is_ascii_digit(c)) {
      all_digits = false;
      break;
    }
  }
  if (all_digits)
    return true;
  // Otherwise only "0x"/"0X" followed by hex digits parses as a number.
  return parse_ipv4_number(last).has_value();
}

// 3.5 The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.' && input.size() > 1)
    input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4)
      return std::nullopt;  // More than four parts.
    auto number = parse_ipv4_number(part);
    if (!number)
      return std::nullopt;
    numbers[count++] = number->value;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit)
    return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// 3.5 The IPv6 parser.
std::optional<Host::Ipv6> parse_ipv6(std::string_view input) {
  Host::Ipv6 address;
  auto& pieces = address.pieces;
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  const auto c_at = [&](std::size_t at) -> int {
    return at < n ? static_cast<unsigned char>(input[at]) : -1;
  };

  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':')
      return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c_at(pointer) != -1) {
    if (piece_index == 8)
      return std::nullopt;
    if (c_at(pointer) == ':') {
      if (compress)
        return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && pointer < n && is_ascii_hex_digit(input[pointer])) {
      const char c = input[pointer];
      const unsigned digit = is_ascii_digit(c) ? static_cast<unsigned>(c - '0')
                                               : static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
      value = value * 0x10 + digit;
      ++pointer;
      ++length;
    }
    if (c_at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0)
        return std::nullopt;
      pointer -= length;
      if (piece_index > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (c_at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (pointer >= n || !is_ascii_digit(input[pointer]))
          return std::nullopt;
        while (pointer < n && is_ascii_digit(input[pointer])) {
          const auto number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // Leading zero.
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255)
            return std::nullopt;
          ++pointer;
        }
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    }
    if (c_at(pointer) == ':') {
      ++pointer;
      if (c_at(pointer) == -1)
        return std::nullopt;
    } else if (c_at(pointer) != -1) {
      return std::nullopt;
    }
    pieces[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// 3.5 The opaque-host parser.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c))
      return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, PercentEncodeSet::kC0Control);
  return out;
}

// 3.6 Host serializing: the IPv4 serializer.
void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFFu);
    if (i != 0)
      out.push_back('.');
  }
}

namespace {

// 3.6 Find the IPv6 address compressed piece index: the first longest run of two or more zeros.
std::optional<std::size_t> compressed_piece_index(const Host::Ipv6& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.pieces.size(); ++i) {
    if (address.pieces[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index)
        found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size)
    return found_index;
  return longest_index;
}

}  // namespace

// 3.6 The IPv6 serializer.
void serialize_ipv6(std::string& out, const Host::Ipv6& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::optional<std::size_t> compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.pieces.size(); ++i) {
    const std::uint16_t piece = address.pieces[i];
    if (ignore0 && piece == 0)
      continue;
    ignore0 = false;
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      if (leading && digit == 0 && shift != 0)
        continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7)
      out.push_back(':');
  }
}

// 3.6 The host serializer.
void serialize_host(std::string& out, const Host& host) {
  if (const auto* ipv4 = std::get_if<Host::Ipv4>(&host.value)) {
    serialize_ipv4(out, ipv4->address);
  } else if (const auto* ipv6 = std::get_if<Host::Ipv6>(&host.value)) {
    out.push_back('[');
    serialize_ipv6(out, *ipv6);
    out.push_back(']');
  } else if (const auto* domain = std::get_if<Host::Domain>(&host.value)) {
    out += domain->ascii;
  } else if (const auto* opaque = std::get_if<Host::Opaque>(&host.value)) {
    out += opaque->text;
  }
}

}  // namespace url_internal
}  // namespace shell
