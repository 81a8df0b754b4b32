// The application's menu bar: a GMenu model whose items are actions of the application.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "gtk/glib_ownership.h"
#include "shell/menu.h"

namespace shell::gtk {

struct MenuCommands {
  std::function<void(const std::string& id)> on_item;  // a text item, by its id
  std::function<void()> quit;
  // An editing command (WEBKIT_EDITING_COMMAND_*) for the web view that has the focus.
  std::function<void(const char* command)> edit;
};

// Adds the bar's actions to the application (replacing those of a bar built before) and returns
// the menu model. Text items become "app.shell-item-<n>" in the order they appear, since their
// ids are free texts that need not make valid action names.
GRef<GMenuModel> build_app_menu(GtkApplication* app, const MenuBar& bar, MenuCommands commands);

// Gives a window the editing items' shortcuts for the keys its web view leaves alone: those the
// page did not prevent and the engine did not carry out itself. Each runs the item's action
// ("app.undo" ...), which does nothing while no menu offers the item.
void add_editing_shortcuts(GtkWindow* window);

// Gives the keyboard back to the window's focused widget of before a menu of its bar opened, once
// the menu closes (by an item, by Escape, by a click elsewhere).
void return_focus_after_menus(GtkWindow* window);

}  // namespace shell::gtk
