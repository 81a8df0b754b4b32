// The build's settings check: refuses, at configure time, compiled-in settings that the program
// would refuse, with the program's own code and words.
//
//   check_settings --app-origin=TEXT --update-public-key=TEXT
//
// APP_ORIGIN goes through the app-origin rules that stop the program at start, and is reported
// as start-up reports it. A non-empty UPDATE_PUBLIC_KEY goes through the updater's key reader:
// a key it cannot read would fail the signature check of every update download. (An empty key is
// left alone: such a build checks for updates but verifies no download.) Prints each refusal on
// standard error and exits 1 when there is one, 2 on a usage error.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_origin.h"
#include "shell/updater.h"

namespace {

std::optional<std::string_view> option_value(std::string_view argument, std::string_view name) {
  if (!argument.starts_with(name) || argument.substr(name.size(), 1) != "=")
    return std::nullopt;
  return argument.substr(name.size() + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string_view> app_origin;
  std::optional<std::string_view> update_public_key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (auto value = option_value(argument, "--app-origin")) {
      app_origin = value;
    } else if (auto value = option_value(argument, "--update-public-key")) {
      update_public_key = value;
    } else {
      std::fprintf(stderr, "usage: check_settings --app-origin=TEXT --update-public-key=TEXT\n");
      return 2;
    }
  }
  if (!app_origin || !update_public_key) {
    std::fprintf(stderr, "usage: check_settings --app-origin=TEXT --update-public-key=TEXT\n");
    return 2;
  }

  int status = 0;
  if (auto url = vorn::parse_app_origin(*app_origin); !url) {
    std::fprintf(stderr, "%s\n",
                 vorn::invalid_compiled_app_origin_report(url.error().message).c_str());
    status = 1;
  }
  if (!update_public_key->empty()) {
    if (auto key = shell::updater::check_public_key(*update_public_key); !key) {
      std::fprintf(stderr,
                   "Invalid compiled update public key: \"%s\"\n"
                   "UPDATE_PUBLIC_KEY is the Base64 text of the whole minisign public-key file, "
                   "both of its lines: base64 -w0 release.pub\n",
                   key.error().message.c_str());
      status = 1;
    }
  }
  return status;
}
