#include "main/second_launch.h"

#include "main/main_window.h"
#include "shell/json.h"
#include "staff_login/handoff.h"

namespace vorn {

void bring_main_window_forward(shell::App& app) {
  auto main = main_webview_window(app);
  if (!main)
    return;
  // Each request is posted whatever became of the one before; a refused one leaves no trace.
  for (auto request : {shell::WindowRequest::Unminimize, shell::WindowRequest::Show,
                       shell::WindowRequest::Focus}) {
    (void)app.post_window_request(main->window, request);
  }
}

void single_instance_callback(shell::App& app, std::vector<std::string>, std::string) {
  bring_main_window_forward(app);
}

std::optional<std::vector<shell::Url>> read_scheme_url_payload(std::string_view payload) {
  // White space (space, tab, line feed, carriage return) around one value and nothing else;
  // escapes are decoded, comments refused.
  const auto value = shell::parse_json_text(payload);
  if (!value || !value->is_array())
    return std::nullopt;
  std::vector<shell::Url> urls;
  urls.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string())
      return std::nullopt;
    auto url = shell::parse_url(element.get_ref<const std::string&>());
    if (!url)
      return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

void scheme_url_listener(shell::App& app, const std::string& payload) {
  if (auto urls = read_scheme_url_payload(payload))
    accept_staff_handoff(app, std::move(*urls));
}

}  // namespace vorn
