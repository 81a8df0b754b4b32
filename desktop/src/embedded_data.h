// The configuration and the permission manifest, embedded from their data files by one generated
// source (src/main/embedded_data.cpp.in).
#pragma once

#include <string_view>

namespace vorn {

extern const std::string_view kConfigurationJson;
extern const std::string_view kPermissionManifestJson;

}  // namespace vorn
