// Unit tests for shell/url.h: the cases the web-platform-tests data (run by url-conformance) does
// not reach — origin equality, the record behind the getters, bytes that are not UTF-8, and the
// strict domain parser.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/url.h"

namespace {

shell::Url parse_ok(std::string_view input, const shell::Url* base = nullptr) {
  std::optional<shell::Url> url = shell::parse_url(input, base);
  EXPECT_TRUE(url.has_value()) << input;
  return url.value_or(shell::Url{});
}

shell::Origin origin_of(std::string_view input) {
  return shell::url_origin(parse_ok(input));
}

TEST(UrlOrigin, SameOriginTable) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {"https://app.example/a?x#y", "https://app.example:443/b", true},  // Default port dropped.
      {"https://APP.example/", "https://app.example/", true},
      {"https://app.example/", "http://app.example/", false},
      {"https://app.example/", "https://app.example:8443/", false},
      {"https://app.example/", "https://www.app.example/", false},
      {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
      {"http://127.0.0.1/", "http://2130706433/", true},  // Same IPv4 address.
      {"http://127.0.0.1/", "http://localhost/", false},
      {"blob:https://app.example/0b5e", "https://app.example/", true},
      {"blob:https://app.example:444/0b5e", "https://app.example/", false},
      // Opaque origins equal nothing, not even the same URL's origin computed again.
      {"data:text/plain,hi", "data:text/plain,hi", false},
      {"file:///etc/hosts", "file:///etc/hosts", false},
      {"blob:ftp://app.example/0b5e", "blob:ftp://app.example/0b5e", false},
      {"blob:file:///tmp/x", "blob:file:///tmp/x", false},
      {"vorn://app/index.html", "vorn://app/index.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::same_origin(origin_of(c.a), origin_of(c.b)), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(shell::same_origin(origin_of(c.b), origin_of(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

TEST(UrlOrigin, BlobOriginComesFromTheUrlInItsPath) {
  struct Case {
    std::string_view blob;
    std::string_view serialized;
  };
  const Case cases[] = {
      {"blob:https://app.example:443/0b5e", "https://app.example"},
      {"blob:http://app.example:8080/0b5e", "http://app.example:8080"},
      {"blob:HTTPS://App.Example/x", "https://app.example"},
      {"blob:wss://app.example/x", "null"},  // Only http(s) and file carry over.
      {"blob:blob:https://app.example/x", "null"},
      {"blob:not a url", "null"},
      {"blob:", "null"},
  };
  for (const Case& c : cases) {
    const shell::Origin origin = origin_of(c.blob);
    EXPECT_EQ(origin.serialize(), c.serialized) << c.blob;
    EXPECT_EQ(origin.is_opaque(), c.serialized == "null") << c.blob;
  }
}

TEST(UrlRecord, AbsentAndEmptyQueryAndFragmentAreDistinct) {
  struct Case {
    std::string_view input;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"https://a.example/p", std::nullopt, std::nullopt},
      {"https://a.example/p?", "", std::nullopt},
      {"https://a.example/p#", std::nullopt, ""},
      {"https://a.example/p?#", "", ""},
      {"https://a.example/p?q#f", "q", "f"},
      {"sc:opaque?", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const shell::Url url = parse_ok(c.input);
    EXPECT_EQ(url.query, c.query) << c.input;
    EXPECT_EQ(url.fragment, c.fragment) << c.input;
    // The getters cannot tell absent from empty; the serialization can.
    EXPECT_EQ(url.search(), url.query && !url.query->empty() ? "?" + *url.query : "") << c.input;
    EXPECT_EQ(url.hash(), url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "")
        << c.input;
    EXPECT_EQ(url.href(), c.input) << c.input;
  }
  // A relative reference that changes only the fragment keeps the base's empty query.
  const shell::Url base = parse_ok("https://a.example/p?");
  EXPECT_EQ(parse_ok("#f", &base).href(), "https://a.example/p?#f");
  EXPECT_EQ(parse_ok("#", &base).href(true), "https://a.example/p?");
}

TEST(UrlRecord, HostAndPathShapes) {
  using Shape = std::variant<shell::Host::Domain, shell::Host::Ipv4, shell::Host::Ipv6,
                             shell::Host::Opaque, shell::Host::Empty>;
  struct Case {
    std::string_view input;
    std::optional<std::size_t> host_kind;  // Index in Host::value, or no host.
    bool opaque_path;
  };
  const Case cases[] = {
      {"https://a.example/", Shape(shell::Host::Domain{}).index(), false},
      {"https://10.1/", Shape(shell::Host::Ipv4{}).index(), false},
      {"https://[::]/", Shape(shell::Host::Ipv6{}).index(), false},
      {"sc://a.example/", Shape(shell::Host::Opaque{}).index(), false},
      {"file:///tmp", Shape(shell::Host::Empty{}).index(), false},
      {"file://localhost/tmp", Shape(shell::Host::Empty{}).index(), false},
      {"sc:///p", Shape(shell::Host::Empty{}).index(), false},
      {"sc:/p", std::nullopt, false},  // Same getters as "sc:///p", no host at all.
      {"mailto:someone@a.example", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const shell::Url url = parse_ok(c.input);
    ASSERT_EQ(url.host.has_value(), c.host_kind.has_value()) << c.input;
    if (c.host_kind) {
      EXPECT_EQ(url.host->value.index(), *c.host_kind) << c.input;
    }
    EXPECT_EQ(url.has_opaque_path(), c.opaque_path) << c.input;
  }
}

// Any byte string gives a URL or a failure; bad UTF-8 reads as U+FFFD, percent-encoded as
// %EF%BF%BD wherever code points are encoded, and failing in a domain.
TEST(UrlParse, BytesThatAreNotUtf8) {
  constexpr std::string_view kFffd = "%EF%BF%BD";
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::string fffd(kFffd);
  const Case cases[] = {
      {"https://a.example/\xFF", "https://a.example/" + fffd},
      {"https://a.example/\xC0\xAF", "https://a.example/" + fffd + fffd},  // Overlong "/".
      {"https://a.example/\xED\xA0\x80", "https://a.example/" + fffd + fffd + fffd},  // Surrogate.
      {"https://a.example/\xE2\x98", "https://a.example/" + fffd},  // Truncated at the end.
      {"https://a.example/?\xF4\x90\x80\x80", "https://a.example/?" + fffd + fffd + fffd + fffd},
      {"https://a.example/#\x80x", "https://a.example/#" + fffd + "x"},
      {"sc:\xFE", "sc:" + fffd},
      {"sc://\xFF/", "sc://" + fffd + "/"},  // Opaque hosts are percent-encoded.
      {"https://\xFF/", std::nullopt},       // Domains must not hold U+FFFD.
      {"https://%FF/", std::nullopt},
      {"\xFF", std::nullopt},  // No scheme, no base.
      {std::string("https://a.example/\0x", 20), "https://a.example/%00x"},
      {std::string("https://a\0b/", 12), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<shell::Url> url = shell::parse_url(c.input);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (url) {
      EXPECT_EQ(url->href(), *c.href) << c.input;
    }
  }
}

// Numbers that overflow any machine integer are failures, not wrap-arounds.
TEST(UrlParse, HugeNumbersFail) {
  const std::string_view inputs[] = {
      "http://a.example:65536/", "http://a.example:18446744073709551617/", "http://4294967296/",
      "http://0x100000000/",     "http://99999999999999999999999999/",     "http://1.0x1000000/",
      "http://[1:0::ffff1]/",
  };
  for (std::string_view input : inputs)
    EXPECT_FALSE(shell::parse_url(input)) << input;
  EXPECT_EQ(parse_ok("http://0xffffffff/").hostname(), "255.255.255.255");
  EXPECT_EQ(parse_ok("http://a.example:65535/").port, 65535);
}

// Serializing and parsing again gives the same URL (the standard's idempotence goal), including
// for the inputs the serializer has to guard.
TEST(UrlParse, SerializationParsesBackToTheSameUrl) {
  const std::string_view inputs[] = {
      "web+demo:/.//not-a-host/",
      "web+demo:/path/..//not-a-host/",
      "sc:opaque  ?q",
      "file:///C|/demo/../..",
      "https://user:p%3Ass@a.example:8443/a/./b/../c?x=1&y=%zz#frag ment",
      "https://xn--fa-hia.example/",
      "https://faß.example/ẞ?ß#ß",
      "http://[::ffff:192.0.2.1]/",
      "non-special://[1:2::3]:80/",
  };
  for (std::string_view input : inputs) {
    const shell::Url url = parse_ok(input);
    const std::string href = url.href();
    const std::optional<shell::Url> again = shell::parse_url(href);
    ASSERT_TRUE(again) << input << " -> " << href;
    EXPECT_EQ(*again, url) << input << " -> " << href;
  }
}

TEST(DomainToAscii, StrictAndLenient) {
  struct Case {
    std::string_view domain;
    std::optional<std::string> lenient;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", "example.com"},
      {"faß.example", "xn--fa-hia.example", "xn--fa-hia.example"},
      {"-x.example", "-x.example", std::nullopt},           // Hyphens are checked only when strict.
      {"-ß.example", "xn----qfa.example", std::nullopt},    // Also next to a deviation character.
      {"a♥-.example", "xn--a--t0x.example", std::nullopt},  // And next to an IDNA2008 symbol.
      {"xn--a.example", "xn--a.example", std::nullopt},  // ASCII is only lowercased when lenient.
      {"a..example", "a..example", std::nullopt},        // Empty label.
      {"under_score.example", "under_score.example", std::nullopt},  // STD3 rules.
      {"a b.example", std::nullopt, std::nullopt},                   // Forbidden domain code point.
      {"", std::nullopt, std::nullopt},
      {"\xFF.example", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::domain_to_ascii(c.domain), c.lenient) << c.domain;
    EXPECT_EQ(shell::domain_to_ascii(c.domain, true), c.strict) << c.domain;
  }
}

TEST(DefaultPort, SpecialSchemesOnly) {
  EXPECT_EQ(shell::default_port("http"), 80);
  EXPECT_EQ(shell::default_port("wss"), 443);
  EXPECT_EQ(shell::default_port("ftp"), 21);
  EXPECT_EQ(shell::default_port("file"), std::nullopt);
  EXPECT_EQ(shell::default_port("HTTP"), std::nullopt);  // Schemes are lowercase in records.
  EXPECT_EQ(shell::default_port("vorn"), std::nullopt);
}

}  // namespace
