#include "main/second_launch.h"

#include "main/main_window.h"

namespace vorn {

void bring_main_window_forward(shell::App& app) {
  auto main = main_webview_window(app);
  if (!main)
    return;
  for (auto request : {shell::WindowRequest::Unminimize, shell::WindowRequest::Show,
                       shell::WindowRequest::Focus}) {
    (void)app.post_window_request(main->window, request);
  }
}

void single_instance_callback(shell::App& app, std::vector<std::string>, std::string) {
  bring_main_window_forward(app);
}

}  // namespace vorn
