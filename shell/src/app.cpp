#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include "command_bridge.h"
#include "facility_state.h"
#include "registry.h"
#include "shell/credential_store.h"

namespace shell {
namespace {

std::string mime_type_of(std::string_view path) {
  if (path.ends_with(".html"))
    return "text/html";
  if (path.ends_with(".css"))
    return "text/css";
  if (path.ends_with(".js"))
    return "text/javascript";
  if (path.ends_with(".png"))
    return "image/png";
  if (path.ends_with(".svg"))
    return "image/svg+xml";
  if (path.ends_with(".json"))
    return "application/json";
  return "application/octet-stream";
}

bool confirmed_by(const MessageDialog& dialog, const DialogAnswer& answer) {
  if (answer.plain_ok)
    return true;
  if (!answer.pressed_label)
    return false;
  if (const auto* custom = std::get_if<OkCancelCustom>(&dialog.buttons)) {
    return *answer.pressed_label == custom->ok;
  }
  return *answer.pressed_label == "OK";
}

}  // namespace

// --- Builder -------------------------------------------------------------------------------

Builder& Builder::install_plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

WindowBuilder window_builder(std::string window_label, std::string webview_label, Url first_page) {
  WindowBuilder builder;
  builder.window_label = std::move(window_label);
  builder.webview_label = std::move(webview_label);
  builder.first_page = std::move(first_page);
  return builder;
}

Result<std::unique_ptr<App>> build_app(Builder builder, CompiledContext context,
                                       std::unique_ptr<Backend> backend) {
  if (!backend)
    return fail("no platform backend");
  auto app = std::make_unique<App>(App::Key{}, std::move(context), std::move(backend));
  app->bridge_->set_command_handler(std::move(builder.command_handler_));
  app->setup_hook_ = std::move(builder.setup_hook_);
  for (auto& plugin : builder.plugins_) {
    if (auto installed = app->install_plugin_at_runtime(std::move(plugin)); !installed) {
      return fail_with(installed.error());
    }
  }
  return app;
}

void run_app(std::unique_ptr<App> app) {
  const int status = app->run();
  std::fflush(stdout);
  std::fflush(stderr);
  // The process ends here; windows, workers and dialogs end with it.
  std::_Exit(status);
}

// --- App -----------------------------------------------------------------------------------

App::App(Key, CompiledContext context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      runtime_(std::make_unique<Runtime>()) {
  // The credential store is a facility of its own from the start; the backend serves it.
  put_shared_state(std::make_shared<CredentialStore>(*backend_));
  bridge_ = std::make_unique<CommandBridge>(
      *this, std::move(context_.access_control),
      [this](const std::string& label) { return find_webview(label); });
  BackendHost host;
  host.bridge_request = [this](BridgeRequest request) {
    bridge_->take_request(std::move(request));
  };
  host.asset = [this](const std::string& path) -> std::optional<AssetResponse> {
    if (!context_.assets)
      return std::nullopt;
    const std::string key = path == "/" ? "/index.html" : path;
    auto bytes = context_.assets->get(key);
    if (!bytes)
      return std::nullopt;
    return AssetResponse{std::move(*bytes), mime_type_of(key), context_.settings.security.csp};
  };
  host.second_launch = [this](std::vector<std::string> args, std::string cwd) {
    auto state = get_shared_state<facility::SingleInstance>();
    if (!state || !state->on_second_launch)
      return;
    runtime_->spawn([this, state, args = std::move(args), cwd = std::move(cwd)]() mutable {
      state->on_second_launch(*this, std::move(args), std::move(cwd));
    });
  };
  host.scheme_urls = [this](std::vector<std::string> urls) {
    if (!get_shared_state<facility::DeepLink>())
      return;
    emit_event(plugins::kSchemeUrlEvent, json_text(Json(urls)));
  };
  backend_->set_host(std::move(host));
}

App::~App() {
  bridge_.reset();
  {
    std::unique_lock lock(dialogs_mutex_);
    dialog_threads_done_.wait(lock, [this] { return running_dialog_threads_ == 0; });
  }
  runtime_.reset();
}

int App::run() {
  const int status = backend_->run([this] {
    // Taken out first, so the hook can never run twice.
    SetupHook hook = std::move(setup_hook_);
    setup_hook_ = nullptr;
    if (!hook)
      return;
    if (auto done = hook(*this); !done) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   done.error().message.c_str());
      backend_->quit(101);
    }
  });
  return status;
}

