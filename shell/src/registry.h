// The records behind window and web view handles.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace shell {

struct WebviewRecord {
  std::string label;
  std::string window_label;

  mutable std::mutex mutex;
  std::string address;  // as the engine last reported it
  bool alive = true;
};

struct WindowRecord {
  std::string label;
  std::vector<std::string> webview_labels;

  mutable std::mutex mutex;
  bool alive = true;
};

}  // namespace shell
