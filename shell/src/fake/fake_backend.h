// An in-memory backend for unit tests: windows and web views with labels and addresses, a manual
// event loop, scripted dialog answers, recorded opener calls and an in-memory credential store.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/backend.h"

namespace shell {

class FakeBackend final : public Backend {
 public:
  struct FakeWindow {
    WindowSpec spec;
    std::string address;
    bool visible = false;
    bool minimized = false;
    std::vector<WindowRequest> requests;
    std::vector<std::string> scripts_run;
    std::vector<std::string> loads;
  };

  struct CredentialFaults {
    bool open_fails = false;
    bool get_fails = false;
    bool set_fails = false;
    bool delete_fails = false;
    bool set_is_lost = false;              // set "succeeds" but the store keeps nothing
    std::optional<std::string> read_back;  // what get answers after a set, if given
  };

  FakeBackend();

  // --- what tests drive ---
  // Runs queued tasks on the calling thread until none is left.
  void run_pending();
  // The page in the web view goes to this address (the engine reports it).
  void navigate(const std::string& webview_label, const std::string& address);
  void close_window(const std::string& window_label);
  // Asks the navigation decider of a web view as the engine would.
  bool engine_navigation(const std::string& webview_label, const std::string& address);
  void choose_menu_item(const std::string& id);
  // A page call as the engine would deliver it: the command percent-encoded in the path, JSON
  // text or raw bytes (with "?bytes=1") percent-encoded in the arguments header. Returns the reply
  // once it arrives (waits for it up to the given time); nothing if no reply came.
  struct PageReply {
    bool ok = false;
    std::string json;
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  std::optional<PageReply> page_call(const std::string& webview_label,
                                     const std::string& frame_origin, const std::string& command,
                                     std::variant<std::string, std::vector<std::uint8_t>> arguments,
                                     std::chrono::milliseconds wait = std::chrono::seconds(5));
  // A request to the bridge's scheme with every part as given (path and query as in the
  // address, the arguments header as sent).
  struct RawRequest {
    std::string webview_label;
    std::string origin;
    std::string method = "POST";
    std::string path;
    std::string query;
    std::string arguments;
  };
  std::optional<PageReply> bridge_request(RawRequest request,
                                          std::chrono::milliseconds wait = std::chrono::seconds(5));
  void answer_dialog(DialogAnswer answer);  // answers the oldest open dialog
  void second_launch(std::vector<std::string> args, std::string cwd);
  void deliver_scheme_urls(std::vector<std::string> urls);

  // --- what tests inspect ---
  std::map<std::string, FakeWindow> windows;
  std::optional<MenuBar> menu;
  std::vector<MessageDialog> dialogs_shown;
  // What was handed to the system's default handler. Dialog answer threads add to it while the
  // test thread reads it: a copy taken under the lock.
  std::vector<std::string> opened_addresses() const;
  std::map<std::pair<std::string, std::string>, std::string> credentials;
  CredentialFaults credential_faults;
  std::vector<std::string> launch_arguments;  // what launch_urls() answers
  bool primary_instance = true;
  bool primary_instance_released = false;
  bool loop_ended = false;
  bool refuse_windows = false;
  bool native_handle_fails = false;  // windows exist, but their native handles cannot be had
  // Called as a window is created, before create_window returns: what holds at that moment.
  std::function<void(const WindowSpec&)> creating_window;
  bool refuse_menu = false;
  std::optional<int> quit_status;
  BackendHost host;

  // --- Backend ---
  void set_host(BackendHost h) override;
  Result<bool> claim_primary_instance(const std::string& app_id) override;
  void release_primary_instance() override;
  std::vector<std::string> launch_urls() const override;
  int run(std::function<void()> started) override;
  void quit(int status) override;
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  std::string bridge_script() const override;
  Result<void> create_window(WindowSpec spec) override;
  Result<void> load_address(const std::string& webview_label, const std::string& address) override;
  Result<void> run_script(const std::string& webview_label, const std::string& script) override;
  Result<void> window_request(const std::string& window_label, WindowRequest request) override;
  Result<std::uintptr_t> native_window_handle(const std::string& window_label) override;
  Result<void> install_menu(const MenuBar& bar,
                            std::function<void(const std::string& id)> on_item) override;
  void show_message_dialog(const MessageDialog& dialog,
                           std::function<void(DialogAnswer)> answered) override;
  Result<void> open_with_default_handler(const std::string& address) override;
  CredentialResult<CredentialEntry> open_credential(const std::string& service,
                                                    const std::string& account) override;
  CredentialResult<std::string> get_credential_secret(const CredentialEntry& entry) override;
  CredentialResult<void> set_credential_secret(const CredentialEntry& entry,
                                               const std::string& secret) override;
  CredentialResult<void> delete_credential_secret(const CredentialEntry& entry) override;

 private:
  FakeWindow* window_by_webview(const std::string& webview_label);

  // The thread that built the fake, until a thread runs its loop: the main-thread-only members
  // check it.
  std::atomic<std::thread::id> main_thread_;
  mutable std::mutex mutex_;  // the task queue and the opened addresses
  std::vector<std::string> opened_addresses_;
  std::deque<std::function<void()>> queue_;
  std::function<void(const std::string&)> menu_handler_;
  std::deque<std::function<void(DialogAnswer)>> open_dialogs_;
  std::mutex credentials_mutex_;
};

}  // namespace shell
