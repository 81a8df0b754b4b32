// The URL serializer and the API getters (URL Standard 4.5 "URL serializing" and 6.1 "URL class").

#include <string>
#include <variant>
#include <vector>

#include "url/url_internal.h"

namespace shell {

using namespace url_internal;

namespace url_internal {

// 4.5 The URL path serializer.
void serialize_path(std::string& out, const Url& url) {
  if (const auto* opaque = std::get_if<std::string>(&url.path)) {
    out += *opaque;
    return;
  }
  for (const std::string& segment : std::get<std::vector<std::string>>(url.path)) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace url_internal

namespace {

std::size_t path_length(const Url& url) {
  if (const auto* opaque = std::get_if<std::string>(&url.path))
    return opaque->size();
  std::size_t length = 0;
  for (const std::string& segment : std::get<std::vector<std::string>>(url.path)) {
    length += segment.size() + 1;
  }
  return length;
}

}  // namespace

// 4.5 The URL serializer.
std::string Url::href(bool exclude_fragment) const {
  std::string output;
  output.reserve(scheme.size() + username.size() + password.size() + path_length(*this) +
                 (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 48);
  output += scheme;
  output.push_back(':');
  if (host) {
    output += "//";
    if (includes_credentials()) {
      output += username;
      if (!password.empty()) {
        output.push_back(':');
        output += password;
      }
      output.push_back('@');
    }
    serialize_host(output, *host);
    if (port) {
      output.push_back(':');
      output += std::to_string(*port);
    }
  }
  // Without a host, a path starting with an empty segment would read back as a host: "/." keeps
  // it a path.
  if (!host && !has_opaque_path()) {
    const auto& segments = std::get<std::vector<std::string>>(path);
    if (segments.size() > 1 && segments[0].empty())
      output += "/.";
  }
  serialize_path(output, *this);
  if (query) {
    output.push_back('?');
    output += *query;
  }
  if (!exclude_fragment && fragment) {
    output.push_back('#');
    output += *fragment;
  }
  return output;
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::host_text() const {
  if (!host)
    return {};
  std::string out;
  serialize_host(out, *host);
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::hostname() const {
  if (!host)
    return {};
  return host->serialize();
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
  std::string out;
  serialize_path(out, *this);
  return out;
}

std::string Url::search() const {
  if (!query || query->empty())
    return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty())
    return {};
  return "#" + *fragment;
}

}  // namespace shell
