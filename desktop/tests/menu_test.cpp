#include "main/menu.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vorn {
namespace {

std::vector<std::string> titles(const shell::MenuBar& bar) {
  std::vector<std::string> out;
  for (const auto& submenu : bar.submenus)
    out.push_back(submenu.title);
  return out;
}

TEST(MenuBar, VornEditViewWithTheirItems) {
  testing::AppFixture fixture;
  ASSERT_TRUE(fixture.backend->menu);
  const auto& bar = *fixture.backend->menu;
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"Vorn", "Edit", "View"}));

  using enum shell::StandardItem;
  auto standard = [](const shell::MenuItem& item) {
    return std::get<shell::StandardItem>(item.value);
  };
  ASSERT_EQ(bar.submenus[0].items.size(), 1u);
  EXPECT_EQ(standard(bar.submenus[0].items[0]), Quit);
  const std::vector<shell::StandardItem> edit = {Undo, Redo, Cut, Copy, Paste, SelectAll};
  ASSERT_EQ(bar.submenus[1].items.size(), edit.size());
  for (std::size_t i = 0; i < edit.size(); ++i) {
    EXPECT_EQ(standard(bar.submenus[1].items[i]), edit[i]);
  }
  ASSERT_EQ(bar.submenus[2].items.size(), 2u);
  const auto& reload = std::get<shell::TextItem>(bar.submenus[2].items[0].value);
  const auto& status = std::get<shell::TextItem>(bar.submenus[2].items[1].value);
  EXPECT_EQ(reload.id, "reload-vorn");
  EXPECT_EQ(reload.text, "Reload Vorn");
  EXPECT_EQ(status.id, "desktop-status");
  EXPECT_EQ(status.text, "Desktop compatibility");
  for (const auto* item : {&reload, &status}) {
    EXPECT_TRUE(item->enabled);
    EXPECT_TRUE(item->accelerator.empty());
  }
}

TEST(HandleMenuItem, ReloadGoesToTheStartAddressAndTheCheckRunsTheScript) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  backend.navigate("main", testing::app_origin() + "/deep/page?x=1");
  backend.choose_menu_item("reload-vorn");
  backend.choose_menu_item("desktop-status");
  const auto& window = backend.windows.at("main");
  EXPECT_EQ(window.loads, std::vector<std::string>{testing::app_origin() + "/"});
  EXPECT_EQ(window.scripts_run, std::vector<std::string>{std::string(CompatibilityCheckScript)});
}

TEST(HandleMenuItem, IdsAreComparedByteForByteAndNothingHappensWithoutTheWindow) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  for (const char* id : {"reload-vorn ", "Reload-vorn", "reload_vorn", "desktop-statu", ""}) {
    backend.choose_menu_item(id);
  }
  EXPECT_TRUE(backend.windows.at("main").loads.empty());
  EXPECT_TRUE(backend.windows.at("main").scripts_run.empty());

  // Without the main window both items do nothing, even with a web view labelled "main" in a
  // window of another label at hand.
  backend.close_window("main");
  ASSERT_TRUE(fixture.app->finish_window(
      shell::window_builder("other", "main", *shell::parse_url(testing::app_origin() + "/x"))));
  backend.choose_menu_item("reload-vorn");
  backend.choose_menu_item("desktop-status");
  backend.run_pending();
  EXPECT_TRUE(backend.windows.at("other").loads.empty());
  EXPECT_TRUE(backend.windows.at("other").scripts_run.empty());
}

}  // namespace
}  // namespace vorn
