/* A bare WebKitGTK view, the yardstick of bench/bridge_roundtrip.py.
 *
 *     bare_webview URL
 *
 * One window (1360x900, the program's size) holding one web view on its own web context and the
 * default network session, with WebKit's default settings, showing URL. It registers one custom
 * scheme, "bare-ipc", which answers every POST the way the program's command bridge answers
 * media_permissions: the arguments header is read and decoded, then status 400 with the JSON
 * text of the rejection and the CORS headers for the caller's origin. That is the least a native
 * bridge over a custom scheme can do for a page call, on the engine's own main thread, with
 * nothing between.
 */
#include <string.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#define BARE_SCHEME "bare-ipc"

static const char kRejection[] = "\"Use your operating system's microphone and camera settings\"";

static void finish(WebKitURISchemeRequest* request, unsigned status, const char* body,
                   const char* origin) {
  const gsize length = strlen(body);
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_status(response, status, NULL);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  soup_message_headers_append(headers, "Vary", "Origin");
  webkit_uri_scheme_response_set_http_headers(response, headers); /* takes it */
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
  if (!origin)
    origin = "null";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || strcmp(method, "POST") != 0) {
    finish(request, 405, "\"page calls use POST\"", origin);
    return;
  }
  /* The arguments, as the shell's bridge takes them: percent-encoded in a header, decoded. */
  const char* arguments = in ? soup_message_headers_get_one(in, "Shell-Arguments") : NULL;
  g_free(g_uri_unescape_string(arguments ? arguments : "", NULL));
  finish(request, 400, kRejection, origin);
}

static void on_activate(GtkApplication* app, gpointer data) {
  const char* url = data;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, BARE_SCHEME, on_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, BARE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, BARE_SCHEME);

  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                 webkit_network_session_get_default(), NULL);
  g_object_unref(context);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[1]);
  char* app_argv[] = {argv[0], NULL};
  const int status = g_application_run(G_APPLICATION(app), 1, app_argv);
  g_object_unref(app);
  return status;
}
