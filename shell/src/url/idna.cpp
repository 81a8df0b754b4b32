// Domain to ASCII (URL Standard 3.3 "IDNA": the domain parser) on top of libidn2, and Punycode
// (RFC 3492).
//
// The domain parser asks for UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, CheckBidi and CheckJoiners on, non-transitional processing. libidn2 is an
// IDNA2008 library with UTS #46 mapping in front, so it is stricter than that:
//   - it applies the IDNA2008 hyphen rules, label and domain lengths, and the IDNA2008
//     DISALLOWED/CONTEXTO sets (which reject symbols such as U+2665 that UTS #46 allows);
//   - its non-transitional mode runs the Bidi and ContextJ checks, its transitional mode does not
//     but maps the four deviation characters (ß, ς, ZWJ, ZWNJ) away.
// So each non-ASCII label goes to libidn2's non-transitional lookup first, and only when that
// fails for a rule UTS #46 does not have here is it mapped again, shielded from the hyphen and
// length rules (see `map_without_idna2008_rules`): non-transitionally, then, if an IDNA2008 code
// point class was the problem, transitionally; the result is Punycode-encoded here. Left out by
// design: on that second path right-to-left labels fail (their Bidi check cannot be run there),
// and so do labels with a deviation character that only the transitional mapping would accept.
// libidn2's tables (TR46 of Unicode 14) also predate some UTS #46 mapping changes: the ones libidn2
// can take are applied to each label first (uts46_newer_mappings.cpp); code points assigned after
// Unicode 14 fail.

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "url/url_internal.h"

namespace shell {

using namespace url_internal;

namespace url_internal {

// --- RFC 3492 Punycode ---
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias)
    return kTMin;
  if (k >= bias + kTMax)
    return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z')
    return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z')
    return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80)
      output.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic;
  if (basic > 0)
    output.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m)
        m = c;
    }
    if ((m - n) > (kMaxInt - delta) / (handled + 1))
      return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0)
        return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t)
            break;
          output.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        output.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input, std::size_t max_insertions) {
  std::u32string output;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80)
        return std::nullopt;
      output.push_back(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  const std::size_t basic_count = output.size();
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size())
        return std::nullopt;
      const auto digit = decode_digit(input[in++]);
      if (!digit)
        return std::nullopt;
      if (*digit > (kMaxInt - i) / w)
        return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t)
        break;
      if (w > kMaxInt / (kBase - t))
        return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n)
      return std::nullopt;
    n += i / length;
    i %= length;
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
      return std::nullopt;
    if (output.size() - basic_count >= max_insertions)
      return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace url_internal

namespace {

struct Idn2Free {
  void operator()(std::uint8_t* p) const { idn2_free(p); }
};

struct LookupResult {
  int rc = IDN2_OK;
  std::string name;
};

LookupResult idn2_lookup(const std::string& domain, int flags) {
  std::uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()), &raw, flags);
  const std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
  if (rc != IDN2_OK || raw == nullptr)
    return {rc == IDN2_OK ? IDN2_ENCODING_ERROR : rc, {}};
  return {rc, reinterpret_cast<const char*>(raw)};
}

// libidn2 errors for rules that IDNA2008 or DNS have and the domain parser's UTS #46 options do
// not: hyphen placement, lengths, and the IDNA2008 code point classes.
bool is_rule_outside_uts46(int rc) {
  switch (rc) {
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_DISALLOWED:
    case IDN2_UNASSIGNED:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
      return true;
    default:
      return false;
  }
}

// The UTS #46 deviation characters, which transitional processing would map away.
bool is_deviation(char32_t c) {
  return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D;
}

