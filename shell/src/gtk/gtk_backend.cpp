// The GTK 4 + WebKitGTK backend: the application and its event loop, windows with their web
// views, and the members that hand work to the other parts of this folder.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_thread.h"
#include "descriptor_limit.h"
#include "gtk/callback_guard.h"
#include "gtk/glib_ownership.h"
#include "gtk/gtk_bridge_script.h"
#include "gtk/gtk_command_line.h"
#include "gtk/gtk_dialog.h"
#include "gtk/gtk_menu.h"
#include "gtk/gtk_opener.h"
#include "gtk/gtk_page_events.h"
#include "gtk/gtk_rendering_probe.h"
#include "gtk/gtk_schemes.h"
#include "gtk/gtk_single_instance.h"
#include "gtk/gtk_web_policies.h"
#include "gtk/gtk_web_view_factory.h"
#include "gtk/gtk_window_entry.h"
#include "gtk/gtk_window_icon.h"
#include "gtk/gtk_window_renderer.h"
#include "gtk/gtk_window_size.h"
#include "gtk/main_thread_queue.h"
#include "gtk/secret_store.h"
#include "rendering_mode.h"
#include "shell/backend.h"

namespace shell {
namespace gtk {
namespace {

// GTK names the program's X11 windows after the program (WM_CLASS) when it opens the display; on
// Wayland they carry the application id. Docks match a running window to its launcher, the
// desktop entry named after the application id, by that name: so the program is named after the
// application id, not after its executable.
void name_program(const std::string& app_id) {
  g_set_prgname(app_id.c_str());
}

class GtkBackend final : public Backend {
 public:
  GtkBackend(const std::string& app_id, std::vector<std::string> args)
      : args_(std::move(args)),
        queue_(MainThreadQueue::create()),
        // Asking EGL loads GL drivers; it runs beside the rest of start-up and is needed only
        // when the first web view is built.
        gpu_probe_(std::async(std::launch::async, probe_gpu_renderers)) {
    const bool valid_id = g_application_id_is_valid(app_id.c_str());
    if (!valid_id)
      g_warning("'%s' is no valid application id; running unregistered", app_id.c_str());
    else
      name_program(app_id);
    app_ = GRef<GtkApplication>::adopt(gtk_application_new(valid_id ? app_id.c_str() : nullptr,
                                                           G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
    scheme_hooks_ = std::make_shared<SchemeHooks>();
    scheme_hooks_->main_queue = queue_;
    scheme_hooks_->webview_label = [this](WebKitWebView* view) {
      const WindowEntry* entry =
          find_entry([view](const WindowEntry& e) { return e.view == view; });
      return entry ? entry->webview_label : std::string();
    };
  }

  ~GtkBackend() override {
    close_all_windows();
    // The web context may outlive the backend (a web view can hold it); its scheme handlers must
    // no longer reach this object.
    *scheme_hooks_ = SchemeHooks{};
    g_signal_handlers_disconnect_by_data(app_.get(), this);
  }

  void set_host(BackendHost host) override {
    host_ = std::move(host);
    scheme_hooks_->asset = host_.asset;
    scheme_hooks_->bridge_request = host_.bridge_request;
  }

  Result<bool> claim_primary_instance(const std::string& app_id) override {
    require_main_thread(is_main_thread(), "claim_primary_instance");
    // Registering as the first instance starts GTK, which opens the display and reads what the
    // rendering decision sets.
    rendering();
    GApplication* app = G_APPLICATION(app_.get());
    const char* current = g_application_get_application_id(app);
    if (!g_application_get_is_registered(app) && g_application_id_is_valid(app_id.c_str()) &&
        (!current || app_id != current)) {
      g_application_set_application_id(app, app_id.c_str());
      name_program(app_id);
    }
    return register_or_forward(app, args_);
  }

  void release_primary_instance() override { release_instance_name(G_APPLICATION(app_.get())); }

  std::vector<std::string> launch_urls() const override {
    return urls_after_open_option(args_).value_or(std::vector<std::string>{});
  }

  int run(std::function<void()> started) override {
    // The loop runs on the thread that made the backend: the one its queue hands tasks to.
    require_main_thread(is_main_thread(), "run");
    if (quit_requested_) {
      queue_->close();
      return exit_status_;
    }
    started_ = std::move(started);
    // No window exists at first; the hold keeps the application running until `quit`.
    g_application_hold(G_APPLICATION(app_.get()));
    const guint started_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<GtkBackend*>(data);
          self.started_source_ = 0;
          if (auto started = std::exchange(self.started_, nullptr))
            guarded("started", started);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    started_source_ = started_source;
    // Decided before GTK opens the display, which reads some of what the decision sets.
    rendering();
    GApplication* app = G_APPLICATION(app_.get());
    if (g_application_get_is_registered(app) && !g_application_get_is_remote(app)) {
      // The claimed first instance: GTK runs already. The engine's web process starts now and
      // comes up while the setup hook runs, for the first window to take over.
      warm_view_ = start_warm_web_view(web_context(), network_session(), rendering());
    }
    // The program's own arguments were read at construction; the application is given only the
    // program name so that GApplication's option parsing cannot reject or eat any of them.
    std::string program = args_.empty() ? std::string("vorn") : args_.front();
    char* argv[] = {program.data(), nullptr};
    const int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);
    if (started_source_ != 0)
      g_source_remove(std::exchange(started_source_, 0));
    g_application_release(G_APPLICATION(app_.get()));
    queue_->close();
    close_all_windows();
    return quit_requested_ ? exit_status_ : status;
  }

  void quit(int status) override {
    require_main_thread(is_main_thread(), "quit");
    if (quit_requested_)
      return;  // the first reason to end stands
    exit_status_ = status;
    quit_requested_ = true;
    g_application_quit(G_APPLICATION(app_.get()));
  }

  bool post(std::function<void()> task) override { return queue_->post(std::move(task)); }

  bool is_main_thread() const override { return queue_->on_main_thread(); }

  std::string bridge_script() const override { return shell_bridge_script(); }

  Result<void> create_window(WindowSpec spec) override {
    require_main_thread(is_main_thread(), "create_window");
    if (windows_.count(spec.window_label)) {
      return fail("a window labelled " + spec.window_label + " exists already");
    }
    if (find_webview(spec.webview_label)) {
      return fail("a web view labelled " + spec.webview_label + " exists already");
    }
    WebKitWebContext* context = web_context();
    auto entry = std::make_unique<WindowEntry>();
    entry->window_label = spec.window_label;
    entry->webview_label = spec.webview_label;
    entry->callbacks = std::move(spec.callbacks);
    entry->window = GTK_WINDOW(gtk_application_window_new(app_.get()));
    // The first window takes the warm web process, if it can; later ones start their own.
    const GRef<WebKitWebView> warm = std::move(warm_view_);
    entry->view = build_web_view(context, network_session(), spec, rendering(), warm.get());
    entry->view_reference = GRef<WebKitWebView>::retain(entry->view);

    GtkWindow* window = entry->window;
    gtk_window_set_title(window, spec.options.title.c_str());
    gtk_window_set_child(window, GTK_WIDGET(entry->view));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window),
                                            menubar_ ? TRUE : FALSE);
    add_editing_shortcuts(window);
    return_focus_after_menus(window);
    // The inner size is the web view's: the menu bar above it comes on top. The window makes
    // its menu bar (and its title bar, when it draws one) when it is realized; its size is
    // settled only later, when it is first shown.
    gtk_widget_realize(GTK_WIDGET(window));
    size_window_for_screen(window, GTK_WIDGET(entry->view), spec.options.inner_size,
                           spec.options.min_inner_size);
    if (!spec.icon_rgba.empty())
      set_window_icon(window, spec.icon_rgba);
    // No drop target is added to the window, whatever `shell_drag_drop` says: drops reach the page
    // as web drag-and-drop, and the shell has no drop event of its own to report.

