#include "main/main_window.h"

#include <cstdio>

#include "build_config.h"
#include "main/web_policies.h"

namespace vorn {

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string page_bridge_script(const shell::Url& app_url) {
  std::string script = "if (window.top === window && location.origin === ";
  script += json_string_literal(shell::url_origin(app_url).serialize());
  script +=
      ") { Object.defineProperty(window, '__VORN_DESKTOP__', { value: Object.freeze({ engine: '";
  script += kEngineName;
  script += "', staffLogin: true, platform: ";
  script += json_string_literal("macos");
  script += ", updater: ";
  script += "true";
  script += ", version: ";
  script += json_string_literal(kAppVersion);
  script += " }), writable: false, configurable: false }); }";
  return script;
}

shell::WindowBuilder main_window_builder(const shell::Url& page) {
  return shell::window_builder(std::string(kMainLabel), std::string(kMainLabel), page);
}

shell::WindowBuilder& main_window_min_size(shell::WindowBuilder& builder) {
  builder.options.min_inner_size = MAIN_WINDOW_MIN_INNER_SIZE;
  return builder;
}

shell::Result<void> create_main_window(shell::App& app, const shell::Url& app_url,
                                       bool ephemeral_start, LeaveDialogFlag leave_dialog_open) {
  std::string script = page_bridge_script(app_url);

  shell::WindowBuilder builder = main_window_builder(app_url);
  builder.options.shell_drag_drop = false;
  builder.options.title = app.context().settings.identity.product_name.value_or("Vorn");
  builder.options.visible = !ephemeral_start;
  builder.options.inner_size = MAIN_WINDOW_INNER_SIZE;
  builder.options.ephemeral_data = ephemeral_start;
  main_window_min_size(builder);
  builder.options.devtools = false;
  builder.page_start_scripts = {std::move(script)};

  builder.on_page_load = [app_url](const shell::Window& window, shell::PageLoadEvent event,
                                   const std::string& address) {
    page_load_handler(app_url, window, event, address);
  };
  builder.on_title_changed = [app_url](const shell::Window& window, const std::string& title) {
    title_changed_handler(app_url, window, title);
  };
  builder.on_navigation = [&app, app_url, leave_dialog_open](const shell::Url& address) {
    return navigation_policy(app, app_url, leave_dialog_open, address);
  };
  builder.on_new_window = [&app, app_url, leave_dialog_open](shell::Url address,
                                                             const shell::WindowFeatures&) {
    return new_window_policy(app, app_url, leave_dialog_open, std::move(address));
  };
  builder.on_media_permission = [app_url](shell::Webview asking, shell::CaptureKind kind) {
    return media_permission_handler(app_url, asking, kind);
  };

  auto window = app.finish_window(std::move(builder));
  if (!window)
    return shell::fail_with(window.error());
  return {};
}

std::optional<MainWindow> main_webview_window(const shell::App& app) {
  auto webview = app.find_webview(std::string(kMainLabel));
  if (!webview)
    return std::nullopt;
  auto window = app.find_window(webview->window_label());
  if (!window)
    return std::nullopt;
  for (const auto& held : app.webviews_of(*window)) {
    if (held.label() != window->label())
      return std::nullopt;
  }
  return MainWindow{std::move(*window), std::move(*webview)};
}

}  // namespace vorn
