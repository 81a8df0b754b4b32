#include "fake_backend.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <condition_variable>

#include "backend_thread.h"

namespace shell {

FakeBackend::FakeBackend() : main_thread_(std::this_thread::get_id()) {}

void FakeBackend::set_host(BackendHost h) {
  host = std::move(h);
}

Result<bool> FakeBackend::claim_primary_instance(const std::string&) {
  require_main_thread(is_main_thread(), "claim_primary_instance");
  return primary_instance;
}

void FakeBackend::release_primary_instance() {
  std::lock_guard lock(mutex_);
  primary_instance_released = true;
}

std::vector<std::string> FakeBackend::launch_urls() const {
  return launch_arguments;
}

int FakeBackend::run(std::function<void()> started) {
  main_thread_ = std::this_thread::get_id();
  // The loop stays "running" afterwards: tests drive it with run_pending() and end it by setting
  // loop_ended.
  started();
  run_pending();
  return quit_status.value_or(0);
}

void FakeBackend::quit(int status) {
  require_main_thread(is_main_thread(), "quit");
  if (!quit_status)
    quit_status = status;
}

bool FakeBackend::post(std::function<void()> task) {
  if (loop_ended)
    return false;
  if (is_main_thread()) {
    task();
    return true;
  }
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  return true;
}

void FakeBackend::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

bool FakeBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_.load();
}

std::string FakeBackend::bridge_script() const {
  return "/* fake bridge */";
}

FakeBackend::FakeWindow* FakeBackend::window_by_webview(const std::string& webview_label) {
  for (auto& [label, window] : windows) {
    if (window.spec.webview_label == webview_label)
      return &window;
  }
  return nullptr;
}

Result<void> FakeBackend::create_window(WindowSpec spec) {
  require_main_thread(is_main_thread(), "create_window");
  if (refuse_windows)
    return fail("the fake backend refuses windows");
  if (creating_window)
    creating_window(spec);
  const std::string label = spec.window_label;
  FakeWindow window;
  window.address = spec.first_address;
  window.visible = spec.options.visible;
  window.spec = std::move(spec);
  auto& stored = windows[label] = std::move(window);
  if (stored.spec.callbacks.address_changed)
    stored.spec.callbacks.address_changed(stored.address);
  return {};
}

void FakeBackend::navigate(const std::string& webview_label, const std::string& address) {
  auto* window = window_by_webview(webview_label);
  if (!window)
    return;
  window->address = address;
  if (window->spec.callbacks.address_changed)
    window->spec.callbacks.address_changed(address);
}

bool FakeBackend::engine_navigation(const std::string& webview_label, const std::string& address) {
  auto* window = window_by_webview(webview_label);
  if (!window || !window->spec.callbacks.decide_navigation)
    return true;
  return window->spec.callbacks.decide_navigation(address);
}

void FakeBackend::close_window(const std::string& window_label) {
  auto found = windows.find(window_label);
  if (found == windows.end())
    return;
  auto closed = found->second.spec.callbacks.closed;
  windows.erase(found);
  if (closed)
    closed();
}

Result<void> FakeBackend::load_address(const std::string& webview_label,
                                       const std::string& address) {
  require_main_thread(is_main_thread(), "load_address");
  auto* window = window_by_webview(webview_label);
  if (!window)
    return fail("no such web view");
  window->loads.push_back(address);
  navigate(webview_label, address);
  return {};
}

Result<void> FakeBackend::run_script(const std::string& webview_label, const std::string& script) {
  require_main_thread(is_main_thread(), "run_script");
  auto* window = window_by_webview(webview_label);
  if (!window)
    return fail("no such web view");
  window->scripts_run.push_back(script);
  return {};
}

Result<void> FakeBackend::window_request(const std::string& window_label, WindowRequest request) {
  require_main_thread(is_main_thread(), "window_request");
  auto found = windows.find(window_label);
  if (found == windows.end())
    return fail("no such window");
  auto& window = found->second;
  window.requests.push_back(request);
  switch (request) {
    case WindowRequest::Unminimize:
      window.minimized = false;
      break;
    case WindowRequest::Show:
    case WindowRequest::Focus:
      window.visible = true;
      break;
  }
  return {};
}

Result<std::uintptr_t> FakeBackend::native_window_handle(const std::string& window_label) {
  require_main_thread(is_main_thread(), "native_window_handle");
  if (!windows.contains(window_label) || native_handle_fails)
    return fail("no such window");
  return std::uintptr_t{1};
}

Result<void> FakeBackend::install_menu(const MenuBar& bar,
                                       std::function<void(const std::string& id)> on_item) {
  require_main_thread(is_main_thread(), "install_menu");
  if (refuse_menu)
    return fail("the fake backend refuses menus");
  menu = bar;
  menu_handler_ = std::move(on_item);
  return {};
}

