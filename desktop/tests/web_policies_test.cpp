#include "main/web_policies.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "desktop_update/updates.h"
#include "eventually.h"
#include "main/leave_dialog.h"
#include "staff_login/handoff.h"

namespace vorn {
namespace {

using shell::MediaAnswer;
// Answers run on dialog threads: what they do is waited for.
using shell::testing::eventually;

struct NavigationCase {
  std::string address;
  bool allowed;
  bool offered;  // shown in the leave dialog
};

TEST(NavigationPolicy, KeepsTheWindowOnTheAppOriginAndOffersForeignWebAddresses) {
  const std::string origin = testing::app_origin();
  const std::string host = origin.substr(std::string("https://").size());
  const NavigationCase cases[] = {
      {origin + "/", true, false},
      {origin + "/deep/page?x=1#top", true, false},
      {"https://" + host + ":443/a", true, false},
      {"blob:" + origin + "/1234", true, false},
      {"https://foreign.example/page", false, true},
      {"http://" + host + "/", false, true},
      {"https://user@" + host + "/", false, false},
      {"about:blank", false, false},
      {"data:text/html,hi", false, false},
      {"file:///etc/passwd", false, false},
  };
  for (const auto& c : cases) {
    testing::AppFixture fixture;
    auto& backend = *fixture.backend;
    EXPECT_EQ(backend.engine_navigation("main", c.address), c.allowed) << c.address;
    EXPECT_EQ(backend.dialogs_shown.size(), c.offered ? 1u : 0u) << c.address;
  }
}

TEST(NavigationPolicy, AnAddressTheParserCannotReadIsLeftToTheEngine) {
  testing::AppFixture fixture;
  EXPECT_TRUE(fixture.backend->engine_navigation("main", "http://[::1"));
  EXPECT_TRUE(fixture.backend->dialogs_shown.empty());
}

TEST(LeaveDialog, ShowsTheParsedAddressAndOpensExactlyItOnConfirm) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  ASSERT_FALSE(backend.engine_navigation("main", "HTTPS://Foreign.Example:443"));
  ASSERT_EQ(backend.dialogs_shown.size(), 1u);
  const auto& dialog = backend.dialogs_shown[0];
  EXPECT_EQ(dialog.title, "Leave Vorn?");
  EXPECT_EQ(dialog.message, "Open this address in your browser?\n\nhttps://foreign.example/");
  EXPECT_EQ(dialog.kind, shell::MessageKind::Info);
  EXPECT_FALSE(dialog.parent_window);
  const auto* buttons = std::get_if<shell::OkCancelCustom>(&dialog.buttons);
  ASSERT_TRUE(buttons);
  EXPECT_EQ(buttons->ok, "Open browser");
  EXPECT_EQ(buttons->cancel, "Cancel");

  backend.answer_dialog(shell::DialogAnswer{"Open browser"});
  ASSERT_TRUE(eventually([&] { return !backend.opened_addresses().empty(); }));
  EXPECT_EQ(backend.opened_addresses(), std::vector<std::string>{"https://foreign.example/"});
}

TEST(LeaveDialog, OneDialogAtATimeAndTheNextAfterEitherAnswer) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  ASSERT_FALSE(backend.engine_navigation("main", "https://one.example/"));
  // While it is pending, other foreign addresses are dropped, whichever policy turns them away.
  ASSERT_FALSE(backend.engine_navigation("main", "https://two.example/"));
  auto& callbacks = backend.windows.at("main").spec.callbacks;
  EXPECT_EQ(callbacks.new_window("https://three.example/", {}), shell::NewWindowAnswer::Deny);
  EXPECT_EQ(backend.dialogs_shown.size(), 1u);

  backend.answer_dialog(shell::DialogAnswer{"Cancel"});
  // Cancel opens nothing; once the answer is handled the next address shows a dialog.
  ASSERT_TRUE(eventually([&] {
    backend.run_pending();
    return !backend.engine_navigation("main", "https://four.example/") &&
           backend.dialogs_shown.size() == 2u;
  }));
  backend.answer_dialog(shell::DialogAnswer{});  // closed with Escape: not a confirmation
  ASSERT_TRUE(eventually([&] {
    return !backend.engine_navigation("main", "https://five.example/") &&
           backend.dialogs_shown.size() == 3u;
  }));
  EXPECT_TRUE(backend.opened_addresses().empty());
}

