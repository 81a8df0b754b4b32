#include "gtk/gtk_schemes.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/callback_guard.h"
#include "gtk/glib_ownership.h"
#include "shell/url.h"

namespace shell::gtk {
namespace {

using RequestRef = GRef<WebKitURISchemeRequest>;

struct Header {
  const char* name;
  std::string value;
};

void finish(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
            const char* content_type, const std::vector<Header>& headers) {
  auto bytes = GRef<GBytes>::adopt(g_bytes_new(body.data(), body.size()));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : headers) {
    soup_message_headers_append(soup_headers, header.name, header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A header's value, or its first `limit` bytes.
std::string request_header(WebKitURISchemeRequest* request, const char* name,
                           std::size_t limit = std::string::npos) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? std::string(value, strnlen(value, limit)) : std::string();
}

// ---- shell-asset ----

void answer_asset(WebKitURISchemeRequest* request, SchemeHooks& hooks) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = percent_decode(raw_path ? raw_path : "");
  std::optional<AssetResponse> asset;
  if (hooks.asset)
    asset = hooks.asset(path.empty() ? "/" : path);
  if (!asset) {
    finish(request, 404, "Not Found", "text/plain", {});
    return;
  }
  std::vector<Header> headers;
  if (asset->content_security_policy) {
    headers.push_back({"Content-Security-Policy", *asset->content_security_policy});
  }
  const std::string_view body(reinterpret_cast<const char*>(asset->body.data()),
                              asset->body.size());
  finish(request, 200, body, asset->mime_type.c_str(), headers);
}

// ---- shell-ipc ----

// One page call waiting for its answer. Whoever answers it, on whatever thread, hands the answer
// to the main thread, where the request is finished.
class PendingReply {
 public:
  PendingReply(RequestRef request, std::shared_ptr<MainThreadQueue> queue)
      : request_(std::move(request)), queue_(std::move(queue)) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // Never answered: fail the page's promise rather than leave it waiting forever.
    if (request_)
      hand_over({500, json_text(Json(kDroppedCallText)), {{"Content-Type", "application/json"}}});
  }

  void hand_over(BridgeResponse response) {
    std::lock_guard lock(mutex_);
    if (!request_)
      return;  // answered before; only the first answer counts
    auto request = std::make_shared<RequestRef>(std::move(request_));
    const bool posted = queue_->post([request, response = std::move(response)]() mutable {
      finish(request->get(), response);
      request->reset();
    });
    // The loop has ended: nothing can finish the request any more, and dropping a WebKit object
    // off the main thread is not safe, so the reference is left to process exit.
    if (!posted && request.use_count() == 1)
      static_cast<void>(request->release());
  }

 private:
  static void finish(WebKitURISchemeRequest* request, const BridgeResponse& response) {
    std::vector<Header> headers;
    const char* content_type = "application/json";
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Type")
        content_type = value.c_str();
      else
        headers.push_back({name.c_str(), value});
    }
    shell::gtk::finish(request, response.status, response.body, content_type, headers);
  }

  std::mutex mutex_;
  RequestRef request_;
  std::shared_ptr<MainThreadQueue> queue_;
};

// The request's head as the engine gives it, and the way back to answer it. What the bridge does
// with them is the core's. The body is never asked for: the engine crashes handing over a Blob
// body, and a call carries its arguments in a header.
void answer_page_call(WebKitURISchemeRequest* request, const std::shared_ptr<SchemeHooks>& hooks) {
  if (!hooks->bridge_request) {
    GUnique<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED,
                                              "the command bridge is not ready"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  BridgeRequest call;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  call.path = path ? path : "";
  auto uri = GRef<GUri>::adopt(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (uri && g_uri_get_query(uri.get()))
    call.query = g_uri_get_query(uri.get());
  call.origin = request_header(request, "Origin");
  // A page may send a header of any length; what is past the longest the bridge takes is not
  // copied.
  call.arguments = request_header(request, kCallArgumentsHeader, kMaxCallArgumentsHeaderBytes + 1);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view && hooks->webview_label)
    call.webview_label = hooks->webview_label(view);

  auto pending = std::make_shared<PendingReply>(RequestRef::retain(request), hooks->main_queue);
  call.respond = [pending](BridgeResponse response) { pending->hand_over(std::move(response)); };
  hooks->bridge_request(std::move(call));
}

using SharedHooks = std::shared_ptr<SchemeHooks>;

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded("the asset scheme", [&] { answer_asset(request, **static_cast<SharedHooks*>(data)); });
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded("the command bridge",
          [&] { answer_page_call(request, *static_cast<SharedHooks*>(data)); });
}

void drop_hooks(gpointer data) {
  delete static_cast<SharedHooks*>(data);
}

}  // namespace

void register_shell_schemes(WebKitWebContext* context, std::shared_ptr<SchemeHooks> hooks) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request,
                                         std::make_unique<SharedHooks>(hooks).release(),
                                         drop_hooks);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request,
                                         std::make_unique<SharedHooks>(hooks).release(),
                                         drop_hooks);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAssetScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace shell::gtk
