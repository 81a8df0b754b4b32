#include "gtk/gtk_menu.h"

#include <webkit/webkit.h>

#include <memory>
#include <string_view>
#include <vector>

#include "gtk/callback_guard.h"
#include "gtk/gtk_accelerator.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kItemPrefix = "shell-item-";

struct StandardAction {
  StandardItem item;
  const char* name;
  const char* accelerator;
  const char* editing_command;  // null for Quit
};

// The editing items show their shortcut but do not bind it as an application accelerator, which
// would take the keys before the focused web view: the page could then neither see nor prevent
// its own undo, copy or paste. The web view gets the keys first; it carries out cut, copy, paste
// and select-all itself, and hands every key that neither the page prevented nor the engine took
// back to the window, where `add_editing_shortcuts` runs the item's action (undo and redo).

constexpr StandardAction kStandardActions[] = {
    {StandardItem::Quit, "quit", "<Primary>q", nullptr},
    {StandardItem::Undo, "undo", "<Primary>z", WEBKIT_EDITING_COMMAND_UNDO},
    {StandardItem::Redo, "redo", "<Primary><Shift>z", WEBKIT_EDITING_COMMAND_REDO},
    {StandardItem::Cut, "cut", "<Primary>x", WEBKIT_EDITING_COMMAND_CUT},
    {StandardItem::Copy, "copy", "<Primary>c", WEBKIT_EDITING_COMMAND_COPY},
    {StandardItem::Paste, "paste", "<Primary>v", WEBKIT_EDITING_COMMAND_PASTE},
    {StandardItem::SelectAll, "select-all", "<Primary>a", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

const StandardAction* standard_action(StandardItem item) {
  for (const auto& action : kStandardActions) {
    if (action.item == item)
      return &action;
  }
  return nullptr;  // the separator
}

void set_accelerator(GtkApplication* app, const std::string& detailed_action, const char* accel) {
  const char* accels[] = {accel, nullptr};
  gtk_application_set_accels_for_action(app, detailed_action.c_str(), accel ? accels : accels + 1);
}

void add_action(GtkApplication* app, const std::string& name, bool enabled,
                std::function<void()> activate) {
  g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
  auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
  g_simple_action_set_enabled(action.get(), enabled);
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        guarded("a menu action", [&] { (*static_cast<std::function<void()>*>(data))(); });
      }),
      std::make_unique<std::function<void()>>(std::move(activate)).release(),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

void remove_item_actions(GtkApplication* app) {
  GUnique<gchar*> names(g_action_group_list_actions(G_ACTION_GROUP(app)));
  for (gchar** name = names.get(); name && *name; ++name) {
    if (std::string_view(*name).starts_with(kItemPrefix)) {
      set_accelerator(app, std::string("app.") + *name, nullptr);
      g_action_map_remove_action(G_ACTION_MAP(app), *name);
    }
  }
}

class MenuBuilder {
 public:
  MenuBuilder(GtkApplication* app, MenuCommands commands)
      : app_(app), commands_(std::move(commands)) {}

  GRef<GMenu> submenu(const Submenu& submenu, bool enabled) {
    auto menu = GRef<GMenu>::adopt(g_menu_new());
    auto section = GRef<GMenu>::adopt(g_menu_new());
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0)
        return;
      g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
      section = GRef<GMenu>::adopt(g_menu_new());
    };
    for (const auto& item : submenu.items) {
      if (const auto* text = std::get_if<TextItem>(&item.value)) {
        append_text_item(section.get(), *text, enabled);
      } else if (const auto* standard = std::get_if<StandardItem>(&item.value)) {
        if (*standard == StandardItem::Separator) {
          close_section();
        } else {
          append_standard_item(section.get(), *standard);
        }
      } else {
        for (const auto& nested : std::get<std::vector<Submenu>>(item.value)) {
          auto model = this->submenu(nested, enabled && nested.enabled);
          g_menu_append_submenu(section.get(), nested.title.c_str(), G_MENU_MODEL(model.get()));
        }
      }
    }
    close_section();
    return menu;
  }

 private:
  void append_text_item(GMenu* section, const TextItem& item, bool enabled) {
    const std::string name = std::string(kItemPrefix) + std::to_string(next_item_++);
    const std::string detailed = "app." + name;
    add_action(app_, name, enabled && item.enabled, [on_item = commands_.on_item, id = item.id] {
      if (on_item)
        on_item(id);
    });
    const auto accelerator = to_gtk_accelerator(item.accelerator);
    set_accelerator(app_, detailed, accelerator ? accelerator->c_str() : nullptr);
    g_menu_append(section, item.text.c_str(), detailed.c_str());
  }

  void append_standard_item(GMenu* section, StandardItem item) {
    const StandardAction* action = standard_action(item);
    const std::string detailed = std::string("app.") + action->name;
    // Each build binds the standard actions to its own commands, once.
    if (!std::exchange(standard_added_[static_cast<int>(item)], true)) {
      std::function<void()> activate;
      if (action->editing_command) {
        activate = [edit = commands_.edit, command = action->editing_command] {
          if (edit)
            edit(command);
        };
      } else {
        activate = [quit = commands_.quit] {
          if (quit)
            quit();
        };
      }
      add_action(app_, action->name, true, std::move(activate));
      set_accelerator(app_, detailed, action->editing_command ? nullptr : action->accelerator);
    }
    auto menu_item =
        GRef<GMenuItem>::adopt(g_menu_item_new(standard_item_text(item), detailed.c_str()));
    if (action->editing_command)
      g_menu_item_set_attribute(menu_item.get(), "accel", "s", action->accelerator);
    g_menu_append_item(section, menu_item.get());
  }

  GtkApplication* app_;
  MenuCommands commands_;
  int next_item_ = 0;
  bool standard_added_[8] = {};
};

}  // namespace

void add_editing_shortcuts(GtkWindow* window) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // After the web view, on the way back up from it.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
  for (const auto& action : kStandardActions) {
    if (!action.editing_command)
      continue;
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(action.accelerator),
                         gtk_named_action_new((std::string("app.") + action.name).c_str())));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

GRef<GMenuModel> build_app_menu(GtkApplication* app, const MenuBar& bar, MenuCommands commands) {
  remove_item_actions(app);
  MenuBuilder builder(app, std::move(commands));
  auto menubar = GRef<GMenu>::adopt(g_menu_new());
  for (const auto& submenu : bar.submenus) {
    auto model = builder.submenu(submenu, submenu.enabled);
    g_menu_append_submenu(menubar.get(), submenu.title.c_str(), G_MENU_MODEL(model.get()));
  }
  return GRef<GMenuModel>::adopt(G_MENU_MODEL(menubar.release()));
}

}  // namespace shell::gtk
