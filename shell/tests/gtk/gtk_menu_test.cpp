// The application menu bar: its model, item activation by id, accelerators, the standard editing
// items acting on the focused page, and Quit.
#include <gtest/gtest.h>

#include "backend_harness.h"
#include "gtk/glib_ownership.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

// The tests install a sample menu bar through the backend, open a window, and inspect the menu
// model the application exposes. They check labels and action names with sections flattened,
// accelerators, disabled state, and activation through the application's action group. Text items
// report their ids to the callback given to install_menu, recorded as "item:<id>". The editing
// actions act on the page's focused field, seen through its 'edited' report, and Quit ends the
// loop, seen when post is refused. The second test checks that the bar adds height above a web
// view of the requested inner size.
MenuBar sample_menu_bar() {
  MenuBar bar;
  // Recent becomes a nested submenu item of File; its item reports the id "recent clear" when
  // activated.
  Submenu recent{"Recent", true, {MenuItem{TextItem{"recent clear", "Clear Recent", true, ""}}}};
  // The separator splits File into sections, so Quit lands in a section of its own. Flattening
  // then gives Open, Recent and Quit as three items.
  bar.submenus.push_back(
      Submenu{"File",
              true,
              {MenuItem{TextItem{"file/open 1", "Open…", true, "CmdOrCtrl+O"}},
               MenuItem{std::vector<Submenu>{recent}}, MenuItem{StandardItem::Separator},
               MenuItem{StandardItem::Quit}}});
  bar.submenus.push_back(Submenu{
      "Edit",
      true,
      {MenuItem{StandardItem::Undo}, MenuItem{StandardItem::Redo},
       MenuItem{StandardItem::Separator}, MenuItem{StandardItem::Cut}, MenuItem{StandardItem::Copy},
       MenuItem{StandardItem::Paste}, MenuItem{StandardItem::SelectAll}}});
  // The false makes Help disabled, and the test expects its item's action to be disabled too.
  bar.submenus.push_back(
      Submenu{"Help", false, {MenuItem{TextItem{"help.about", "About Vorn", true, ""}}}});
  return bar;
}

// Empty when the item lacks the attribute or it is not a string; the returned copy is freed by
// GUnique.
std::string attribute(GMenuModel* model, int index, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", &value))
    return "";
  return GUnique<gchar>(value).get();
}

// The items of a menu, its sections flattened, as "label=action".
std::vector<std::string> items_of(GMenuModel* menu) {
  std::vector<std::string> items;
  for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
    // A section link is replaced by its items, recursively. Submenus are not followed, so a
    // submenu item shows as "Recent=" with no action.
    if (auto section =
            GRef<GMenuModel>::adopt(g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION))) {
      auto inner = items_of(section.get());
      items.insert(items.end(), inner.begin(), inner.end());
    } else {
      items.push_back(attribute(menu, i, "label") + "=" + attribute(menu, i, "action"));
    }
  }
  return items;
}

// Returns a borrowed pointer, null when the item has no submenu link.
GMenuModel* submenu_at(GMenuModel* bar, int index) {
  // The bar still holds the submenu when our reference goes.
  return GRef<GMenuModel>::adopt(g_menu_model_get_item_link(bar, index, G_MENU_LINK_SUBMENU)).get();
}

std::string action_name(const std::string& item) {  // "label=app.name" -> "name"
  // Skips the five characters of "=app.", e.g. "Quit=app.quit" gives "quit".
  return item.substr(item.find("=app.") + 5);
}

// Both accelerators are parsed to key and modifiers, so equivalent spellings match. Only the first
// accelerator bound counts, and none bound gives false.
bool has_accelerator(GtkApplication* app, const std::string& action, const char* expected) {
  guint want_key = 0, key = 0;
  GdkModifierType want_mods{}, mods{};
  gtk_accelerator_parse(expected, &want_key, &want_mods);
  GUnique<gchar*> accels(gtk_application_get_accels_for_action(app, ("app." + action).c_str()));
  return accels && accels.get()[0] && gtk_accelerator_parse(accels.get()[0], &key, &mods) &&
         key == want_key && mods == want_mods;
}

