// Deployment settings compiled into the program (set with CMake cache options), and the identity
// from the configuration data file. Defined in one generated source (src/main/build_config.cpp.in),
// so that builds with other settings differ in that object alone.
#pragma once

#include <string_view>

namespace vorn {

extern const std::string_view APP_ORIGIN;
extern const std::string_view STAFF_ORIGIN;
extern const std::string_view UPDATE_ENDPOINT;
extern const std::string_view UPDATE_PUBLIC_KEY;

extern const std::string_view kProductName;
extern const std::string_view kAppVersion;
extern const std::string_view kAppIdentifier;

}  // namespace vorn
