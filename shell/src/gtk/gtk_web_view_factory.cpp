#include "gtk/gtk_web_view_factory.h"

#include "gtk/glib_ownership.h"

namespace shell::gtk {
namespace {

void add_start_scripts(WebKitUserContentManager* manager, const std::vector<std::string>& scripts,
                       WebKitUserContentInjectedFrames frames) {
  for (const auto& source : scripts) {
    auto script = GRef<WebKitUserScript>::adopt(webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
  }
}

GRef<WebKitSettings> view_settings(const RenderingChoices& rendering) {
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  if (rendering.disable_web_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace

void configure_web_context(WebKitWebContext* context) {
  // A window shows one web app for its whole life: the engine keeps a moderate cache of decoded
  // resources and of pages left behind rather than a browser's, and keeps its disk cache, which
  // the next start loads the app from.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

GRef<WebKitNetworkSession> make_persistent_network_session(const char* app_id) {
  if (!app_id || !g_application_id_is_valid(app_id))
    return GRef<WebKitNetworkSession>::retain(webkit_network_session_get_default());
  GUnique<gchar> data(g_build_filename(g_get_user_data_dir(), app_id, nullptr));
  GUnique<gchar> cache(g_build_filename(g_get_user_cache_dir(), app_id, nullptr));
  // The folders hold the web app's sign-in: made the user's alone here, where the engine would
  // make them readable by everyone.
  g_mkdir_with_parents(data.get(), 0700);
  g_mkdir_with_parents(cache.get(), 0700);
  auto session =
      GRef<WebKitNetworkSession>::adopt(webkit_network_session_new(data.get(), cache.get()));
  // A session's cookies live in memory unless told otherwise, persistent ones included.
  GUnique<gchar> cookies(g_build_filename(data.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

GRef<WebKitWebView> start_warm_web_view(WebKitWebContext* context, WebKitNetworkSession* persistent,
                                        const RenderingChoices& rendering) {
  auto settings = view_settings(rendering);
  auto view = GRef<WebKitWebView>::adopt(
      WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW,           //
                                                     "web-context", context,         //
                                                     "network-session", persistent,  //
                                                     "settings", settings.get(),     //
                                                     nullptr))));
  webkit_web_view_load_uri(view.get(), "about:blank");
  return view;
}

bool can_use_warm_web_process(const WindowSpec& spec) {
  return !spec.options.ephemeral_data;
}

WebKitWebView* build_web_view(WebKitWebContext* context, WebKitNetworkSession* persistent,
                              const WindowSpec& spec, const RenderingChoices& rendering,
                              WebKitWebView* warm) {
  auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Every-frame scripts first: the bridge they carry is there before the top frame's own scripts.
  add_start_scripts(manager.get(), spec.all_frame_start_scripts,
                    WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  add_start_scripts(manager.get(), spec.top_frame_start_scripts,
                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

  auto settings = view_settings(rendering);
  webkit_settings_set_enable_developer_extras(settings.get(), spec.options.devtools);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  // Every new-window request, with or without a user gesture, goes to the shell's new-window
  // decision; the engine's own pop-up blocker would otherwise drop some before they get there.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  if (warm && can_use_warm_web_process(spec)) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                   //
                                        "related-view", warm,                   //
                                        "user-content-manager", manager.get(),  //
                                        "settings", settings.get(),             //
                                        nullptr));
  }
  auto session = spec.options.ephemeral_data
                     ? GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral())
                     : GRef<WebKitNetworkSession>::retain(persistent);
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                   //
                                      "web-context", context,                 //
                                      "network-session", session.get(),       //
                                      "user-content-manager", manager.get(),  //
                                      "settings", settings.get(),             //
                                      nullptr));
}

void resolve_host_early(WebKitWebView* view, const std::string& address) {
  auto parsed = GRef<GUri>::adopt(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed)
    return;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (host && *host && (g_str_equal(scheme, "https") || g_str_equal(scheme, "http")))
    webkit_network_session_prefetch_dns(webkit_web_view_get_network_session(view), host);
}

}  // namespace shell::gtk
