// Keyboard shortcuts as GTK names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// A shortcut in GTK's accelerator form ("<Primary><Shift>k"): a text already in that form, or a
// "Modifier+Key" text such as "CmdOrCtrl+Shift+K". Nothing when the text names no valid shortcut.
std::optional<std::string> to_gtk_accelerator(std::string_view text);

}  // namespace shell::gtk
