#include "shell/window.h"

#include "registry.h"

namespace shell {

const std::string& Webview::label() const {
  return record_->label;
}
const std::string& Webview::window_label() const {
  return record_->window_label;
}

bool Webview::alive() const {
  if (!record_)
    return false;
  std::lock_guard lock(record_->mutex);
  return record_->alive;
}

const std::string& Window::label() const {
  return record_->label;
}

bool Window::alive() const {
  if (!record_)
    return false;
  std::lock_guard lock(record_->mutex);
  return record_->alive;
}

Result<Url> current_webview_url(const Webview& webview) {
  const auto& record = webview.record();
  if (!record)
    return fail("no such web view");
  std::string address;
  {
    std::lock_guard lock(record->mutex);
    if (!record->alive)
      return fail("the web view is gone");
    address = record->address;
  }
  if (auto url = parse_url(address))
    return std::move(*url);
  return fail("the web view's address is not a URL");
}

}  // namespace shell
