// The app-origin rules on URL records alone. They need nothing but the URL parser, so the build's
// settings check (tools/check_settings.cpp) runs this very code on APP_ORIGIN at configure time.
#include "main/app_origin.h"

namespace vorn {
namespace {

bool ends_with_any_private_suffix(std::string_view host) {
  for (std::string_view suffix : {".localhost", ".local", ".internal"}) {
    if (host.ends_with(suffix))
      return true;
  }
  return false;
}

}  // namespace

shell::Result<shell::Url> parse_app_origin(std::string_view text) {
  // 1. An absolute URL.
  auto url = shell::parse_url(text);
  if (!url)
    return shell::fail(std::string(kInvalidAppOrigin));

  // 2. Nothing but an origin: the text is exactly the serialization of its own origin.
  if (shell::url_origin(*url).serialize() != text) {
    return shell::fail(std::string(kAppOriginNotBare));
  }

  // 3. A public HTTPS origin.
  const std::string host = url->host ? url->host->serialize() : std::string();
  const bool public_https = url->scheme == "https" && host.find('.') != std::string::npos &&
                            !ends_with_any_private_suffix(host) && !url->host->is_ip_address();
  if (!public_https)
    return shell::fail(std::string(kAppOriginNotPublicHttps));

  return std::move(*url);
}

std::string invalid_compiled_app_origin_report(std::string_view refusal) {
  return "Invalid compiled desktop app origin: \"" + std::string(refusal) + "\"";
}

bool is_app_origin(const shell::Url& candidate, const shell::Url& origin_url) {
  const shell::Origin candidate_origin = shell::url_origin(candidate);
  const shell::Origin reference = shell::url_origin(origin_url);
  if (!shell::same_origin(candidate_origin, reference))
    return false;
  return candidate.username.empty() && candidate.password.empty();
}

}  // namespace vorn
