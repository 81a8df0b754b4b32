#include "main/app_origin.h"

#include "build_config.h"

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

bool is_app_origin(const shell::Url& candidate, const shell::Url& origin_url) {
  const shell::Origin candidate_origin = shell::url_origin(candidate);
  const shell::Origin reference = shell::url_origin(origin_url);
  if (!shell::same_origin(candidate_origin, reference))
    return false;
  return candidate.username.empty() && candidate.password.empty();
}

bool is_main_webview_on_origin(const shell::Webview& webview, const shell::Url& app_url) {
  if (webview.label() != "main")
    return false;
  auto current = shell::current_webview_url(webview);
  return current && is_app_origin(*current, app_url);
}

bool is_main_app_webview(const shell::Webview& webview) {
  auto app_url = parse_app_origin(APP_ORIGIN);
  return app_url && is_main_webview_on_origin(webview, *app_url);
}

}  // namespace vorn
