#include "gtk/gtk_command_line.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace shell::gtk {

std::vector<std::string> read_own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    const auto stop = end == std::string::npos ? text.size() : end;
    args.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return args;
}

std::optional<std::vector<std::string>> urls_after_open_option(
    const std::vector<std::string>& args) {
  // argv[0] is the program, never the option.
  if (args.empty())
    return std::nullopt;
  const auto option = std::find(args.begin() + 1, args.end(), kOpenUrlOption);
  if (option == args.end())
    return std::nullopt;
  return std::vector<std::string>(option + 1, args.end());
}

}  // namespace shell::gtk