    connect_page_events(*entry);
    connect_web_policies(*entry);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(on_window_destroyed),
        std::make_unique<DestroyWatch>(DestroyWatch{this, spec.window_label}).release(),
        [](gpointer data, GClosure*) { delete static_cast<DestroyWatch*>(data); }, GConnectFlags{});

    WebKitWebView* view = entry->view;
    windows_.emplace(spec.window_label, std::move(entry));
    resolve_host_early(view, spec.first_address);
    webkit_web_view_load_uri(view, spec.first_address.c_str());
    if (spec.options.visible)
      gtk_window_present(window);
    return {};
  }

  Result<void> load_address(const std::string& webview_label, const std::string& address) override {
    require_main_thread(is_main_thread(), "load_address");
    WindowEntry* entry = find_webview(webview_label);
    if (!entry)
      return fail("no web view is labelled " + webview_label);
    webkit_web_view_load_uri(entry->view, address.c_str());
    return {};
  }

  Result<void> run_script(const std::string& webview_label, const std::string& script) override {
    require_main_thread(is_main_thread(), "run_script");
    WindowEntry* entry = find_webview(webview_label);
    if (!entry)
      return fail("no web view is labelled " + webview_label);
    webkit_web_view_evaluate_javascript(entry->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }

  Result<void> window_request(const std::string& window_label, WindowRequest request) override {
    require_main_thread(is_main_thread(), "window_request");
    WindowEntry* entry = find_window(window_label);
    if (!entry)
      return fail("no window is labelled " + window_label);
    switch (request) {
      case WindowRequest::Unminimize:
        gtk_window_unminimize(entry->window);
        break;
      case WindowRequest::Show:
        gtk_widget_set_visible(GTK_WIDGET(entry->window), TRUE);
        gtk_window_present(entry->window);
        break;
      case WindowRequest::Focus:
        gtk_window_present(entry->window);
        break;
    }
    return {};
  }

  Result<std::uintptr_t> native_window_handle(const std::string& window_label) override {
    require_main_thread(is_main_thread(), "native_window_handle");
    WindowEntry* entry = find_window(window_label);
    if (!entry)
      return fail("no window is labelled " + window_label);
    return reinterpret_cast<std::uintptr_t>(entry->window);
  }

  Result<void> install_menu(const MenuBar& bar,
                            std::function<void(const std::string& id)> on_item) override {
    require_main_thread(is_main_thread(), "install_menu");
    MenuCommands commands;
    commands.on_item = std::move(on_item);
    commands.quit = [this] { quit(0); };
    commands.edit = [this](const char* command) { edit_focused_page(command); };
    menubar_ = build_app_menu(app_.get(), bar, std::move(commands));
    gtk_application_set_menubar(app_.get(), menubar_.get());
    for (const auto& [label, entry] : windows_) {
      gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(entry->window), TRUE);
    }
    return {};
  }

