// Menus: a menu bar of submenus holding text items and the kit's standard items.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace shell {

enum class StandardItem { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Separator };

struct TextItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // empty: no shortcut
};

struct Submenu;

struct MenuItem {
  std::variant<TextItem, StandardItem, std::vector<Submenu>> value;
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

struct MenuEvent {
  std::string id;
};

// The kit's default text of a standard item ("Quit", "Undo", ...).
const char* standard_item_text(StandardItem item);

}  // namespace shell
