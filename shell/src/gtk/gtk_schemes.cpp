#include "gtk/gtk_schemes.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/callback_guard.h"
#include "gtk/gobject_ref.h"
#include "shell/url.h"

namespace shell::gtk {
namespace {

using RequestRef = GObjectRef<WebKitURISchemeRequest>;

struct Header {
  const char* name;
  std::string value;
};

void finish(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
            const char* content_type, const std::vector<Header>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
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

// Every byte of the path kept: a NUL, a byte that is no UTF-8 or a "%" that starts no escape
// stays in the name as the page sent it.
std::string percent_decoded(const char* text) {
  return percent_decode(text ? text : "");
}

std::string request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

bool query_asks_for_bytes(WebKitURISchemeRequest* request) {
  GUriPtr uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || !g_uri_get_query(uri.get()))
    return false;
  GHashTable* params =
      g_uri_parse_params(g_uri_get_query(uri.get()), -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params)
    return false;
  const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "bytes"));
  const bool bytes = value && std::strcmp(value, "1") == 0;
  g_hash_table_unref(params);
  return bytes;
}

// ---- shell-asset ----

void answer_asset(WebKitURISchemeRequest* request, SchemeHooks& hooks) {
  const std::string path = percent_decoded(webkit_uri_scheme_request_get_path(request));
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
  PendingReply(RequestRef request, std::string origin, std::shared_ptr<MainThreadQueue> queue)
      : request_(std::move(request)), origin_(std::move(origin)), queue_(std::move(queue)) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // Never answered: fail the page's promise rather than leave it waiting forever.
    if (request_)
      hand_over(500, "\"the shell dropped the call\"");
  }

  void answer(bool ok, std::string json) { hand_over(ok ? 200 : 400, std::move(json)); }

 private:
  void hand_over(unsigned status, std::string json) {
    std::lock_guard lock(mutex_);
    if (!request_)
      return;  // answered before; only the first answer counts
    auto request = std::make_shared<RequestRef>(std::move(request_));
    const bool posted =
        queue_->post([request, status, json = std::move(json), origin = origin_]() mutable {
          finish(request->get(), status, json, "application/json",
                 {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}});
          request->reset();
        });
    // The loop has ended: nothing can finish the request any more, and dropping a WebKit object
    // off the main thread is not safe, so the reference is left to process exit.
    if (!posted && request.use_count() == 1)
      static_cast<void>(request->release());
  }

  std::mutex mutex_;
  RequestRef request_;
  std::string origin_;
  std::shared_ptr<MainThreadQueue> queue_;
};

IncomingCall make_call(std::string command, std::string label, std::string origin, GBytes* body,
                       bool raw_bytes, std::shared_ptr<PendingReply> reply) {
  IncomingCall call;
  call.command = std::move(command);
  call.webview_label = std::move(label);
  call.frame_origin = std::move(origin);
  gsize size = 0;
  const auto* data =
      static_cast<const std::uint8_t*>(body ? g_bytes_get_data(body, &size) : nullptr);
  if (raw_bytes) {
    call.body = std::vector<std::uint8_t>(data, data + size);
  } else {
    std::string text(reinterpret_cast<const char*>(data), size);
    call.body = text.empty() ? std::string("{}") : std::move(text);
  }
  call.respond = [reply = std::move(reply)](bool ok, std::string json) {
    reply->answer(ok, std::move(json));
  };
  return call;
}

// A call whose body is still being read.
struct BodyRead {
  RequestRef request;
  std::shared_ptr<SchemeHooks> hooks;
  GObjectRef<GOutputStream> sink;
  std::string command;
  std::string origin;
  bool raw_bytes = false;
};

void deliver(BodyRead& read, GBytes* body) {
  WebKitURISchemeRequest* request = read.request.get();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = view && read.hooks->webview_label ? read.hooks->webview_label(view) : "";
  if (label.empty() || !read.hooks->page_call) {
    finish(request, 400, "\"the calling web view is not known to the shell\"", "application/json",
           {{"Access-Control-Allow-Origin", read.origin}});
    return;
  }
  auto reply = std::make_shared<PendingReply>(read.request, read.origin, read.hooks->main_queue);
  read.hooks->page_call(make_call(std::move(read.command), std::move(label), read.origin, body,
                                  read.raw_bytes, std::move(reply)));
}

void body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  guarded("reading a page call", [&] {
    GError* raw_error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (error) {
      GErrorPtr failure(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "reading the body failed: %s",
                                    error->message));
      webkit_uri_scheme_request_finish_error(read->request.get(), failure.get());
      return;
    }
    GBytesPtr body(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(source)));
    deliver(*read, body.get());
  });
}

void answer_page_call(WebKitURISchemeRequest* request, const std::shared_ptr<SchemeHooks>& hooks) {
  // The engine sets Origin on the page's cross-origin fetch; page script cannot. Without it the
  // caller is unknown, which the core treats as an opaque origin.
  std::string origin = request_header(request, "Origin");
  if (origin.empty())
    origin = "null";
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request)
                                      ? webkit_uri_scheme_request_get_http_method(request)
                                      : "GET";
  const std::vector<Header> cors{{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
  if (method == "OPTIONS") {
    auto headers = cors;
    headers.push_back({"Access-Control-Allow-Methods", "POST"});
    headers.push_back({"Access-Control-Allow-Headers", "Content-Type"});
    finish(request, 204, "", "text/plain", headers);
    return;
  }
  if (method != "POST") {
    finish(request, 405, "\"page calls use POST\"", "application/json", cors);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decoded(path && path[0] == '/' ? path + 1 : path);

  auto read = std::make_unique<BodyRead>();
  read->request = RequestRef::retain(request);
  read->hooks = hooks;
  read->command = std::move(command);
  read->origin = std::move(origin);
  read->raw_bytes = query_asks_for_bytes(request);

  auto body = GObjectRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) {
    deliver(*read, nullptr);
    return;
  }
  read->sink = GObjectRef<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  GOutputStream* sink = read->sink.get();
  g_output_stream_splice_async(
      sink, body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, body_read, read.release());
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
