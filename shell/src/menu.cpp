#include "shell/menu.h"

namespace shell {

const char* standard_item_text(StandardItem item) {
  switch (item) {
    case StandardItem::Quit:
      return "Quit";
    case StandardItem::Undo:
      return "Undo";
    case StandardItem::Redo:
      return "Redo";
    case StandardItem::Cut:
      return "Cut";
    case StandardItem::Copy:
      return "Copy";
    case StandardItem::Paste:
      return "Paste";
    case StandardItem::SelectAll:
      return "Select All";
    case StandardItem::Separator:
      return "";
  }
  return "";
}

}  // namespace shell
