// Drives a real GTK backend from a test: the event loop runs on the test's main thread while the
// test body runs on a driver thread, which hands work to the loop and waits for what the backend
// reports (with a generous upper bound, never a fixed sleep).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace shell::gtk::testing {

struct RecordedCall {
  std::string command;
  std::string webview_label;
  std::string frame_origin;
  std::variant<std::string, std::vector<std::uint8_t>> body;
  std::function<void(bool ok, std::string json)> respond;

  const std::string& json() const { return std::get<std::string>(body); }
};

class BackendHarness {
 public:
  explicit BackendHarness(std::vector<std::string> args = {"gtk_backend_tests"});
  ~BackendHarness();

  Backend& backend() { return *backend_; }
  const std::string& app_id() const { return app_id_; }

  // Set before `drive`.
  std::map<std::string, AssetResponse> assets;                // by path, served on the asset scheme
  std::set<std::string> answered_by_test;                     // commands the test answers itself
  std::function<bool(const std::string&)> navigation_answer;  // default: allow
  NewWindowAnswer new_window_answer = NewWindowAnswer::Deny;
  std::map<CaptureKind, MediaAnswer> media_answers;

  // Runs the event loop here and the body on a driver thread; the loop ends after the body.
  // Returns the loop's exit status.
  int drive(std::function<void()> body);

  // From the driver thread: runs the function on the main thread and returns its value.
  template <class F>
  auto on_main(F function) -> decltype(function()) {
    using Value = decltype(function());
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    const bool posted = backend_->post([promise, function]() mutable {
      if constexpr (std::is_void_v<Value>) {
        function();
        promise->set_value();
      } else {
        promise->set_value(function());
      }
    });
    if (!posted)
      throw std::runtime_error("the loop does not run");
    return future.get();
  }

  // The backend's callbacks for a web view, recording into `events()`.
  WebviewCallbacks recording_callbacks();
  // A window spec with the bridge in every frame and the recording callbacks.
  WindowSpec window_spec(std::string first_address);
  // Creates the window "main" / "main-view" on the main thread; fails the test on an error.
  void open_window(WindowSpec spec);
  GtkWindow* window(const std::string& label = "main");
  WebKitWebView* web_view(const std::string& label = "main");

  // Waits for the next call of the command, which is then taken from the record.
  RecordedCall wait_call(const std::string& command);
  bool has_call(const std::string& command);
  // Waits until the condition holds, checking it again whenever something is recorded and every
  // few milliseconds; false when the bound passed. The condition may use `on_main`.
  bool wait_until(const std::function<bool()>& holds);
  // Waits until the predicate over the events holds; false when the bound passed.
  bool wait_events(const std::function<bool(const std::vector<std::string>&)>& holds);
  bool wait_event(const std::string& event);
  std::vector<std::string> events();
  void record(std::string event);

  // Second launches and scheme URLs the backend delivered, as events "launch:..." / "urls:...".

 private:
  std::string app_id_;
  std::unique_ptr<Backend> backend_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
  std::vector<std::string> events_;
};

// Every window of the application the given window belongs to.
int application_window_count(GtkWindow* any_window);

// "a,b,c"
std::string joined(const std::vector<std::string>& parts, const char* separator = ",");

}  // namespace shell::gtk::testing
