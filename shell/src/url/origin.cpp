// Origins of URLs (URL Standard 4.7 "Origin") and their serialization (HTML "origin").

#include <string>
#include <variant>

#include "url/url_internal.h"

namespace shell {

using namespace url_internal;

// 4.7 The origin of a URL.
Origin url_origin(const Url& url) {
  const std::string& scheme = url.scheme;
  if (scheme == "blob") {
    // No blob URL store here, so no blob URL entry: the origin comes from the URL in the path.
    std::string path;
    serialize_path(path, url);
    const std::optional<Url> path_url = parse_url(path);
    if (!path_url)
      return Origin{Origin::Opaque{}};
    if (path_url->scheme == "http" || path_url->scheme == "https" || path_url->scheme == "file") {
      return url_origin(*path_url);
    }
    return Origin{Origin::Opaque{}};
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    // Special URLs other than file always have a host.
    return Origin{Origin::Tuple{scheme, url.host.value_or(Host{Host::Empty{}}), url.port}};
  }
  // "file" is left to the implementation: a file URL gets an opaque origin, as for every other
  // scheme, so local files are never same origin with anything.
  return Origin{Origin::Opaque{}};
}

// HTML's ASCII serialization of an origin.
std::string Origin::serialize() const {
  const auto* tuple = std::get_if<Tuple>(&value);
  if (tuple == nullptr)
    return "null";
  std::string out = tuple->scheme;
  out += "://";
  serialize_host(out, tuple->host);
  if (tuple->port) {
    out.push_back(':');
    out += std::to_string(*tuple->port);
  }
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  const auto* ta = std::get_if<Origin::Tuple>(&a.value);
  const auto* tb = std::get_if<Origin::Tuple>(&b.value);
  if (ta == nullptr || tb == nullptr)
    return false;
  return ta->scheme == tb->scheme && ta->host == tb->host && ta->port == tb->port;
}

}  // namespace shell
