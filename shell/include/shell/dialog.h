// Native message dialogs.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace shell {

enum class MessageKind { Info, Warning, Error };

struct OkButton {};
struct OkCancelCustom {
  std::string ok;
  std::string cancel;
};
using MessageButtons = std::variant<OkButton, OkCancelCustom>;

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = OkButton{};
  std::optional<std::string> parent_window;  // a window label
};

// What the user did: pressed the button with this label, or closed the dialog otherwise.
struct DialogAnswer {
  std::optional<std::string> pressed_label;
  bool plain_ok = false;  // the kit reported a plain OK/Yes rather than a custom label
};

}  // namespace shell
