// Handles to windows and web views in the shell's registry.
#pragma once

#include <memory>
#include <string>

#include "shell/result.h"
#include "shell/url.h"

namespace shell {

struct WebviewRecord;
struct WindowRecord;

// A web view as the registry knows it. A handle stays valid after the web view is gone; it then
// answers that its address cannot be read.
class Webview {
 public:
  Webview() = default;
  explicit Webview(std::shared_ptr<WebviewRecord> record) : record_(std::move(record)) {}

  const std::string& label() const;
  const std::string& window_label() const;
  bool alive() const;
  const std::shared_ptr<WebviewRecord>& record() const { return record_; }

 private:
  std::shared_ptr<WebviewRecord> record_;
};

class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {}

  const std::string& label() const;
  bool alive() const;
  const std::shared_ptr<WindowRecord>& record() const { return record_; }

 private:
  std::shared_ptr<WindowRecord> record_;
};

// The web view's current address, or an error when it cannot be read (the web view is gone, or
// shows a page whose address is no URL).
Result<Url> current_webview_url(const Webview& webview);

}  // namespace shell