TEST(Menu, BarItemsAcceleratorsAndStandardActions) {
  LoopbackServer server;
  // The field starts with text and focus, and it reports its value on each edit.
  server.serve("/index.html", page(R"JS(
    const field = document.getElementById('field');
    field.addEventListener('input', () => window.__SHELL__.invoke('edited', field.value));
    field.focus();
    window.__SHELL__.invoke('ready');
  )JS",
                                   "<input id='field' value='hello world'>"));
  BackendHarness harness;

  harness.drive([&] {
    // The menu is installed before the window opens, so the window is created with the bar.
    harness.on_main([&] {
      auto installed = harness.backend().install_menu(
          sample_menu_bar(), [&](const std::string& id) { harness.record("item:" + id); });
      ASSERT_TRUE(installed.ok());
    });
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    harness.wait_call("ready");
    GtkWindow* window = harness.window();
    GtkApplication* app = harness.on_main([&] { return gtk_window_get_application(window); });

    std::vector<std::string> file, edit, help, recent;
    harness.on_main([&] {
      EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(window)));
      GMenuModel* bar = gtk_application_get_menubar(app);
      ASSERT_NE(bar, nullptr);
      ASSERT_EQ(g_menu_model_get_n_items(bar), 3);
      EXPECT_EQ(attribute(bar, 0, "label"), "File");
      EXPECT_EQ(attribute(bar, 2, "label"), "Help");
      file = items_of(submenu_at(bar, 0));
      edit = items_of(submenu_at(bar, 1));
      help = items_of(submenu_at(bar, 2));
      // Recent is item 1 of File's first section, so it is reached through that section.
      GMenuModel* file_menu = submenu_at(bar, 0);
      auto first_section =
          GRef<GMenuModel>::adopt(g_menu_model_get_item_link(file_menu, 0, G_MENU_LINK_SECTION));
      recent = items_of(submenu_at(first_section.get(), 1));
    });
    // Three items, since the separator is not an item.
    ASSERT_EQ(file.size(), 3u);
    EXPECT_TRUE(file[0].starts_with("Open…=app."));
    EXPECT_EQ(file[1], "Recent=");  // a submenu, no action
    EXPECT_EQ(file[2], "Quit=app.quit");
    // Six items: the separator between Redo and Cut leaves no entry.
    EXPECT_EQ(edit, (std::vector<std::string>{"Undo=app.undo", "Redo=app.redo", "Cut=app.cut",
                                              "Copy=app.copy", "Paste=app.paste",
                                              "Select All=app.select-all"}));
    ASSERT_EQ(help.size(), 1u);
    ASSERT_EQ(recent.size(), 1u);

    harness.on_main([&] {
      // "CmdOrCtrl+O" must have become Control+O, and Quit is bound to Control+Q.
      EXPECT_TRUE(has_accelerator(app, action_name(file[0]), "<Control>o"));
      EXPECT_TRUE(has_accelerator(app, "quit", "<Control>q"));
      // The editing items only show their shortcuts: the keys go to the focused page first.
      for (const char* action : {"undo", "redo", "cut", "copy", "paste", "select-all"}) {
        GUnique<gchar*> accels(
            gtk_application_get_accels_for_action(app, (std::string("app.") + action).c_str()));
        // Either no list or an empty one counts as unbound.
        EXPECT_TRUE(!accels || !accels.get()[0]) << action << " is bound to " << accels.get()[0];
      }
      // Undo and Redo, then (after the separator) Cut, Copy, Paste and Select All.
      GMenuModel* edit_menu = submenu_at(gtk_application_get_menubar(app), 1);
      auto first =
          GRef<GMenuModel>::adopt(g_menu_model_get_item_link(edit_menu, 0, G_MENU_LINK_SECTION));
      auto second =
          GRef<GMenuModel>::adopt(g_menu_model_get_item_link(edit_menu, 1, G_MENU_LINK_SECTION));
      // Redo is item 1 of the first section and Paste is item 2 of the second. The "accel"
      // attribute is only the shortcut shown beside the label.
      EXPECT_EQ(attribute(first.get(), 1, "accel"), "<Primary><Shift>z");
      EXPECT_EQ(attribute(second.get(), 2, "accel"), "<Primary>v");
      // The Help menu is disabled, and so is every item in it.
      EXPECT_FALSE(
          g_action_group_get_action_enabled(G_ACTION_GROUP(app), action_name(help[0]).c_str()));
      // The callback records asynchronously, so the ids are waited for outside this block.
      g_action_group_activate_action(G_ACTION_GROUP(app), action_name(file[0]).c_str(), nullptr);
      g_action_group_activate_action(G_ACTION_GROUP(app), action_name(recent[0]).c_str(), nullptr);
    });
    EXPECT_TRUE(harness.wait_event("item:file/open 1"));
    EXPECT_TRUE(harness.wait_event("item:recent clear"));

    // Select All, then Cut, in the page's focused field.
    harness.on_main([&] {
      // Presenting the window gives the page focus, so the editing actions reach its field.
      gtk_window_present(window);
      g_action_group_activate_action(G_ACTION_GROUP(app), "select-all", nullptr);
      g_action_group_activate_action(G_ACTION_GROUP(app), "cut", nullptr);
    });
    // Select All then Cut empties the field, reported as an empty JSON string.
    EXPECT_EQ(harness.wait_call("edited").json(), "\"\"");

    harness.on_main([&] { g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr); });
    // Quit ends the loop, after which post refuses tasks; the wait polls for that.
    EXPECT_TRUE(harness.wait_until([&] { return !harness.backend().post([] {}); }));
  });
}

