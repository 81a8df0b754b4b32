#include "command_bridge.h"

#include "shell/backend.h"
#include "shell/runtime.h"

namespace shell {
namespace {

std::string not_allowed(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

// Who is calling, from what the engine attests: the calling frame's origin and the web view the
// request came from, with that web view's window.
CallerIdentity identify_caller(const CallHead& head, const Webview& webview) {
  CallerIdentity caller;
  caller.webview_label = webview.label();
  caller.window_label = webview.window_label();
  const std::string local_prefix = std::string(kAssetScheme) + ":";
  if (head.origin.starts_with(local_prefix)) {
    caller.local_page = true;
  } else if (auto url = parse_url(head.origin)) {
    if (!url_origin(*url).is_opaque())
      caller.frame_address = std::move(*url);
  }
  return caller;
}

}  // namespace

CommandBridge::CommandBridge(App& app, AccessControl acl, FindWebview find_webview)
    : app_(app), find_webview_(std::move(find_webview)), acl_(std::move(acl)) {
  page_call_thread_ = std::thread([this] { page_call_thread_main(); });
}

CommandBridge::~CommandBridge() {
  {
    std::lock_guard lock(calls_mutex_);
    stopping_ = true;
  }
  calls_ready_.notify_all();
  page_call_thread_.join();
}

void CommandBridge::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(acl_mutex_);
  command_handler_ = std::move(handler);
}

Result<void> CommandBridge::grant(const PageCapability& capability) {
  std::lock_guard lock(acl_mutex_);
  return resolve_capability(acl_, capability);
}

void CommandBridge::register_plugin_command(const std::string& name, CommandHandler handler) {
  std::lock_guard lock(acl_mutex_);
  plugin_commands_[name] = std::move(handler);
}

Result<std::string> CommandBridge::judge(const CallHead& head,
                                         const std::optional<Webview>& webview) const {
  // A request from no web view of the shell (or one already gone) has no caller to admit.
  if (!webview)
    return fail(not_allowed(head.command));
  const CallerIdentity caller = identify_caller(head, *webview);
  std::lock_guard lock(acl_mutex_);
  return check_command_access(acl_, head.command, caller);
}

void CommandBridge::take_request(BridgeRequest request) {
  auto head_or_answer = read_call_head(request.method, request.path, request.query, request.origin);
  if (auto* answer = std::get_if<BridgeResponse>(&head_or_answer)) {
    request.respond(std::move(*answer));
    return;
  }
  auto head = std::get<CallHead>(std::move(head_or_answer));

  // The caller is judged now, from the head: a refused caller's arguments are never decoded.
  std::optional<Webview> webview =
      request.webview_label.empty() ? std::nullopt : find_webview_(request.webview_label);
  auto permission = judge(head, webview);
  if (!permission) {
    request.respond(call_response(head, false, json_text(Json(permission.error().message))));
    return;
  }
  auto arguments = decode_call_arguments(request.arguments);
  if (!arguments) {
    request.respond(arguments_too_large_response(head));
    return;
  }
  // The reply keeps what its response needs; a reply dropped unanswered rejects the call.
  Reply reply(
      [head_of_reply = head, respond = std::move(request.respond)](bool ok, std::string json) {
        respond(call_response(head_of_reply, ok, std::move(json)));
      });
  enqueue(AdmittedCall{std::move(head), std::move(*webview), std::move(*permission),
                       std::move(*arguments), std::move(reply)});
}

void CommandBridge::enqueue(AdmittedCall call) {
  {
    std::lock_guard lock(calls_mutex_);
    pending_calls_.push_back(std::move(call));
  }
  calls_ready_.notify_one();
}

void CommandBridge::page_call_thread_main() {
  for (;;) {
    std::optional<AdmittedCall> call;
    {
      std::unique_lock lock(calls_mutex_);
      calls_ready_.wait(lock, [&] { return stopping_ || !pending_calls_.empty(); });
      if (pending_calls_.empty())
        return;
      call.emplace(std::move(pending_calls_.front()));
      pending_calls_.pop_front();
    }
    const Reply reply = call->reply;
    const std::string command = call->head.command;
    // Whatever a call brings, it ends with an answer and the thread serves the next one.
    if (!run_guarded("a page call", [&] { serve(std::move(*call)); }))
      reply.reject("Command " + command + " failed");
  }
}

void CommandBridge::serve(AdmittedCall admitted) {
  const Reply& reply = admitted.reply;
  auto arguments = read_call_arguments(admitted.head, std::move(admitted.arguments));
  if (!arguments) {
    reply.reject(arguments.error().message);
    return;
  }
  const std::string& command = admitted.head.command;
  CommandHandler handler;
  {
    std::lock_guard lock(acl_mutex_);
    if (!command.starts_with("plugin:")) {
      handler = command_handler_;
    } else if (auto found = plugin_commands_.find(command); found != plugin_commands_.end()) {
      handler = found->second;
    }
  }
  CommandCall call{&app_, command, std::move(*arguments), admitted.webview, admitted.permission,
                   reply};
  const bool handled = handler ? handler(std::move(call)) : false;
  if (!handled)
    reply.reject("Command " + command + " not found");
}

}  // namespace shell