// Code points of the right-to-left blocks (Hebrew through Arabic Extended, the Hebrew and Arabic
// presentation forms, and the right-to-left supplementary ranges).
bool is_in_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// The UTS #46 label separators, which its mapping turns into "."; labels can be handled one by
// one only because of that.
bool is_label_separator(char32_t c) {
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

std::u32string code_points_of(std::string_view ascii_or_alabel) {
  std::u32string out;
  for (char c : ascii_or_alabel)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

// UTS #46 mapping and validation of a label by libidn2 with `flags`, done so that its hyphen and
// length rules cannot apply: the leading run of ASCII is split off (it only needs
// lowercasing), keeping its last code point with the rest when it is a letter or symbol a
// following combining mark could compose with; the trailing run of ASCII is split off (nothing
// composes with a following ASCII code point); the middle part is padded with digits, which never
// compose, before it goes to libidn2 and stripped afterwards.
struct MappedLabel {
  int rc = IDN2_OK;
  std::u32string code_points;
};

MappedLabel map_without_idna2008_rules(const std::u32string& label, int flags) {
  const auto first_non_ascii =
      std::find_if(label.begin(), label.end(), [](char32_t c) { return c >= 0x80; });
  const auto last_non_ascii =
      std::find_if(label.rbegin(), label.rend(), [](char32_t c) { return c >= 0x80; });
  if (first_non_ascii == label.end())
    return {IDN2_ENCODING_ERROR, {}};
  auto core_begin = static_cast<std::size_t>(first_non_ascii - label.begin());
  const auto core_end = static_cast<std::size_t>(label.rend() - last_non_ascii);
  if (core_begin > 0) {
    const char32_t before = label[core_begin - 1];
    if (!(before == '-' || (before >= '0' && before <= '9')))
      --core_begin;
  }
  if (core_begin == 0 && label[0] >= 0x80) {
    // The padding would hide a leading combining mark, which UTS #46 rejects.
    std::string first;
    append_utf8(first, label[0]);
    if (idn2_lookup(first, IDN2_TRANSITIONAL).rc == IDN2_LEADING_COMBINING)
      return {IDN2_LEADING_COMBINING, {}};
  }

  std::string padded = "000";
  for (std::size_t i = core_begin; i < core_end; ++i)
    append_utf8(padded, label[i]);
  padded.push_back('0');
  const LookupResult mapped = idn2_lookup(padded, flags);
  if (mapped.rc != IDN2_OK)
    return {mapped.rc, {}};
  std::optional<std::u32string> core;
  if (mapped.name.size() >= 4 && ascii_iequals(mapped.name.substr(0, 4), "xn--")) {
    core = punycode_decode(std::string_view(mapped.name).substr(4));
  } else {
    core = code_points_of(mapped.name);
  }
  if (!core || core->size() < 4 || core->compare(0, 3, U"000") != 0 || core->back() != U'0') {
    return {IDN2_ENCODING_ERROR, {}};
  }

  std::u32string result;
  result.reserve(label.size());
  for (std::size_t i = 0; i < core_begin; ++i)
    result.push_back(ascii_lower(static_cast<char>(label[i])));
  result.append(*core, 3, core->size() - 4);
  for (std::size_t i = core_end; i < label.size(); ++i) {
    result.push_back(ascii_lower(static_cast<char>(label[i])));
  }
  return {IDN2_OK, std::move(result)};
}

// The code point starting at `at` in well-formed UTF-8, and its length in bytes.
char32_t code_point_at(std::string_view utf8, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1)
    return lead;
  char32_t cp = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t k = 1; k < length && at + k < utf8.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3Fu);
  }
  return cp;
}

// The label with the UTS #46 mappings that libidn2's tables lack applied, or nothing when none
// applies.
std::optional<std::string> apply_newer_mappings(std::string_view label) {
  std::optional<std::string> out;
  std::size_t length = 0;
  for (std::size_t i = 0; i < label.size(); i += length) {
    const char32_t cp = code_point_at(label, i, length);
    const std::optional<std::string_view> mapped =
        cp >= 0x80 ? newer_uts46_mapping(cp) : std::nullopt;
    if (mapped) {
      if (!out)
        out.emplace(label.substr(0, i));
      out->append(*mapped);
    } else if (out) {
      out->append(label.substr(i, length));
    }
  }
  return out;
}

// A non-ASCII label: UTS #46 ToASCII of one label.
std::optional<std::string> unicode_label_to_ascii(const std::string& original) {
  const std::optional<std::string> remapped = apply_newer_mappings(original);
  const std::string& label = remapped ? *remapped : original;
  if (label.find('\0') != std::string::npos)
    return std::nullopt;  // Forbidden anyway.
  LookupResult direct = idn2_lookup(label, IDN2_NONTRANSITIONAL);
  if (direct.rc == IDN2_OK)
    return std::move(direct.name);
  if (!is_rule_outside_uts46(direct.rc))
    return std::nullopt;

  // Right-to-left labels stop here: the padding would change their Bidi check.
  const std::u32string code_points = utf8_to_code_points(label);
  if (std::any_of(code_points.begin(), code_points.end(), is_in_rtl_block))
    return std::nullopt;
  // Non-transitional first, which keeps the ContextJ check and the deviation characters; for the
  // IDNA2008 code point classes, transitional, when no deviation character would be lost.
  MappedLabel result = map_without_idna2008_rules(code_points, IDN2_NONTRANSITIONAL);
  if (result.rc != IDN2_OK && is_rule_outside_uts46(result.rc) &&
      std::none_of(code_points.begin(), code_points.end(), is_deviation)) {
    result = map_without_idna2008_rules(code_points, IDN2_TRANSITIONAL);
  }
  if (result.rc != IDN2_OK)
    return std::nullopt;
  const std::u32string& mapped = result.code_points;
  if (std::all_of(mapped.begin(), mapped.end(), [](char32_t c) { return c < 0x80; })) {
    std::string ascii;
    for (char32_t c : mapped)
      ascii.push_back(static_cast<char>(c));
    return ascii;
  }
  std::optional<std::string> encoded = punycode_encode(mapped);
  if (!encoded)
    return std::nullopt;
  return "xn--" + *encoded;
}

