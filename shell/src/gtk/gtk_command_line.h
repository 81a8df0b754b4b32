// The process's command line and the option that carries URL-scheme addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

// The option the desktop entry's Exec line puts before the addresses (%u).
inline constexpr const char* kOpenUrlOption = "--shell-open-url";

// This process's arguments, argv[0] included, as the kernel recorded them.
std::vector<std::string> read_own_command_line();

// The arguments after the open-URL option; nothing when the option is absent.
std::optional<std::vector<std::string>> urls_after_open_option(
    const std::vector<std::string>& args);

}  // namespace shell::gtk