  void show_message_dialog(const MessageDialog& dialog,
                           std::function<void(DialogAnswer)> answered) override {
    require_main_thread(is_main_thread(), "show_message_dialog");
    WindowEntry* parent = dialog.parent_window ? find_window(*dialog.parent_window) : nullptr;
    show_gtk_message_dialog(app_.get(), parent ? parent->window : nullptr, dialog,
                            std::move(answered));
  }

  Result<void> open_with_default_handler(const std::string& address) override {
    if (is_main_thread())
      return launch_default_handler(address);
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto future = outcome->get_future();
    if (!post([outcome, address] { outcome->set_value(launch_default_handler(address)); })) {
      return fail("the event loop is not running");
    }
    return future.get();
  }

  CredentialResult<CredentialEntry> open_credential(const std::string& service,
                                                    const std::string& account) override {
    return secret_store::open(service, account);
  }
  CredentialResult<std::string> get_credential_secret(const CredentialEntry& entry) override {
    return secret_store::get(entry);
  }
  CredentialResult<void> set_credential_secret(const CredentialEntry& entry,
                                               const std::string& secret) override {
    return secret_store::set(entry, secret);
  }
  CredentialResult<void> delete_credential_secret(const CredentialEntry& entry) override {
    return secret_store::remove(entry);
  }

