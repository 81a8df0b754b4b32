#include "desktop_update/native/update_endpoint.h"

#include "build_config.h"
#include "main/app_origin.h"

namespace vorn {

shell::Result<shell::Url> update_endpoint() {
  return validate_update_endpoint(UPDATE_ENDPOINT);
}

shell::Result<shell::Url> validate_update_endpoint(std::string_view text) {
  // 1. A URL.
  auto url = shell::parse_url(text);
  if (!url)
    return shell::fail(std::string(kInvalidUpdateEndpoint));

  // 2. Its origin must pass the app origin's rules; their text is the answer when it does not.
  if (auto origin = parse_app_origin(shell::url_origin(*url).serialize()); !origin)
    return shell::fail_with(origin.error());

  // 3-6. No query, fragment, user name or password, not even empty ones.
  // 7. A path of at least 12 bytes ending in "/latest.json", letter case included.
  const std::string path = url->pathname();
  if (url->query || url->fragment || !url->username.empty() || !url->password.empty() ||
      !path.ends_with("/latest.json")) {
    return shell::fail(std::string(kUpdateEndpointNotLatestJson));
  }
  return std::move(*url);
}

}  // namespace vorn
