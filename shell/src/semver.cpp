// Semantic Versioning 2.0.0: https://semver.org/spec/v2.0.0.html
#include "shell/semver.h"

#include <charconv>

namespace shell {
namespace {

bool is_alphanumeric_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty string is not digits, so an empty identifier never counts as numeric.
bool is_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" passes and "01" is refused. Digits too many for 64 bits make from_chars report
  // result_out_of_range, and the identifier is refused.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (err != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// Splits dot-separated identifiers; each must be non-empty [0-9A-Za-z-]. Numeric pre-release
// identifiers must not have leading zeroes (section 9); build identifiers may (section 10).
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    // A leading, trailing or doubled dot gives an empty part, so "rc..1" and "rc." are refused.
    if (part.empty())
      return std::nullopt;
    for (char c : part) {
      if (!is_alphanumeric_or_hyphen(c))
        return std::nullopt;
    }
    // Only an all-digit part is held to this: "01" is refused, while "0a" is alphanumeric and
    // kept.
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0')
      return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos)
      break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // <version core> [ "-" <pre-release> ] [ "+" <build> ]
  std::string_view core = text;
  // The build is split off first, so a hyphen inside it, as in "1.0.0+build-7", stays in the
  // build. A second '+' fails the build's character check.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false);
    if (!build)
      return std::nullopt;
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // The first hyphen starts the pre-release. Later hyphens, as in "1.0.0-rc-1", stay inside it,
  // and the core cannot hold one.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1), true);
    if (!pre)
      return std::nullopt;
    v.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::nullopt;
    auto number = numeric_identifier(core.substr(0, dot));
    if (!number)
      return std::nullopt;
    *fields[i] = *number;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  // 11.2: major, minor, patch numerically.
  if (auto c = a.major <=> b.major; c != 0)
    return c;
  if (auto c = a.minor <=> b.minor; c != 0)
    return c;
  if (auto c = a.patch <=> b.patch; c != 0)
    return c;
  // 11.3: a pre-release version has lower precedence than the normal version.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // 11.4: identifier by identifier.
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool x_num = is_digits(x);
    const bool y_num = is_digits(y);
    if (x_num && y_num) {
      // With no leading zeroes, the longer number is the larger, so "9" sorts below "10". Equal
      // lengths then compare digit by digit.
      if (auto c = x.size() <=> y.size(); c != 0)
        return c;  // no leading zeroes
      if (auto c = x.compare(y) <=> 0; c != 0)
        return c;
    } else if (x_num != y_num) {
      // A numeric identifier sorts below an alphanumeric one, whatever their characters.
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, more identifiers win: "alpha" sorts below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

namespace {

std::string_view without_leading_zeroes(std::string_view digits) {
  // Keeps the last digit, so "000" becomes "0".
  while (digits.size() > 1 && digits.front() == '0')
    digits.remove_prefix(1);
  return digits;
}

// Numeric build identifiers by value (of any size), then the shorter text first.
std::strong_ordering compare_numeric_build_identifiers(std::string_view x, std::string_view y) {
  auto x_value = without_leading_zeroes(x);
  auto y_value = without_leading_zeroes(y);
  if (auto c = x_value.size() <=> y_value.size(); c != 0)
    return c;
  if (auto c = x_value.compare(y_value) <=> 0; c != 0)
    return c;
  // Equal values order by written length: "7" sorts below "007".
  return x.size() <=> y.size();
}

}  // namespace

// A total order: precedence decides first, and then the build identifiers that precedence ignores.
// A version without a build sorts below the same version with one.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = compare_precedence(a, b); c != 0)
    return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  for (std::size_t i = 0; i < a.build.size() && i < b.build.size(); ++i) {
    const auto& x = a.build[i];
    const auto& y = b.build[i];
    const bool x_num = is_digits(x);
    const bool y_num = is_digits(y);
    if (x_num && y_num) {
      if (auto c = compare_numeric_build_identifiers(x, y); c != 0)
        return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  return a.build.size() <=> b.build.size();
}

std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier follows "-" and each later one follows ".", so {"rc", "1"} is written as
  // "-rc.1".
  for (std::size_t i = 0; i < pre_release.size(); ++i)
    out += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i)
    out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

}  // namespace shell