 private:
  struct DestroyWatch {
    GtkBackend* backend;
    std::string window_label;
  };

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    guarded("command-line",
            [&] { deliver_forwarded_launch(command_line, static_cast<GtkBackend*>(data)->host_); });
    return 0;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    guarded("window destroy", [&] {
      const auto& watch = *static_cast<DestroyWatch*>(data);
      watch.backend->forget_window(watch.window_label);
    });
  }

  void forget_window(const std::string& window_label) {
    auto found = windows_.find(window_label);
    if (found == windows_.end())
      return;
    std::unique_ptr<WindowEntry> entry = std::move(found->second);
    windows_.erase(found);
    // The view may outlive the entry (the engine can hold it); its handlers must not.
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    if (entry->callbacks.closed)
      entry->callbacks.closed();
  }

  // Destroys every window without reporting: the loop has ended, or the backend is going.
  void close_all_windows() {
    std::vector<GtkWindow*> windows;
    for (auto& [label, entry] : windows_) {
      entry->callbacks = WebviewCallbacks{};
      windows.push_back(entry->window);
    }
    for (GtkWindow* window : windows)
      gtk_window_destroy(window);
    // Windows the engine opened for allowed new-window requests, and open dialogs.
    while (GList* rest = gtk_application_get_windows(app_.get())) {
      gtk_window_destroy(GTK_WINDOW(rest->data));
    }
  }

  WebKitWebContext* web_context() {
    if (!context_) {
      // A context of the backend's own: the schemes are registered on it before its first view.
      context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
      configure_web_context(context_.get());
      register_shell_schemes(context_.get(), scheme_hooks_);
    }
    return context_.get();
  }

  // The session of every web view that keeps its data, named by the application's id; made once,
  // when the id is settled: the first instance's, before its first web view.
  WebKitNetworkSession* network_session() {
    if (!session_) {
      session_ = make_persistent_network_session(
          g_application_get_application_id(G_APPLICATION(app_.get())));
    }
    return session_.get();
  }

  // How web views and windows render here, decided once, before GTK opens the display.
  const RenderingChoices& rendering() {
    if (!rendering_) {
      const RenderingMode mode = choose_rendering_mode(gpu_probe_.get());
      rendering_ = rendering_choices(mode, [](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      });
      apply_rendering_choices(*rendering_);
    }
    return *rendering_;
  }

  template <class Match>
  WindowEntry* find_entry(Match match) const {
    for (const auto& [label, entry] : windows_) {
      if (match(*entry))
        return entry.get();
    }
    return nullptr;
  }
  WindowEntry* find_window(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  WindowEntry* find_webview(const std::string& label) const {
    return find_entry([&](const WindowEntry& e) { return e.webview_label == label; });
  }

  void edit_focused_page(const char* command) {
    GtkWindow* active = gtk_application_get_active_window(app_.get());
    const WindowEntry* entry =
        find_entry([active](const WindowEntry& e) { return e.window == active; });
    if (entry)
      webkit_web_view_execute_editing_command(entry->view, command);
  }

  std::vector<std::string> args_;
  std::shared_ptr<MainThreadQueue> queue_;
  GRef<GtkApplication> app_;
  BackendHost host_;
  std::shared_ptr<SchemeHooks> scheme_hooks_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitNetworkSession> session_;
  GRef<WebKitWebView> warm_view_;  // until the first window is made
  std::future<std::optional<std::vector<std::string>>> gpu_probe_;
  std::optional<RenderingChoices> rendering_;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;  // by window label
  GRef<GMenuModel> menubar_;
  std::function<void()> started_;
  guint started_source_ = 0;
  int exit_status_ = 0;
  bool quit_requested_ = false;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_gtk_backend(const std::string& app_id,
                                          std::vector<std::string> args) {
  // Before GTK, the web engine and the HTTP client open what they need.
  raise_descriptor_limit();
  return std::make_unique<gtk::GtkBackend>(app_id, std::move(args));
}

std::unique_ptr<Backend> make_gtk_backend(const std::string& app_id) {
  return make_gtk_backend(app_id, gtk::read_own_command_line());
}

}  // namespace shell