TEST(LeaveDialog, OffersOnlyPlainWebAddressesOfBoundedLength) {
  const std::string base = "https://foreign.example/";
  const std::string exactly_4096 = base + std::string(4096 - base.size(), 'a');
  struct Case {
    std::string address;
    bool offered;
  };
  const Case cases[] = {
      {exactly_4096, true},
      {exactly_4096 + "a", false},
      {"http://foreign.example/", true},
      {"ftp://foreign.example/", false},
      {"mailto:someone@foreign.example", false},
      {"tel:+15551234", false},
      {"data:text/plain,x", false},
      {"file:///tmp/x", false},
      {"about:blank", false},
      {"getvorn://staff-sign-in/x", false},
      {"https://user@foreign.example/", false},
      {"https://user:pw@foreign.example/", false},
      {"https://:pw@foreign.example/", false},
  };
  for (const auto& c : cases) {
    testing::AppFixture fixture;
    auto& backend = *fixture.backend;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    confirm_open_in_browser(*fixture.app, *shell::parse_url(c.address), flag);
    EXPECT_EQ(backend.dialogs_shown.size(), c.offered ? 1u : 0u) << c.address.substr(0, 60);
    // A refused address never touches the flag.
    EXPECT_EQ(flag->load(), c.offered) << c.address.substr(0, 60);
  }
}

TEST(NewWindowPolicy, LoadsAppAddressesInTheMainWindowAndNeverOpensAWindow) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  auto& callbacks = backend.windows.at("main").spec.callbacks;
  const std::string deep = testing::app_origin() + "/deep?x=1";
  EXPECT_EQ(callbacks.new_window(deep, {}), shell::NewWindowAnswer::Deny);
  EXPECT_EQ(backend.windows.at("main").loads, std::vector<std::string>{deep});
  EXPECT_EQ(backend.windows.size(), 1u);

  EXPECT_EQ(callbacks.new_window("https://foreign.example/", {}), shell::NewWindowAnswer::Deny);
  EXPECT_EQ(backend.dialogs_shown.size(), 1u);
}

TEST(NewWindowPolicy, AppAddressWithoutAMainWindowLoadsNothing) {
  testing::AppFixture fixture;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  fixture.backend->close_window("main");
  EXPECT_EQ(new_window_policy(*fixture.app, testing::app_url(), flag,
                              *shell::parse_url(testing::app_origin() + "/x")),
            shell::NewWindowAnswer::Deny);
  EXPECT_TRUE(fixture.backend->dialogs_shown.empty());
}

TEST(MediaPermissionHandler, PromptsForMicrophoneAndCameraOnlyOnTheAppOrigin) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  auto& callbacks = backend.windows.at("main").spec.callbacks;
  // Kind codes 0..6 and the engine's unnamed kind, on and off the app origin.
  const std::pair<std::uint8_t, MediaAnswer> on_origin[] = {
      {0, MediaAnswer::Prompt}, {1, MediaAnswer::Prompt}, {2, MediaAnswer::Deny},
      {3, MediaAnswer::Prompt}, {4, MediaAnswer::Deny},   {5, MediaAnswer::Prompt},
      {6, MediaAnswer::Deny},   {15, MediaAnswer::Deny},  {255, MediaAnswer::Deny}};
  for (auto [kind, answer] : on_origin) {
    EXPECT_EQ(callbacks.media_request(shell::CaptureKind{kind}), answer) << int(kind);
  }
  for (const char* page : {"https://foreign.example/", "about:blank", "no url at all"}) {
    backend.navigate("main", page);
    for (auto [kind, answer] : on_origin) {
      EXPECT_EQ(callbacks.media_request(shell::CaptureKind{kind}), MediaAnswer::Deny)
          << page << " " << int(kind);
    }
  }
}

TEST(PageEvents, LoadingAndTitleChangesChangeNothing) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  auto& callbacks = backend.windows.at("main").spec.callbacks;
  for (const auto event : {shell::PageLoadEvent::Started, shell::PageLoadEvent::Finished}) {
    callbacks.page_load(event, testing::app_origin() + "/");
    callbacks.page_load(event, "https://foreign.example/");
  }
  callbacks.title_changed("Another title");
  backend.run_pending();
  // Nothing was asked of the window, the loop, the dialogs, the browser or the state.
  const auto& window = backend.windows.at("main");
  EXPECT_TRUE(window.loads.empty());
  EXPECT_TRUE(window.scripts_run.empty());
  EXPECT_TRUE(window.requests.empty());
  EXPECT_EQ(window.address, testing::app_origin() + "/");
  EXPECT_TRUE(backend.dialogs_shown.empty());
  EXPECT_TRUE(backend.opened_addresses().empty());
  EXPECT_FALSE(backend.quit_status);
  EXPECT_EQ(fixture.app->get_shared_state<Updates>()->data.lock().value()->snapshot.phase, "idle");
  EXPECT_FALSE(**fixture.app->get_shared_state<Handoff>()->slot.lock());
}

}  // namespace
}  // namespace vorn
