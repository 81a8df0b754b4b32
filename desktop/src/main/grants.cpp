#include "main/grants.h"

#include "main/main_window.h"

namespace vorn {

shell::PageCapability page_capability(const GrantRow& row, const shell::Url& app_url) {
  shell::PageCapability capability = shell::start_page_capability(std::string(row.identifier));
  capability.local = false;
  capability.windows = {std::string(kMainLabel)};
  capability.webviews = {std::string(kMainLabel)};
  capability.remote_urls = std::vector<std::string>{shell::url_origin(app_url).serialize() + "/*"};
  capability.permissions = {std::string(row.permission)};
  return capability;
}

shell::Result<void> grant_page_capabilities(shell::App& app, const shell::Url& app_url) {
  for (const auto& row : kPageGrants) {
    if (auto granted = app.grant_page_capability(page_capability(row, app_url)); !granted) {
      return granted;
    }
  }
  return {};
}

}  // namespace vorn
