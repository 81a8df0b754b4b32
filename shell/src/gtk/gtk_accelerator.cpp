#include "gtk/gtk_accelerator.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell::gtk {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool gtk_accepts(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  return gtk_accelerator_parse(accelerator.c_str(), &key, &mods) && key != 0;
}

std::optional<std::string> modifier_name(const std::string& token) {
  static constexpr std::array<std::pair<const char*, const char*>, 12> kModifiers{{
      {"cmdorctrl", "<Primary>"},
      {"commandorcontrol", "<Primary>"},
      {"cmdorcontrol", "<Primary>"},
      {"ctrl", "<Control>"},
      {"control", "<Control>"},
      {"cmd", "<Super>"},
      {"command", "<Super>"},
      {"super", "<Super>"},
      {"meta", "<Meta>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
  }};
  for (const auto& [name, gtk_name] : kModifiers) {
    if (token == name)
      return gtk_name;
  }
  return std::nullopt;
}

std::string key_name(std::string_view token) {
  static constexpr std::array<std::pair<const char*, const char*>, 14> kKeys{{
      {"enter", "Return"},
      {"return", "Return"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"plus", "plus"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"home", "Home"},
      {"end", "End"},
      {"insert", "Insert"},
  }};
  const std::string low = lowered(token);
  for (const auto& [name, gtk_name] : kKeys) {
    if (low == name)
      return gtk_name;
  }
  if (token.size() == 1) {
    // Letters by their lower-case name, signs by theirs ("+" is "plus").
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(low[0])));
    return name ? name : low;
  }
  if (low == "up" || low == "down" || low == "left" || low == "right") {
    return std::string(1, static_cast<char>(std::toupper(low[0]))) + low.substr(1);
  }
  return std::string(token);  // F1..F24 and other names GDK knows as they are
}

}  // namespace

std::optional<std::string> to_gtk_accelerator(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  if (text.front() == '<') {
    std::string as_is(text);
    return gtk_accepts(as_is) ? std::optional(as_is) : std::nullopt;
  }
  std::string accelerator;
  std::string_view rest = text;
  for (;;) {
    // "Ctrl++" names the plus key: a "+" right at the end of the rest is the key itself.
    const auto split = rest.size() > 1 ? rest.find('+') : std::string_view::npos;
    if (split == std::string_view::npos) {
      accelerator += key_name(rest);
      break;
    }
    const auto modifier = modifier_name(lowered(rest.substr(0, split)));
    if (!modifier)
      return std::nullopt;
    accelerator += *modifier;
    rest.remove_prefix(split + 1);
    if (rest.empty())
      return std::nullopt;
  }
  return gtk_accepts(accelerator) ? std::optional(accelerator) : std::nullopt;
}

}  // namespace shell::gtk