void App::exit(int status) {
  backend_->quit(status);
}

void App::subscribe_event(const std::string& name, EventListener listener) {
  std::lock_guard lock(events_mutex_);
  listeners_[name].push_back(std::move(listener));
}

void App::emit_event(const std::string& name, const std::string& payload) {
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(events_mutex_);
    if (auto found = listeners_.find(name); found != listeners_.end())
      listeners = found->second;
  }
  for (const auto& listener : listeners)
    listener(payload);
}

bool App::post_to_event_loop(std::function<void()> task) {
  return backend_->post(std::move(task));
}

Result<void> App::install_plugin_at_runtime(Plugin plugin) {
  if (plugin.setup) {
    if (auto done = plugin.setup(*this); !done)
      return done;
  }
  plugins_.push_back(std::move(plugin.name));
  return {};
}

bool App::has_plugin(const std::string& name) const {
  return std::find(plugins_.begin(), plugins_.end(), name) != plugins_.end();
}

Result<void> App::grant_page_capability(const PageCapability& capability) {
  return bridge_->grant(capability);
}

void App::register_plugin_command(const std::string& name, CommandHandler handler) {
  bridge_->register_plugin_command(name, std::move(handler));
}

Result<void> App::install_app_menu(const MenuBar& bar) {
  return backend_->install_menu(bar, [this](const std::string& id) {
    if (menu_handler_)
      menu_handler_(*this, MenuEvent{id});
  });
}

void App::set_menu_event_handler(MenuHandler handler) {
  menu_handler_ = std::move(handler);
}

// --- windows -------------------------------------------------------------------------------

Result<Window> App::finish_window(WindowBuilder builder) {
  {
    std::lock_guard lock(registry_mutex_);
    if (windows_.contains(builder.window_label) || webviews_.contains(builder.webview_label)) {
      return fail("a window labelled `" + builder.window_label + "` already exists");
    }
  }
  auto window = std::make_shared<WindowRecord>();
  window->label = builder.window_label;
  window->webview_labels = {builder.webview_label};
  auto webview = std::make_shared<WebviewRecord>();
  webview->label = builder.webview_label;
  webview->window_label = builder.window_label;
  webview->address = builder.first_page.href();

  WindowSpec spec;
  spec.window_label = builder.window_label;
  spec.webview_label = builder.webview_label;
  spec.first_address = builder.first_page.href();
  spec.options = builder.options;
  spec.top_frame_start_scripts = std::move(builder.page_start_scripts);
  spec.all_frame_start_scripts.push_back(backend_->bridge_script());
  for (const auto& script : context_.plugin_scripts)
    spec.all_frame_start_scripts.push_back(script);
  const auto& icon = context_.default_window_icon.rgba;
  spec.icon_rgba.assign(icon.begin(), icon.end());

  auto& callbacks = spec.callbacks;
  callbacks.decide_navigation = [handler =
                                     std::move(builder.on_navigation)](const std::string& address) {
    // An address the parser cannot read is left to the engine.
    auto url = parse_url(address);
    if (!url || !handler)
      return true;
    return handler(*url);
  };
  callbacks.new_window = [handler = std::move(builder.on_new_window)](
                             const std::string& address, const WindowFeatures& features) {
    auto url = parse_url(address);
    if (!url || !handler)
      return NewWindowAnswer::Deny;
    return handler(std::move(*url), features);
  };
  callbacks.media_request = [handler = std::move(builder.on_media_permission),
                             webview](CaptureKind kind) {
    if (!handler)
      return MediaAnswer::Deny;
    return handler(Webview(webview), kind);
  };
  callbacks.page_load = [handler = std::move(builder.on_page_load), window](
                            PageLoadEvent event, const std::string& address) {
    if (handler)
      handler(Window(window), event, address);
  };
  callbacks.title_changed = [handler = std::move(builder.on_title_changed),
                             window](const std::string& title) {
    if (handler)
      handler(Window(window), title);
  };
  callbacks.address_changed = [webview](const std::string& address) {
    std::lock_guard lock(webview->mutex);
    webview->address = address;
  };
  callbacks.closed = [this, window, webview] {
    {
      std::lock_guard lock(window->mutex);
      window->alive = false;
    }
    {
      std::lock_guard lock(webview->mutex);
      webview->alive = false;
    }
    bool last_window = false;
    {
      std::lock_guard lock(registry_mutex_);
      if (auto found = windows_.find(window->label);
          found != windows_.end() && found->second == window) {
        windows_.erase(found);
      }
      if (auto found = webviews_.find(webview->label);
          found != webviews_.end() && found->second == webview) {
        webviews_.erase(found);
      }
      last_window = windows_.empty();
    }
    // Closing the last window ends the program, so that the next launch starts afresh and
    // opens it again (a running instance without a window would take that launch and show
    // nothing).
    if (last_window)
      backend_->quit(0);
  };

  {
    std::lock_guard lock(registry_mutex_);
    windows_[window->label] = window;
    webviews_[webview->label] = webview;
  }
  if (auto created = backend_->create_window(std::move(spec)); !created) {
    std::lock_guard lock(registry_mutex_);
    windows_.erase(window->label);
    webviews_.erase(webview->label);
    return fail_with(created.error());
  }
  return Window(window);
}

