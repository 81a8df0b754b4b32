// The web process that the first instance starts early, when it claims the instance: the first
// window takes it over when it can, and gets what its description asks for either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "backend_harness.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

// The engine's web processes under this test process (each runs inside its sandbox's two
// bubblewrap processes).
std::set<int> own_web_processes() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (!argv0.ends_with("/WebKitWebProcess"))
      continue;
    const int process = std::atoi(name.c_str());
    int pid = process;
    for (int hop = 0; hop < 4 && pid > 1; ++hop) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto after_name = text.rfind(')');
      if (after_name == std::string::npos)
        break;
      pid = std::atoi(text.c_str() + after_name + 4);  // ") S <ppid>"
      if (pid == ::getpid()) {
        found.insert(process);
        break;
      }
    }
  }
  return found;
}

// Whether `now` holds a process that `before` does not.
bool has_new(const std::set<int>& now, const std::set<int>& before) {
  return std::any_of(now.begin(), now.end(), [&](int pid) { return !before.contains(pid); });
}

TEST(WarmStart, TheFirstWindowTakesTheWarmWebProcessWhenItCan) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  for (const bool ephemeral : {false, true}) {
    SCOPED_TRACE(ephemeral ? "ephemeral data" : "persistent data");
    BackendHarness harness;
    const auto before = own_web_processes();
    auto primary = harness.backend().claim_primary_instance(harness.app_id());
    ASSERT_TRUE(primary.ok() && *primary);
    harness.drive([&] {
      ASSERT_TRUE(harness.wait_until([&] { return has_new(own_web_processes(), before); }))
          << "no web process started on claiming the instance";
      const auto warm = own_web_processes();
      WindowSpec spec = harness.window_spec(server.origin() + "/index.html");
      spec.options.ephemeral_data = ephemeral;
      harness.open_window(std::move(spec));
      // The page runs with the window's own start scripts and the shell's schemes.
      harness.wait_call("ready");
      harness.on_main([&] {
        auto* view = harness.web_view();
        EXPECT_EQ(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(view)),
                  ephemeral);
      });
      if (!ephemeral) {
        EXPECT_FALSE(has_new(own_web_processes(), warm))
            << "the window started a web process of its own";
      }
    });
  }
}

}  // namespace
}  // namespace shell::gtk::testing
