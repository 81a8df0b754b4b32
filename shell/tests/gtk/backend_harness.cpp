/*
 * Runs a real GTK backend for a test and records what it reports. The constructor makes a backend
 * under an application id unique to the process and harness, then installs a host: its bridge
 * intake decodes each call, keeps it in calls_ under mutex_ and wakes waiters through changed_,
 * while launches, scheme URLs and the web-view callbacks add text to events_ through record. drive
 * runs the backend's loop on the calling thread and the test body on a driver thread, posting quit
 * once the body returns. Every wait is bounded by kWaitBound, so a backend that hangs fails the
 * test instead of blocking it.
 */
#include "backend_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "eventually.h"

namespace shell::gtk::testing {
namespace {

// Generous (a first web process start under a loaded CI machine can take many seconds): the
// tests' one bound for what should happen promptly.
using shell::testing::kWaitBound;

// The web views of the tests' applications keep their data in folders named by each
// application's id under the XDG data and cache homes: homes in the build tree, set before the
// first test touches GLib (which reads them once). They are emptied when a run starts, not when it
// ends: the engine's network process writes on until this process has exited. A death test's
// child, started with the parent's environment, keeps the parent's.
class PrivateDataHomes final : public ::testing::Environment {
 public:
  // Runs once before any test. When the marker is already set, this process was started with the
  // homes in place (a death test's child) and must leave them alone; otherwise the folder is
  // emptied (errors ignored, so a missing one is fine), the XDG homes are pointed below it, and
  // the marker is set.
  void SetUp() override {
    if (std::getenv(kInherited))
      return;
    const std::filesystem::path root = GTK_TEST_HOMES;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv(kInherited, "1", 1);
  }

 private:
  static constexpr const char* kInherited = "GTK_BACKEND_TESTS_HOMES_SET";
};
// The test framework takes ownership.
[[maybe_unused]] ::testing::Environment* const private_data_homes =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateDataHomes>().release());

// The pid keeps ids apart across test processes running at once, and the atomic counter keeps them
// apart across harnesses in one process: the second harness in process 42 ends in ".p42.n1".
std::string unique_app_id() {
  static std::atomic<int> counter{0};
  return "org.vorn.ShellGtkTest.p" + std::to_string(::getpid()) + ".n" + std::to_string(counter++);
}

}  // namespace

BackendHarness::BackendHarness(std::vector<std::string> args)
    : app_id_(unique_app_id()), backend_(make_gtk_backend(app_id_, std::move(args))) {
  BackendHost host;
  // The bridge's portable intake, with every call admitted: what the backend delivers is
  // recorded as the call's head and arguments.
  host.bridge_request = [this](BridgeRequest request) {
    // read_call_head either gives a ready response for a request that cannot be a call, which is
    // sent at once, or the call's head; only after the head passes are the arguments decoded, and
    // arguments over the limit get the too-large response.
    auto head_or_answer =
        read_call_head(request.method, request.path, request.query, request.origin);
    if (auto* answer = std::get_if<BridgeResponse>(&head_or_answer)) {
      request.respond(std::move(*answer));
      return;
    }
    const auto head = std::get<CallHead>(head_or_answer);
    auto arguments = decode_call_arguments(request.arguments);
    if (!arguments) {
      request.respond(arguments_too_large_response(head));
      return;
    }
    RecordedCall recorded{head.command, request.webview_label, head.origin, {}, {}};
    // Raw-byte calls keep the decoded bytes as they are; other calls take them as JSON text, with
    // an empty body standing for "{}".
    if (head.raw_bytes)
      recorded.body = std::move(*arguments);
    else
      recorded.body = arguments->empty() ? std::string("{}")
                                         : std::string(arguments->begin(), arguments->end());
    // Captures the head and a copy of the request's responder, so the recorded call can still be
    // answered after the request object is gone.
    recorded.respond = [head, respond = request.respond](bool ok, std::string json) {
      respond(call_response(head, ok, std::move(json)));
    };
    // Commands the test does not answer itself get null at once, yet are still recorded, so
    // wait_call and has_call see them too.
    if (!answered_by_test.count(head.command))
      recorded.respond(true, "null");
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(recorded));
    }
    // Notified after the lock is released, so woken waiters need not block on it again.
    changed_.notify_all();
  };
  // A path missing from assets yields nullopt; a found response is copied out, so the map keeps
  // its entry for later requests.
  host.asset = [this](const std::string& path) -> std::optional<AssetResponse> {
    auto found = assets.find(path);
    if (found == assets.end())
      return std::nullopt;
    return found->second;
  };
  host.second_launch = [this](std::vector<std::string> args, std::string cwd) {
    record("launch:" + joined(args, "|") + "@" + cwd);
  };
  host.scheme_urls = [this](std::vector<std::string> urls) { record("urls:" + joined(urls, "|")); };
  backend_->set_host(std::move(host));
}

BackendHarness::~BackendHarness() = default;

// The body starts only inside run's start callback, so the loop is already running when the body
// first posts work; quit is posted, not called, so it runs on the loop's thread. If run returns
// without starting the body, driver never got a thread and is not joined.
int BackendHarness::drive(std::function<void()> body) {
  std::thread driver;
  const int status = backend_->run([&] {
    driver = std::thread([this, body = std::move(body)] {
      body();
      backend_->post([this] { backend_->quit(0); });
    });
  });
  if (driver.joinable())
    driver.join();
  return status;
}

