// The command bridge: the one door through which page script reaches the application's commands.
// On the main thread, when a request arrives, it reads the head and judges the caller (the
// engine-set origin of the calling frame, its web view and window) against the access-control
// data, before anything the page sent is decoded; only an admitted call's arguments are decoded,
// up to a fixed size. Admitted calls then reach the command handler, one after the other, on the
// bridge's own page-call thread, where their arguments are parsed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/acl.h"
#include "shell/bridge_intake.h"
#include "shell/command.h"
#include "shell/window.h"

namespace shell {

class App;

class CommandBridge {
 public:
  using FindWebview = std::function<std::optional<Webview>(const std::string& label)>;

  CommandBridge(App& app, AccessControl acl, FindWebview find_webview);
  // Serves the calls already queued, then ends the page-call thread.
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  void set_command_handler(CommandHandler handler);
  Result<void> grant(const PageCapability& capability);
  void register_plugin_command(const std::string& name, CommandHandler handler);

  // On the main thread: a request to the bridge's scheme, as the backend hands it over.
  void take_request(BridgeRequest request);

 private:
  struct AdmittedCall {
    CallHead head;
    Webview webview;
    std::string permission;
    ArgumentBytes arguments;
    Reply reply;
  };

  // The access check of a call from the head alone: the permission that admits it, or the
  // refusal text.
  Result<std::string> judge(const CallHead& head, const std::optional<Webview>& webview) const;
  void enqueue(AdmittedCall call);
  void page_call_thread_main();
  void serve(AdmittedCall call);

  App& app_;
  FindWebview find_webview_;

  mutable std::mutex acl_mutex_;  // guards the access-control data and the handlers
  AccessControl acl_;
  CommandHandler command_handler_;
  std::map<std::string, CommandHandler> plugin_commands_;

  std::mutex calls_mutex_;
  std::condition_variable calls_ready_;
  std::deque<AdmittedCall> pending_calls_;
  bool stopping_ = false;
  std::thread page_call_thread_;
};

}  // namespace shell