std::optional<Webview> App::find_webview(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  auto found = webviews_.find(label);
  if (found == webviews_.end())
    return std::nullopt;
  return Webview(found->second);
}

std::optional<Window> App::find_window(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end())
    return std::nullopt;
  return Window(found->second);
}

std::vector<Webview> App::webviews_of(const Window& window) const {
  std::vector<Webview> out;
  std::lock_guard lock(registry_mutex_);
  for (const auto& label : window.record()->webview_labels) {
    if (auto found = webviews_.find(label); found != webviews_.end()) {
      out.emplace_back(found->second);
    }
  }
  return out;
}

Result<void> App::load_url_in_webview(const Webview& webview, const Url& address) {
  if (!webview.alive())
    return fail("the web view is gone");
  if (!post_to_event_loop([this, label = webview.label(), href = address.href()] {
        (void)backend_->load_address(label, href);
      })) {
    return fail("the event loop is not running");
  }
  return {};
}

Result<void> App::run_page_script(const Webview& webview, std::string script) {
  if (!webview.alive())
    return fail("the web view is gone");
  if (!post_to_event_loop([this, label = webview.label(), script = std::move(script)] {
        (void)backend_->run_script(label, script);
      })) {
    return fail("the event loop is not running");
  }
  return {};
}

bool App::post_window_request(const Window& window, WindowRequest request) {
  return post_to_event_loop(
      [this, label = window.label(), request] { (void)backend_->window_request(label, request); });
}

Result<std::uintptr_t> App::native_window_handle(const Window& window) {
  auto handle = query_event_loop<Result<std::uintptr_t>>(
      [this, label = window.label()] { return backend_->native_window_handle(label); });
  if (!handle)
    return fail_with(handle.error());
  return std::move(*handle);
}

// --- dialogs -------------------------------------------------------------------------------

bool App::show_message_dialog(MessageDialog dialog, std::function<void(bool confirmed)> answered) {
  return post_to_event_loop([this, dialog = std::move(dialog),
                             answered = std::move(answered)]() mutable {
    backend_->show_message_dialog(
        dialog, [this, dialog, answered = std::move(answered)](DialogAnswer answer) mutable {
          const bool confirmed = confirmed_by(dialog, answer);
          start_dialog_thread([answered = std::move(answered), confirmed] { answered(confirmed); });
        });
  });
}

// Each answer runs on a detached thread, so its stack is given back as soon as it ends; the
// count lets the destructor wait for the answers still running.
bool App::show_message_dialog_for_answer(MessageDialog dialog,
                                         std::function<void(DialogAnswer)> answered) {
  return post_to_event_loop(
      [this, dialog = std::move(dialog), answered = std::move(answered)]() mutable {
        backend_->show_message_dialog(
            dialog, [this, answered = std::move(answered)](DialogAnswer answer) mutable {
              start_dialog_thread([answered = std::move(answered), answer = std::move(answer)] {
                answered(answer);
              });
            });
      });
}

void App::start_dialog_thread(std::function<void()> body) {
  {
    std::lock_guard lock(dialogs_mutex_);
    ++running_dialog_threads_;
  }
  std::thread([this, body = std::move(body)]() mutable {
    run_guarded("a dialog's answer", body);
    body = nullptr;  // what the answer holds goes while the application surely exists
    std::lock_guard lock(dialogs_mutex_);
    // Under the lock: once the destructor sees zero, this thread touches the application no more.
    if (--running_dialog_threads_ == 0)
      dialog_threads_done_.notify_all();
  }).detach();
}

}  // namespace shell
