// libFuzzer target for shell::parse_url: any bytes, with no base and against fixed bases. A URL
// that parses must serialize to a string that parses back to the same URL (same href, same
// record), and its getters and origin must work.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.h"

namespace {

void check_round_trip(const std::optional<shell::Url>& url) {
  if (!url)
    return;
  const std::string href = url->href();
  const std::optional<shell::Url> again = shell::parse_url(href);
  if (!again || again->href() != href || !(*again == *url))
    std::abort();

  const shell::Origin origin = shell::url_origin(*url);
  const std::string serialized = origin.serialize();
  if (origin.is_opaque() != (serialized == "null"))
    std::abort();
  if (shell::same_origin(origin, origin) == origin.is_opaque())
    std::abort();

  const std::string parts[] = {url->protocol(), url->host_text(), url->hostname(), url->port_text(),
                               url->pathname(), url->search(),    url->hash()};
  for (const std::string& part : parts) {
    if (part.size() > href.size())
      std::abort();
  }
}

const shell::Url& base(std::string_view text) {
  // Parsed once per base; the bases are known to be valid.
  static const shell::Url special =
      *shell::parse_url("https://user:pw@app.vorn.example:8443/a/b?q#f");
  static const shell::Url file = *shell::parse_url("file:///C:/dir/file.txt");
  static const shell::Url non_special = *shell::parse_url("vorn://host/a/b");
  if (text == "file")
    return file;
  if (text == "vorn")
    return non_special;
  return special;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(shell::parse_url(input));
  check_round_trip(shell::parse_url(input, &base("https")));
  check_round_trip(shell::parse_url(input, &base("file")));
  check_round_trip(shell::parse_url(input, &base("vorn")));
  // The domain parser alone, strict and not.
  if (size < 256) {
    (void)shell::domain_to_ascii(input);
    (void)shell::domain_to_ascii(input, true);
  }
  return 0;
}
