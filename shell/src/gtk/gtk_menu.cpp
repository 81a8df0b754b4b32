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

bool in_menu_bar(GtkWidget* widget) {
  return widget && gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR);
}

// The bar's menus are popovers under its items; a submenu's popover sits under its parent menu.
bool has_open_menu(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if ((GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) || has_open_menu(child))
      return true;
  }
  return false;
}

// GTK does not give the keyboard back when a menu of the bar closes: the window's focus stays on
// the item last selected in the hidden menu, so what the user types next goes nowhere until the
// page is clicked. This remembers the window's focus outside the bar (a click on the bar moves it
// to the bar's item before the menu opens) and gives it back once the menu closes, unless the
// focus went somewhere else meanwhile (a click on the page while the menu was open).
class MenuFocusReturn {
 public:
  static void attach(GtkWindow* window) {
    g_object_set_data_full(G_OBJECT(window), kKey,
                           std::make_unique<MenuFocusReturn>(window).release(),
                           [](gpointer data) { delete static_cast<MenuFocusReturn*>(data); });
    g_signal_connect(window, "notify::focus-widget", G_CALLBACK(on_focus_changed), nullptr);
  }

  explicit MenuFocusReturn(GtkWindow* window) : window_(window) {
    outside_bar_.set(gtk_window_get_focus(window));
  }
  MenuFocusReturn(const MenuFocusReturn&) = delete;
  MenuFocusReturn& operator=(const MenuFocusReturn&) = delete;
  ~MenuFocusReturn() {
    if (return_source_ != 0)
      g_source_remove(return_source_);
  }

 private:
  static constexpr const char* kKey = "shell-menu-focus-return";
  static constexpr const char* kWatched = "shell-menu-focus-return-watched";

  static MenuFocusReturn* of(GtkWindow* window) {
    return static_cast<MenuFocusReturn*>(g_object_get_data(G_OBJECT(window), kKey));
  }

  static void on_focus_changed(GtkWindow* window, GParamSpec*, gpointer) {
    guarded("menu focus", [&] {
      if (MenuFocusReturn* self = of(window))
        self->focus_changed(gtk_window_get_focus(window));
    });
  }

  static void on_menu_closed(GtkWindow* window, GtkPopover*) {
    guarded("menu closed", [&] {
      if (MenuFocusReturn* self = of(window))
        self->menu_closed();
    });
  }

  void focus_changed(GtkWidget* focus) {
    if (!in_menu_bar(focus)) {
      outside_bar_.set(focus);
      return;
    }
    GtkWidget* menu = gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER);
    if (!menu)
      return;  // an item of the bar itself
    if (!menu_open_) {
      menu_open_ = true;
      before_menu_.set(outside_bar_.get().get());
    }
    if (!g_object_get_data(G_OBJECT(menu), kWatched)) {
      g_object_set_data(G_OBJECT(menu), kWatched, menu);
      g_signal_connect_object(menu, "closed", G_CALLBACK(on_menu_closed), window_,
                              G_CONNECT_SWAPPED);
    }
  }

  void menu_closed() {
    if (return_source_ != 0)
      return;
    // Going on to the bar's next menu (Left, Right, the pointer over another title) closes one
    // menu and opens the next in the same event, so the decision waits for that event to end;
    // at a priority above input, so the keys typed next find the focus back.
    return_source_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<MenuFocusReturn*>(data);
          self.return_source_ = 0;
          guarded("menu focus return", [&] { self.return_focus(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void return_focus() {
    GtkWidget* focus = gtk_window_get_focus(window_);
    GtkWidget* bar = focus ? gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) : nullptr;
    if (bar && has_open_menu(bar))
      return;
    menu_open_ = false;
    GRef<GtkWidget> before = before_menu_.get();
    before_menu_.set(nullptr);
    if (focus && !bar)
      return;  // the focus was moved out of the menu: it stays where it was moved
    if (before && gtk_widget_get_root(before.get()) == GTK_ROOT(window_))
      gtk_widget_grab_focus(before.get());
    else
      gtk_window_set_focus(window_, nullptr);  // it had none, or that widget has left the window
  }

  GtkWindow* window_;
  GWeak<GtkWidget> outside_bar_;  // the window's focus, as last seen outside the bar
  GWeak<GtkWidget> before_menu_;  // that focus when the open menu opened
  bool menu_open_ = false;
  guint return_source_ = 0;
};

}  // namespace

void return_focus_after_menus(GtkWindow* window) {
  MenuFocusReturn::attach(window);
}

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