// Each callback records a text event, and where the backend needs a decision it answers from the
// fields set before drive: navigation is allowed unless navigation_answer says no, new windows
// follow new_window_answer, and media is denied unless media_answers lists the kind.
WebviewCallbacks BackendHarness::recording_callbacks() {
  WebviewCallbacks callbacks;
  callbacks.decide_navigation = [this](const std::string& address) {
    const bool allowed = !navigation_answer || navigation_answer(address);
    record(std::string(allowed ? "nav:" : "nav-denied:") + address);
    return allowed;
  };
  callbacks.new_window = [this](const std::string& address, const WindowFeatures&) {
    record("new-window:" + address);
    return new_window_answer;
  };
  callbacks.media_request = [this](CaptureKind kind) {
    record("media:" + std::to_string(static_cast<int>(kind)));
    auto found = media_answers.find(kind);
    return found == media_answers.end() ? MediaAnswer::Deny : found->second;
  };
  callbacks.page_load = [this](PageLoadEvent event, const std::string& address) {
    record((event == PageLoadEvent::Started ? "load-started:" : "load-finished:") + address);
  };
  callbacks.title_changed = [this](const std::string& title) { record("title:" + title); };
  callbacks.address_changed = [this](const std::string& address) { record("address:" + address); };
  callbacks.closed = [this] { record("closed"); };
  return callbacks;
}

WindowSpec BackendHarness::window_spec(std::string first_address) {
  WindowSpec spec;
  spec.window_label = "main";
  spec.webview_label = "main-view";
  spec.first_address = std::move(first_address);
  spec.options.title = "Vorn test";
  spec.all_frame_start_scripts = {backend_->bridge_script()};
  spec.callbacks = recording_callbacks();
  return spec;
}

void BackendHarness::open_window(WindowSpec spec) {
  // The spec is moved inside the lambda, and that is sound only because on_main waits for the
  // lambda to finish on the main thread.
  auto created = on_main([&] { return backend_->create_window(std::move(spec)); });
  ASSERT_TRUE(created.ok()) << created.error().message;
}

GtkWindow* BackendHarness::window(const std::string& label) {
  auto handle = on_main([&] { return backend_->native_window_handle(label); });
  // The backend's handle is untyped, so it is cast to GtkWindow*; an unknown label gives null.
  return handle.ok() ? reinterpret_cast<GtkWindow*>(*handle) : nullptr;
}

WebKitWebView* BackendHarness::web_view(const std::string& label) {
  GtkWindow* found = window(label);
  return found ? WEBKIT_WEB_VIEW(on_main([&] { return gtk_window_get_child(found); })) : nullptr;
}

// Waits on changed_ until some recorded call has the command, then moves the first such call out
// and erases it, so a second wait for the same command gets the next call. On timeout it fails the
// test with the event log and returns an empty call whose respond is empty.
RecordedCall BackendHarness::wait_call(const std::string& command) {
  std::unique_lock lock(mutex_);
  auto matches = [&](const RecordedCall& call) { return call.command == command; };
  if (!changed_.wait_for(lock, kWaitBound,
                         [&] { return std::any_of(calls_.begin(), calls_.end(), matches); })) {
    ADD_FAILURE() << "no call of " << command << " arrived; events: " << joined(events_, "\n");
    return {};
  }
  auto found = std::find_if(calls_.begin(), calls_.end(), matches);
  RecordedCall call = std::move(*found);
  calls_.erase(found);
  return call;
}

bool BackendHarness::has_call(const std::string& command) {
  std::lock_guard lock(mutex_);
  return std::any_of(calls_.begin(), calls_.end(),
                     [&](const RecordedCall& call) { return call.command == command; });
}

bool BackendHarness::wait_until(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  // holds runs without the lock, because it may use on_main and the main thread takes mutex_ to
  // record; between checks it waits at most 20 ms, so conditions that record never signals are
  // still polled.
  while (!holds()) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // The last look, like every other, without the lock: the condition may wait for a call.
      lock.unlock();
      return holds();
    }
  }
  return true;
}

bool BackendHarness::wait_events(
    const std::function<bool(const std::vector<std::string>&)>& holds) {
  std::unique_lock lock(mutex_);
  // holds runs with mutex_ held, so it must not call record, events or on_main.
  return changed_.wait_for(lock, kWaitBound, [&] { return holds(events_); });
}

bool BackendHarness::wait_event(const std::string& event) {
  const bool seen = wait_events([&](const std::vector<std::string>& events) {
    return std::find(events.begin(), events.end(), event) != events.end();
  });
  if (!seen)
    ADD_FAILURE() << "no event " << event << "; events: " << joined(events(), "\n");
  return seen;
}

std::vector<std::string> BackendHarness::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void BackendHarness::record(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

// A window that belongs to no application counts as 0.
int application_window_count(GtkWindow* any_window) {
  GtkApplication* app = gtk_window_get_application(any_window);
  return app ? static_cast<int>(g_list_length(gtk_application_get_windows(app))) : 0;
}

// The separator goes only between parts: {"a", "b"} with "," gives "a,b".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty())
      out += separator;
    out += part;
  }
  return out;
}

}  // namespace shell::gtk::testing