void FakeBackend::choose_menu_item(const std::string& id) {
  if (menu_handler_)
    menu_handler_(id);
}

void FakeBackend::show_message_dialog(const MessageDialog& dialog,
                                      std::function<void(DialogAnswer)> answered) {
  require_main_thread(is_main_thread(), "show_message_dialog");
  dialogs_shown.push_back(dialog);
  open_dialogs_.push_back(std::move(answered));
}

void FakeBackend::answer_dialog(DialogAnswer answer) {
  if (open_dialogs_.empty())
    return;
  auto answered = std::move(open_dialogs_.front());
  open_dialogs_.pop_front();
  answered(std::move(answer));
}

Result<void> FakeBackend::open_with_default_handler(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_addresses_.push_back(address);
  return {};
}

std::vector<std::string> FakeBackend::opened_addresses() const {
  std::lock_guard lock(mutex_);
  return opened_addresses_;
}

void FakeBackend::second_launch(std::vector<std::string> args, std::string cwd) {
  if (host.second_launch)
    host.second_launch(std::move(args), std::move(cwd));
}

void FakeBackend::deliver_scheme_urls(std::vector<std::string> urls) {
  if (host.scheme_urls)
    host.scheme_urls(std::move(urls));
}

std::optional<FakeBackend::PageReply> FakeBackend::page_call(
    const std::string& webview_label, const std::string& frame_origin, const std::string& command,
    std::variant<std::string, std::vector<std::uint8_t>> arguments,
    std::chrono::milliseconds wait) {
  // As the page script's encodeURIComponent sends them, every other byte escaped.
  const auto encode = [](std::string_view bytes) {
    std::string encoded;
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : bytes) {
      if (std::isalnum(c) ||
          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    return encoded;
  };
  RawRequest request{webview_label, frame_origin, "POST", "/" + encode(command), "", ""};
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&arguments)) {
    request.query = "bytes=1";
    request.arguments =
        encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } else {
    request.arguments = encode(std::get<std::string>(arguments));
  }
  return bridge_request(std::move(request), wait);
}

std::optional<FakeBackend::PageReply> FakeBackend::bridge_request(RawRequest raw,
                                                                  std::chrono::milliseconds wait) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<PageReply> reply;
  };
  auto slot = std::make_shared<Slot>();
  BridgeRequest request;
  request.method = raw.method;
  request.path = raw.path;
  request.query = raw.query;
  request.origin = raw.origin;
  request.webview_label = raw.webview_label;
  request.arguments = raw.arguments;
  request.respond = [slot](BridgeResponse response) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->reply)
        return;
      slot->reply = PageReply{response.status == 200, std::move(response.body), response.status,
                              std::move(response.headers)};
    }
    slot->ready.notify_all();
  };
  host.bridge_request(std::move(request));
  std::unique_lock lock(slot->mutex);
  slot->ready.wait_for(lock, wait, [&] { return slot->reply.has_value(); });
  return slot->reply;
}

// --- credentials ---------------------------------------------------------------------------

CredentialResult<CredentialEntry> FakeBackend::open_credential(const std::string& service,
                                                               const std::string& account) {
  std::lock_guard lock(credentials_mutex_);
  if (credential_faults.open_fails)
    return fail_with(CredentialError{});
  return CredentialEntry{service, account};
}

CredentialResult<std::string> FakeBackend::get_credential_secret(const CredentialEntry& entry) {
  std::lock_guard lock(credentials_mutex_);
  if (credential_faults.get_fails)
    return fail_with(CredentialError{});
  auto found = credentials.find({entry.service, entry.account});
  if (found == credentials.end()) {
    return fail_with(CredentialError{CredentialError::Kind::NotFound, {}});
  }
  if (credential_faults.read_back)
    return *credential_faults.read_back;
  return found->second;
}

CredentialResult<void> FakeBackend::set_credential_secret(const CredentialEntry& entry,
                                                          const std::string& secret) {
  std::lock_guard lock(credentials_mutex_);
  if (credential_faults.set_fails)
    return fail_with(CredentialError{});
  if (!credential_faults.set_is_lost)
    credentials[{entry.service, entry.account}] = secret;
  return {};
}

CredentialResult<void> FakeBackend::delete_credential_secret(const CredentialEntry& entry) {
  std::lock_guard lock(credentials_mutex_);
  if (credential_faults.delete_fails)
    return fail_with(CredentialError{});
  if (credentials.erase({entry.service, entry.account}) == 0) {
    return fail_with(CredentialError{CredentialError::Kind::NotFound, {}});
  }
  return {};
}

}  // namespace shell