// The window's inner size is the page's: the menu bar is added above it.
TEST(Menu, TheBarSitsAboveAWebViewOfTheInnerSize) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    harness.on_main([&] {
      ASSERT_TRUE(
          harness.backend().install_menu(sample_menu_bar(), [](const std::string&) {}).ok());
    });
    WindowSpec spec = harness.window_spec(server.origin() + "/index.html");
    // The web view asks for 640×480 and must never be smaller than 500×400.
    spec.options.inner_size = {640, 480};
    spec.options.min_inner_size = LogicalSize{500, 400};
    harness.open_window(std::move(spec));
    harness.wait_call("ready");
    // The page learns its size once the window is laid out; ask until it has one.
    std::string size;
    EXPECT_TRUE(harness.wait_until([&] {
      harness.on_main([&] {
        (void)harness.backend().run_script(
            "main-view", "window.__SHELL__.invoke('size', innerWidth + 'x' + innerHeight);");
      });
      // Each round runs the script and waits for its reply, until the reply is the requested size.
      size = harness.wait_call("size").json();
      return size == "\"640x480\"";
    })) << "the page's size is "
        << size;
    GtkWindow* window = harness.window();
    harness.on_main([&] {
      int width = 0, height = 0;
      // The default size is the whole window: its width is the web view's, and its height adds the
      // bar's.
      gtk_window_get_default_size(window, &width, &height);
      EXPECT_EQ(width, 640);
      EXPECT_GT(height, 480) << "no room for the menu bar";
      // The smallest window still leaves the web view its minimum.
      int minimum_height = 0;
      gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, &minimum_height, nullptr,
                         nullptr, nullptr);
      // The bar's height is the default height minus 480, so a 30-pixel bar makes the default 510
      // and the minimum 430.
      EXPECT_EQ(minimum_height, 400 + (height - 480));
    });
  });
}

}  // namespace
}  // namespace shell::gtk::testing
