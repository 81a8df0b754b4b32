// The one interface between the shell's portable core and a platform: the GTK 4 + WebKitGTK
// implementation runs for real, the fake serves unit tests.
//
// Threads. The main thread is the one that made the backend and runs its event loop. Members
// marked "main thread only" touch the toolkit and check the calling thread in every build: a call
// from another thread ends the process with a message naming the member. Members marked "from
// any thread" may be called anywhere. `set_host` and `launch_urls` are called while the
// application is built, before any other thread can reach the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/bridge_intake.h"
#include "shell/credentials.h"
#include "shell/dialog.h"
#include "shell/menu.h"
#include "shell/result.h"

namespace shell {

// The schemes of the shell's own pages and of the command bridge.
inline constexpr const char* kAssetScheme = "shell-asset";
inline constexpr const char* kIpcScheme = "shell-ipc";

enum class NewWindowAnswer { Allow, Create, Deny };
enum class MediaAnswer { Grant, Deny, Prompt };

// What a page asks to capture, by the shell's one-byte code. The web view asks for the
// microphone, the camera, or `Unnamed` (the screen and whatever else it does not name); the
// further kinds 2 to 5 keep their codes for other platforms and are never asked here. A value
// outside the list may still arrive, so a decision over these kinds lists each one and answers
// the rest after the switch.
enum class CaptureKind : std::uint8_t {
  Microphone = 0,
  Camera = 1,
  FurtherKind2 = 2,
  FurtherKind3 = 3,
  FurtherKind4 = 4,
  FurtherKind5 = 5,
  Unnamed = 15,
};
enum class WindowRequest { Unminimize, Show, Focus };
enum class PageLoadEvent { Started, Finished };

struct WindowFeatures {
  std::optional<int> width;
  std::optional<int> height;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// How a window and its web view look and keep their data.
struct WindowOptions {
  std::string title;
  bool visible = true;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool ephemeral_data = false;  // web storage that does not outlast the process
  bool devtools = false;
  bool shell_drag_drop = true;  // false: drops reach the page as web drag-and-drop
};

// What the backend reports about one web view; set by the core before the window is created.
struct WebviewCallbacks {
  // A navigation of the top frame or of an embedded frame, with the address as the engine gives
  // it. Not called for navigations that the engine turns into downloads.
  std::function<bool(const std::string& address)> decide_navigation;
  std::function<NewWindowAnswer(const std::string& address, const WindowFeatures&)> new_window;
  // Asked once for each kind a request covers, the microphone before the camera.
  std::function<MediaAnswer(CaptureKind kind)> media_request;
  std::function<void(PageLoadEvent, const std::string& address)> page_load;
  std::function<void(const std::string& title)> title_changed;
  std::function<void(const std::string& address)> address_changed;
  std::function<void()> closed;
};

struct WindowSpec {
  std::string window_label;
  std::string webview_label;
  std::string first_address;
  WindowOptions options;
  std::vector<std::string> top_frame_start_scripts;  // at document start, top frame only
  std::vector<std::string> all_frame_start_scripts;  // at document start, every frame
  std::vector<std::uint8_t> icon_rgba;               // 32x32 RGBA, or empty
  WebviewCallbacks callbacks;
};

struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string mime_type;
  std::optional<std::string> content_security_policy;
};

// What the core offers the backend; set once before `run`.
struct BackendHost {
  // Called on the main thread when a request to the command bridge's scheme arrives, before any
  // byte of its body is read.
  std::function<void(BridgeRequest)> bridge_request;
  // A packaged asset by its path ("/index.html"); nothing for an unknown path.
  std::function<std::optional<AssetResponse>(const std::string& path)> asset;
  // A second launch forwarded by the single-instance service: its arguments and directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> second_launch;
  // Addresses of the custom URL scheme handed over by the operating system.
  std::function<void(std::vector<std::string> urls)> scheme_urls;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void set_host(BackendHost host) = 0;

  // Main thread only: becomes the primary instance, or forwards this launch to the running one
  // and returns false. Called once at build time, before the event loop runs.
  virtual Result<bool> claim_primary_instance(const std::string& app_id) = 0;
  // From any thread: gives the claim up, so that a process started from now on becomes the
  // primary instance. Nothing happens when this process holds no claim.
  virtual void release_primary_instance() = 0;

  // The URLs of the custom scheme this process was launched with (after the facility option).
  virtual std::vector<std::string> launch_urls() const = 0;

  // Main thread only: runs the event loop, calls `started` once on the main thread when the loop
  // is running, and returns the process exit status when the loop ends.
  virtual int run(std::function<void()> started) = 0;
  // Main thread only: ends the loop with the status (the first reason to end stands).
  virtual void quit(int status) = 0;
  // From any thread: queues the task for the main thread and wakes the loop. False once the loop
  // has ended.
  virtual bool post(std::function<void()> task) = 0;
  // From any thread.
  virtual bool is_main_thread() const = 0;

  // From any thread: the page script that offers `window.__SHELL__.invoke(command, args)` in
  // every frame.
  virtual std::string bridge_script() const = 0;

  // Main thread only: windows and their web views, by label.
  virtual Result<void> create_window(WindowSpec spec) = 0;
  virtual Result<void> load_address(const std::string& webview_label,
                                    const std::string& address) = 0;
  virtual Result<void> run_script(const std::string& webview_label, const std::string& script) = 0;
  virtual Result<void> window_request(const std::string& window_label, WindowRequest request) = 0;
  virtual Result<std::uintptr_t> native_window_handle(const std::string& window_label) = 0;

  // Main thread only.
  virtual Result<void> install_menu(const MenuBar& bar,
                                    std::function<void(const std::string& id)> on_item) = 0;

  // Main thread only: puts up the dialog and calls `answered` on the main thread once the user
  // has answered.
  virtual void show_message_dialog(const MessageDialog& dialog,
                                   std::function<void(DialogAnswer)> answered) = 0;

  // From any thread: hands the address to the system's default handler.
  virtual Result<void> open_with_default_handler(const std::string& address) = 0;

  // From any thread: the credential store.
  virtual CredentialResult<CredentialEntry> open_credential(const std::string& service,
                                                            const std::string& account) = 0;
  virtual CredentialResult<std::string> get_credential_secret(const CredentialEntry& entry) = 0;
  virtual CredentialResult<void> set_credential_secret(const CredentialEntry& entry,
                                                       const std::string& secret) = 0;
  virtual CredentialResult<void> delete_credential_secret(const CredentialEntry& entry) = 0;
};

// The GTK 4 + WebKitGTK 6 backend, for the process's own command line.
std::unique_ptr<Backend> make_gtk_backend(const std::string& app_id);
// The same for a given command line (argv[0] first): what a second launch forwards, and where
// `launch_urls` looks.
std::unique_ptr<Backend> make_gtk_backend(const std::string& app_id, std::vector<std::string> args);

}  // namespace shell
