// Small HTML pages for the backend tests.
#pragma once

#include <string>

namespace shell::gtk::testing {

inline std::string page(const std::string& script, const std::string& body = "",
                        const std::string& title = "test") {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body +
         "<script>" + script + "</script></body></html>";
}

}  // namespace shell::gtk::testing
