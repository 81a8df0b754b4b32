// The application: builder, facilities, typed shared state, events, the event loop, windows,
// menus, dialogs, the browser opener and the command bridge, over one platform backend.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/backend.h"
#include "shell/command.h"
#include "shell/context.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace shell {

class App;
class CommandBridge;
struct AppBackendAccess;

// A facility: a name and its own set-up, run when the application is built (or at once when it
// is added to a running application).
struct Plugin {
  std::string name;
  std::function<Result<void>(App&)> setup;
};

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
 public:
  Builder& install_plugin(Plugin plugin);
  Builder& set_command_handler(CommandHandler handler);
  Builder& set_setup_hook(SetupHook hook);

 private:
  friend Result<std::unique_ptr<App>> build_app(Builder, CompiledContext, std::unique_ptr<Backend>);
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
};

// What a handler of the main window receives.
using NavigationHandler = std::function<bool(const Url& address)>;
using NewWindowHandler = std::function<NewWindowAnswer(Url address, const WindowFeatures&)>;
using MediaPermissionHandler = std::function<MediaAnswer(Webview asking, CaptureKind kind)>;
using PageLoadHandler = std::function<void(const Window&, PageLoadEvent, const std::string&)>;
using TitleChangedHandler = std::function<void(const Window&, const std::string& title)>;

// A window with one web view, as the program describes it before `finish_window`.
struct WindowBuilder {
  std::string window_label;
  std::string webview_label;
  Url first_page;
  WindowOptions options;
  std::vector<std::string> page_start_scripts;  // top frame only, at document start
  PageLoadHandler on_page_load;
  TitleChangedHandler on_title_changed;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  MediaPermissionHandler on_media_permission;
};

WindowBuilder window_builder(std::string window_label, std::string webview_label, Url first_page);

using EventListener = std::function<void(const std::string& payload)>;
using MenuHandler = std::function<void(App&, const MenuEvent&)>;

class App {
  // Only build_app makes an application.
  class Key {
    friend Result<std::unique_ptr<App>> build_app(Builder, CompiledContext,
                                                  std::unique_ptr<Backend>);
    Key() = default;
  };

 public:
  App(Key, CompiledContext context, std::unique_ptr<Backend> backend);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const CompiledContext& context() const { return context_; }
  Runtime& runtime() { return *runtime_; }

  // Runs the event loop, calls the setup hook when it starts, and returns the exit status.
  int run();
  void exit(int status);

  // Typed shared state: one value per type; the first value put stays.
  template <class T>
  void put_shared_state(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get_shared_state() const {
    std::lock_guard lock(state_mutex_);
    auto found = state_.find(std::type_index(typeid(T)));
    if (found == state_.end())
      return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // Named application events. Listeners run on the thread that emits.
  void subscribe_event(const std::string& name, EventListener listener);
  void emit_event(const std::string& name, const std::string& payload);

  // At once on the main thread; otherwise queued in order and the loop woken. False when the loop
  // no longer runs.
  bool post_to_event_loop(std::function<void()> task);
  // Runs the query on the main thread and waits for its answer.
  template <class T>
  Result<T> query_event_loop(std::function<T()> query) {
    if (backend_->is_main_thread())
      return query();
    auto [sender, receiver] = OneShot<T>::channel();
    auto shared_sender = std::make_shared<typename OneShot<T>::Sender>(std::move(sender));
    if (!post_to_event_loop(
            [query = std::move(query), shared_sender] { shared_sender->send(query()); })) {
      return fail("the event loop is not running");
    }
    shared_sender.reset();
    if (auto value = receiver.receive())
      return std::move(*value);
    return fail("the event loop dropped the query");
  }
  bool on_main_thread() const { return backend_->is_main_thread(); }

  Result<void> install_plugin_at_runtime(Plugin plugin);
  bool has_plugin(const std::string& name) const;

  Result<void> grant_page_capability(const PageCapability& capability);
  // A page command that a facility implements itself, under its prefixed name
  // ("plugin:NAME|COMMAND"); it is checked like every other command.
  void register_plugin_command(const std::string& name, CommandHandler handler);

  Result<void> install_app_menu(const MenuBar& bar);
  void set_menu_event_handler(MenuHandler handler);

  Result<Window> finish_window(WindowBuilder builder);
  std::optional<Webview> find_webview(const std::string& label) const;
  std::optional<Window> find_window(const std::string& label) const;
  std::vector<Webview> webviews_of(const Window& window) const;

  // Asks the event loop to load an address or run a script in the web view.
  Result<void> load_url_in_webview(const Webview& webview, const Url& address);
  Result<void> run_page_script(const Webview& webview, std::string script);
  // Posts a window request to the event loop; false when it could not be delivered.
  bool post_window_request(const Window& window, WindowRequest request);
  // From any thread: the platform's handle of the window, asked of the event loop; an error when
  // the window has none (it is gone) or the loop does not run.
  Result<std::uintptr_t> native_window_handle(const Window& window);

  // Message dialogs: shown from the main thread; `answered` runs on a thread of its own with
  // whether the user confirmed (pressed the OK button, or a plain OK/Yes).
  bool show_message_dialog(MessageDialog dialog, std::function<void(bool confirmed)> answered);
  // The same, handing on the answer as the user gave it (the pressed button's label, or none for
  // a dialog closed otherwise), for a caller that decides for itself what confirms. When the
  // dialog cannot be posted, `answered` is dropped without being called.
  bool show_message_dialog_for_answer(MessageDialog dialog,
                                      std::function<void(DialogAnswer)> answered);

 private:
  friend Result<std::unique_ptr<App>> build_app(Builder, CompiledContext, std::unique_ptr<Backend>);
  // The shell's own facilities reach the backend; the program does not.
  friend struct AppBackendAccess;
  void start_dialog_thread(std::function<void()> body);

  CompiledContext context_;
  std::unique_ptr<Backend> backend_;
  SetupHook setup_hook_;
  std::vector<std::string> plugins_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex events_mutex_;
  std::map<std::string, std::vector<EventListener>> listeners_;

  mutable std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<WindowRecord>> windows_;
  std::map<std::string, std::shared_ptr<WebviewRecord>> webviews_;

  MenuHandler menu_handler_;

  // Page calls: the access check and the page-call thread.
  std::unique_ptr<CommandBridge> bridge_;

  std::mutex dialogs_mutex_;
  std::condition_variable dialog_threads_done_;
  int running_dialog_threads_ = 0;

  std::unique_ptr<Runtime> runtime_;
};

// Builds the application: runs the facilities' set-up in the order they were added. A second
// instance hands its launch to the first in the single-instance facility's set-up and ends the
// process with status 0 there.
Result<std::unique_ptr<App>> build_app(Builder builder, CompiledContext context,
                                       std::unique_ptr<Backend> backend);

// Runs the event loop and ends the process with its status.
[[noreturn]] void run_app(std::unique_ptr<App> app);

}  // namespace shell
