// The typed states that the facilities keep in the application's shared state.
#pragma once

#include <string>
#include <vector>

#include "shell/plugins.h"

namespace shell::facility {

struct SingleInstance {
  plugins::SecondLaunchCallback on_second_launch;
};

struct DeepLink {
  std::vector<std::string> launch_urls;
};

struct Dialog {};
struct Opener {};

}  // namespace shell::facility