// An ASCII label starting with "xn--" inside a domain that is not all ASCII: UTS #46 decodes it
// and requires the result to be a valid, non-ASCII label, i.e. one that converts back to itself.
bool is_valid_a_label(const std::string& lowercase_label) {
  // A label with more non-ASCII code points than fit a 63-byte A-label cannot convert back here
  // (libidn2 maps at most that much at once), so decoding stops there.
  constexpr std::size_t kMaxNonAscii = 63;
  const std::optional<std::u32string> decoded =
      punycode_decode(std::string_view(lowercase_label).substr(4), kMaxNonAscii);
  if (!decoded || decoded->empty())
    return false;
  if (std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
    return false;
  }
  std::string unicode;
  for (char32_t c : *decoded)
    append_utf8(unicode, c);
  const std::optional<std::string> again = unicode_label_to_ascii(unicode);
  return again && *again == lowercase_label;
}

std::optional<std::string> label_to_ascii(const std::string& label) {
  if (is_ascii(label)) {
    std::string lower = label;
    ascii_lowercase_in_place(lower);
    if (lower.size() >= 4 && lower.compare(0, 4, "xn--") == 0 && !is_valid_a_label(lower)) {
      return std::nullopt;
    }
    return lower;
  }
  return unicode_label_to_ascii(label);
}

// Unicode ToASCII with the domain parser's non-strict options, for a domain that is not ASCII.
std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size() + 8);
  std::string label;
  const auto flush = [&]() -> bool {
    if (!label.empty()) {
      std::optional<std::string> ascii = label_to_ascii(label);
      if (!ascii)
        return false;
      result += *ascii;
    }
    label.clear();
    return true;
  };
  std::size_t length = 0;
  for (std::size_t i = 0; i < domain.size(); i += length) {
    const char32_t cp = code_point_at(domain, i, length);
    if (is_label_separator(cp)) {
      if (!flush())
        return std::nullopt;
      result.push_back('.');
    } else {
      label.append(domain.substr(i, length));
    }
  }
  if (!flush())
    return std::nullopt;
  return result;
}

// Unicode ToASCII with the strict options (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// on). libidn2's lookup checks hyphens and lengths itself.
std::optional<std::string> strict_to_ascii(std::string_view domain) {
  const std::string input(domain);
  if (input.find('\0') != std::string::npos)
    return std::nullopt;
  // Not IDN2_USE_STD3_ASCII_RULES: libidn2 then drops the code points those rules disallow,
  // where UTS #46 fails. They are checked on the result instead: STD3 rules leave only letters,
  // digits and hyphens in labels.
  LookupResult result = idn2_lookup(input, IDN2_NONTRANSITIONAL);
  if (result.rc != IDN2_OK)
    return std::nullopt;
  std::string_view name = result.name;
  for (char c : name) {
    if (!(is_ascii_alphanumeric(c) || c == '-' || c == '.'))
      return std::nullopt;
  }
  if (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  if (name.empty() || name.size() > 253)
    return std::nullopt;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    if (dot == start || dot - start > 63)
      return std::nullopt;
    start = dot + 1;
  }
  return std::move(result.name);
}

}  // namespace

// 3.3 The domain parser.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // The parser runs on scalar values; bytes that are not UTF-8 become U+FFFD, which fails below.
  std::string decoded;
  if (!is_valid_utf8(domain)) {
    decoded = utf8_decode_without_bom(domain);
    domain = decoded;
  }
  if (be_strict)
    return strict_to_ascii(domain);

  std::optional<std::string> result;
  if (is_ascii(domain)) {
    // ASCII input is only lowercased, whatever ToASCII would say, for compatibility with the web.
    result.emplace(domain);
    ascii_lowercase_in_place(*result);
  } else {
    result = unicode_to_ascii(domain);
    if (!result)
      return std::nullopt;
  }
  if (result->empty())
    return std::nullopt;
  for (char c : *result) {
    if (is_forbidden_domain_code_point(c))
      return std::nullopt;
  }
  return result;
}

}  // namespace shell
