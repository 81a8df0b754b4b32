// The update manifest and the small rules around it.
#include <charconv>

#include "shell/updater.h"

namespace shell::updater {
namespace {

// Looked up in this order.
constexpr const char* kPlatformKeys[] = {"darwin-aarch64-app", "darwin-aarch64"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A member that, when present and not null, must be a string.
Result<std::optional<std::string>> optional_string(const Json& object, const char* name) {
  // An absent member and a JSON null both yield an empty optional. Only a present value of another
  // type is an error.
  auto found = object.find(name);
  if (found == object.end() || found->is_null())
    return std::optional<std::string>();
  if (!found->is_string())
    return fail(std::string("the manifest's ") + name + " is not a string");
  return std::optional<std::string>(found->get<std::string>());
}

struct Entry {
  Url url;
  std::string signature;
};

// Used both for one entry under "platforms" and for the whole manifest when "platforms" is absent
// or null.
Result<Entry> read_entry(const Json& object) {
  if (!object.is_object())
    return fail("a platform entry is not an object");
  auto url = optional_string(object, "url");
  auto signature = optional_string(object, "signature");
  // The first two tests catch a member of the wrong type, and the last two catch one that is
  // missing or null.
  if (!url || !signature || !*url || !*signature)
    return fail("a platform entry lacks its url or signature");
  auto parsed = parse_url(**url);
  if (!parsed)
    return fail("a package address is not a URL");
  return Entry{std::move(*parsed), std::move(**signature)};
}

}  // namespace

// Every byte must be visible ASCII, so any space or control byte is refused. One leading '+' is
// then allowed, and the rest must be digits only. For example, "+42" gives 42, "4 2" gives
// nothing, and a digit string past the uint64 range fails in from_chars.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    if (c < 0x21 || c > 0x7e)
      return std::nullopt;
  }
  if (value.starts_with('+'))
    value.remove_prefix(1);
  if (value.empty())
    return std::nullopt;
  for (char c : value) {
    if (!is_digit(c))
      return std::nullopt;
  }
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size())
    return std::nullopt;
  return length;
}

// RFC 3339, section 5.6:
//   date-time = full-date "T" full-time;  full-date = date-fullyear "-" date-month "-" date-mday
//   full-time = partial-time time-offset;  partial-time = time-hour ":" time-minute ":"
//   time-second [time-secfrac];  time-secfrac = "." 1*DIGIT;  time-offset = "Z" / time-numoffset
//   time-numoffset = ("+" / "-") time-hour ":" time-minute
// "T" and "Z" may be written in lower case (section 5.6, note).
bool is_rfc3339_date_time(std::string_view text) {
  std::size_t at = 0;
  // Reads exactly `digits` digits and advances only on success. Because the count is fixed, a
  // one-digit month is refused.
  auto number = [&](std::size_t digits, int& out) {
    if (at + digits > text.size())
      return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!is_digit(text[at + i]))
        return false;
      out = out * 10 + (text[at + i] - '0');
    }
    at += digits;
    return true;
  };
  // Accepts any one character from `options`, which is how "Tt", "Zz" and "+-" each allow either
  // form.
  auto literal = [&](std::string_view options) {
    if (at >= text.size() || options.find(text[at]) == std::string_view::npos)
      return false;
    ++at;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!number(4, year) || !literal("-") || !number(2, month) || !literal("-") || !number(2, day) ||
      !literal("Tt") || !number(2, hour) || !literal(":") || !number(2, minute) || !literal(":") ||
      !number(2, second)) {
    return false;
  }
  // Section 5.7: month and day ranges, leap years included; a leap second may be 60.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // A year that divides by 100 but not by 400 gets a 28-day February. The lower bounds of month
  // and day are checked in the line below, before the table is indexed.
  const int days_in_month[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days_in_month[month - 1] || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  // The fraction is optional, but a '.' must be followed by at least one digit.
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at]))
      ++at;
    if (at == start)
      return false;
  }
  // After 'Z' nothing may follow. Without a 'Z', a numeric offset of the form sign, two hour
  // digits, ':' and two minute digits is required.
  if (literal("Zz"))
    return at == text.size();
  int offset_hour, offset_minute;
  if (!literal("+-") || !number(2, offset_hour) || !literal(":") || !number(2, offset_minute))
    return false;
  return offset_hour <= 23 && offset_minute <= 59 && at == text.size();
}

// Returns an empty optional when the manifest's version is not newer than current. Every platform
// entry is still read and checked first, so a malformed manifest fails whatever its version.
Result<std::optional<Update>> read_manifest(const Json& manifest, const SemanticVersion& current) {
  if (!manifest.is_object())
    return fail("the manifest is not a JSON object");

  // The version, under "version" or else "name"; leading lower-case "v"s are not part of it.
  auto version_member = manifest.contains("version") ? "version" : "name";
  // A "version" member that is present but null is not replaced by "name". It leads to the "names
  // no version" failure.
  auto version_text = optional_string(manifest, version_member);
  if (!version_text)
    return fail_with(version_text.error());
  if (!*version_text)
    return fail("the manifest names no version");
  std::string_view bare = **version_text;
  // Every leading 'v' is stripped, so "vv1.2.3" is parsed as "1.2.3".
  while (bare.starts_with('v'))
    bare.remove_prefix(1);
  auto version = parse_semantic_version(bare);
  if (!version)
    return fail("the manifest's version is not a semantic version");

  // The notes are only checked for their type; their value is not kept.
  if (auto notes = optional_string(manifest, "notes"); !notes)
    return fail_with(notes.error());
  auto date = optional_string(manifest, "pub_date");
  if (!date)
    return fail_with(date.error());
  if (*date && !is_rfc3339_date_time(**date))
    return fail("the manifest's pub_date is not an RFC 3339 date-time");

  std::optional<Entry> chosen;
  if (auto platforms = manifest.find("platforms");
      platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail("the manifest's platforms is not an object");
    // Every entry is read and validated, including those for other platforms, before one is
    // chosen.
    std::map<std::string, Entry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value);
      if (!entry)
        return fail_with(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    // The first key of kPlatformKeys found in the map wins, whatever order the JSON lists its
    // members in.
    for (const char* key : kPlatformKeys) {
      if (auto found = entries.find(key); found != entries.end()) {
        chosen = std::move(found->second);
        break;
      }
    }
    if (!chosen)
      return fail("the manifest has no entry for this platform");
  } else {
    auto entry = read_entry(manifest);
    if (!entry)
      return fail_with(entry.error());
    chosen = std::move(*entry);
  }

  // An equal version also counts as no update, because the comparison refuses zero as well as
  // negative results.
  if (compare_versions(*version, current) <= 0)
    return std::optional<Update>();
  Update update;
  update.version = version->to_string();
  update.current_version = current.to_string();
  update.download_url = std::move(chosen->url);
  update.signature = std::move(chosen->signature);
  return std::optional<Update>(std::move(update));
}

}  // namespace shell::updater
