// url-conformance FILE...: runs web-platform-tests URL data against shell::parse_url.
//
// Reads `urltestdata.json` entries ({input, base, failure | href, origin, protocol, ...}) and
// `toascii.json` entries ({input, output}); plain strings are comments. A toascii entry is checked
// as the web-platform-tests harness does: "https://{input}/x" must parse to that host (or fail
// when output is null). Prints each mismatch, a summary per file, and last the line
// "N passed, M failed". Exits 0 only when nothing failed.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace {

using nlohmann::json;

struct Tally {
  int passed = 0;
  int failed = 0;
};

std::string as_json(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// JavaScript strings may hold lone surrogates, which JSON allows as \u escapes but UTF-8 cannot
// carry. The URL API sees them as U+FFFD (USVString conversion), so they are rewritten to that.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto hex4 = [&text](std::size_t at) -> int {
    if (at + 4 > text.size())
      return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      if (digit < 0)
        return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  const auto escape_at = [&](std::size_t at) -> int {
    if (at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u')
      return hex4(at + 2);
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const int unit = escape_at(i);
    if (unit < 0) {  // Some other escape: copy it whole so "\\u" is not misread.
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

class Runner {
 public:
  // Checks one expected field; records and prints a mismatch.
  void expect(const json& entry, std::string_view field, const std::string& actual) {
    if (!entry.contains(field))
      return;
    const std::string expected = entry[std::string(field)].get<std::string>();
    if (expected == actual)
      return;
    report(entry, field, as_json(expected), as_json(actual));
  }

  void report(const json& entry, std::string_view field, const std::string& expected,
              const std::string& actual) {
    ok_ = false;
    const json& input = entry.contains("input") ? entry["input"] : json();
    std::cout << "FAIL input=" << input.dump(-1, ' ', false, json::error_handler_t::replace)
              << " base="
              << (entry.contains("base") && entry["base"].is_string()
                      ? as_json(entry["base"].get<std::string>())
                      : std::string("null"))
              << " field=" << field << " expected=" << expected << " actual=" << actual << "\n";
  }

  void run_url_case(const json& entry) {
    const std::string input = entry.at("input").get<std::string>();
    std::optional<shell::Url> base;
    bool base_failed = false;
    if (entry.contains("base") && entry["base"].is_string()) {
      base = shell::parse_url(entry["base"].get<std::string>());
      base_failed = !base;
    }
    std::optional<shell::Url> url;
    if (!base_failed)
      url = shell::parse_url(input, base ? &*base : nullptr);
    if (entry.value("failure", false)) {
      if (url)
        report(entry, "failure", "failure", as_json(url->href()));
      return;
    }
    if (!url) {
      report(entry, "href", as_json(entry.value("href", "")), "failure");
      return;
    }
    expect(entry, "href", url->href());
    expect(entry, "origin", shell::url_origin(*url).serialize());
    expect(entry, "protocol", url->protocol());
    expect(entry, "username", url->username);
    expect(entry, "password", url->password);
    expect(entry, "host", url->host_text());
    expect(entry, "hostname", url->hostname());
    expect(entry, "port", url->port_text());
    expect(entry, "pathname", url->pathname());
    expect(entry, "search", url->search());
    expect(entry, "hash", url->hash());
  }

  void run_toascii_case(const json& entry) {
    const std::string input = entry.at("input").get<std::string>();
    const std::optional<shell::Url> url = shell::parse_url("https://" + input + "/x");
    if (entry.at("output").is_null()) {
      if (url)
        report(entry, "output", "failure", as_json(url->host_text()));
      return;
    }
    const std::string output = entry.at("output").get<std::string>();
    if (!url) {
      report(entry, "output", as_json(output), "failure");
      return;
    }
    const auto check = [&](std::string_view field, const std::string& expected,
                           const std::string& actual) {
      if (expected != actual)
        report(entry, field, as_json(expected), as_json(actual));
    };
    check("host", output, url->host_text());
    check("hostname", output, url->hostname());
    check("pathname", "/x", url->pathname());
    check("href", "https://" + output + "/x", url->href());
  }

  Tally run_file(const std::string& path) {
    Tally tally;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cout << "cannot read " << path << "\n";
      ++tally.failed;
      return tally;
    }
    std::stringstream text;
    text << in.rdbuf();
    json data;
    try {
      data = json::parse(replace_lone_surrogate_escapes(text.str()));
    } catch (const json::exception& e) {
      std::cout << "cannot parse " << path << ": " << e.what() << "\n";
      ++tally.failed;
      return tally;
    }
    for (const json& entry : data) {
      if (!entry.is_object())
        continue;  // A comment.
      ok_ = true;
      // A case whose members have the wrong types (say "origin": null) is a failed case, not
      // the end of the run.
      try {
        if (entry.contains("output")) {
          run_toascii_case(entry);
        } else {
          run_url_case(entry);
        }
      } catch (const json::exception& e) {
        report(entry, "case", "a well-formed case", as_json(std::string("malformed: ") + e.what()));
      }
      ++(ok_ ? tally.passed : tally.failed);
    }
    std::cout << path << ": " << tally.passed << " passed, " << tally.failed << " failed\n";
    return tally;
  }

 private:
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: url-conformance FILE...\n";
    return 2;
  }
  Runner runner;
  Tally total;
  for (int i = 1; i < argc; ++i) {
    const Tally tally = runner.run_file(argv[i]);
    total.passed += tally.passed;
    total.failed += tally.failed;
  }
  std::cout << total.passed << " passed, " << total.failed << " failed\n";
  return total.failed == 0 ? 0 : 1;
}
