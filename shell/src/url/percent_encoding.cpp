// Percent-encode sets, percent-encoding and -decoding, and the UTF-8 decoding the parser runs on
// its input (URL Standard 1.3 "Percent-encoded bytes"; Encoding Standard "UTF-8 decoder").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/url.h"
#include "url/url_internal.h"

namespace shell::url_internal {
namespace {

constexpr std::uint8_t bit(PercentEncodeSet set) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// One byte per ASCII code point, one bit per percent-encode set. Each set is built on the one
// before it, as the sets are defined.
constexpr std::array<std::uint8_t, 128> make_set_table() {
  std::array<std::uint8_t, 128> table{};
  const auto add = [&table](std::uint8_t bits, std::string_view chars) {
    for (char c : chars)
      table[static_cast<unsigned char>(c)] |= bits;
  };
  const std::uint8_t fragment = bit(PercentEncodeSet::kFragment);
  const std::uint8_t query = bit(PercentEncodeSet::kQuery);
  const std::uint8_t special_query = bit(PercentEncodeSet::kSpecialQuery);
  const std::uint8_t path = bit(PercentEncodeSet::kPath);
  const std::uint8_t userinfo = bit(PercentEncodeSet::kUserinfo);
  const std::uint8_t component = bit(PercentEncodeSet::kComponent);
  const std::uint8_t form = bit(PercentEncodeSet::kFormUrlencoded);

  // C0 control percent-encode set: C0 controls and everything above U+007E.
  const std::uint8_t all = 0xFF;
  for (int c = 0; c < 0x20; ++c)
    table[static_cast<std::size_t>(c)] = all;
  table[0x7F] = all;
  // Fragment: C0 control set and space " < > `.
  add(fragment, " \"<>`");
  // Query: C0 control set and space " # < >.
  const std::uint8_t query_and_up = query | special_query | path | userinfo | component | form;
  add(query_and_up, " \"#<>");
  // Special-query: query set and '.
  add(special_query, "'");
  // Path: query set and ? ^ ` { }.
  const std::uint8_t path_and_up = path | userinfo | component | form;
  add(path_and_up, "?^`{}");
  // Userinfo: path set and / : ; = @ [ \ ] |.
  const std::uint8_t userinfo_and_up = userinfo | component | form;
  add(userinfo_and_up, "/:;=@[\\]|");
  // Component: userinfo set and $ % & + ,.
  add(component | form, "$%&+,");
  // application/x-www-form-urlencoded: component set and ! ' ( ) ~.
  add(form, "!'()~");
  return table;
}

constexpr std::array<std::uint8_t, 128> kSetTable = make_set_table();

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The Encoding Standard's UTF-8 decoder, calling `emit_byte` for each byte of well-formed input
// that is kept and `emit_replacement` where a sequence is invalid.
template <typename Byte, typename Replacement>
void decode_utf8(std::string_view bytes, Byte emit_byte, Replacement emit_replacement) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      emit_byte(i, 1);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0)
        lower = 0xA0;
      if (lead == 0xED)
        upper = 0x9F;
      needed = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0)
        lower = 0x90;
      if (lead == 0xF4)
        upper = 0x8F;
      needed = 3;
    } else {
      emit_replacement();
      ++i;
      continue;
    }
    std::size_t seen = 0;
    bool ok = true;
    while (seen < needed) {
      const std::size_t at = i + 1 + seen;
      if (at >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[at]);
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (ok) {
      emit_byte(i, needed + 1);
    } else {
      // The bad byte is not consumed: it starts the next sequence.
      emit_replacement();
    }
    i += 1 + seen;
  }
}

}  // namespace

void ascii_lowercase_in_place(std::string& s) {
  for (char& c : s)
    c = ascii_lower(c);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  decode_utf8(
      bytes, [](std::size_t, std::size_t) {}, [&valid] { valid = false; });
  return valid;
}

std::string utf8_decode_without_bom(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  decode_utf8(
      bytes, [&](std::size_t at, std::size_t length) { out.append(bytes.substr(at, length)); },
      [&out] { out.append("\xEF\xBF\xBD"); });
  return out;
}

std::u32string utf8_to_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else if (lead >= 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    }
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set) {
  if (byte >= 0x80)
    return true;
  return (kSetTable[byte] & bit(set)) != 0;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
  const char encoded[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0x0F]};
  out.append(encoded, 3);
}

void percent_encode_append(std::string& out, std::string_view utf8, PercentEncodeSet set) {
  // Copy runs that need no encoding in one go.
  std::size_t start = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (in_percent_encode_set(byte, set)) {
      out.append(utf8, start, i - start);
      percent_encode_byte(out, byte);
      start = i + 1;
    }
  }
  out.append(utf8, start, utf8.size() - start);
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      const int high = hex_value(input[i + 1]);
      const int low = hex_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        output.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    output.push_back(c);
  }
  return output;
}

}  // namespace shell::url_internal

namespace shell {
std::string percent_decode(std::string_view input) {
  return url_internal::percent_decode(input);
}
}  // namespace shell
