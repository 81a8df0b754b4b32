#include "gtk/gtk_page_events.h"

#include "gtk/callback_guard.h"

namespace shell::gtk {
namespace {

std::string current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("load-changed", [&] {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (!entry.callbacks.page_load)
      return;
    if (event == WEBKIT_LOAD_STARTED)
      entry.callbacks.page_load(PageLoadEvent::Started, current_uri(view));
    if (event == WEBKIT_LOAD_FINISHED) {
      entry.callbacks.page_load(PageLoadEvent::Finished, current_uri(view));
    }
  });
}

void on_title_changed(GObject* object, GParamSpec*, gpointer data) {
  guarded("notify::title", [&] {
    auto& entry = *static_cast<WindowEntry*>(data);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    if (entry.callbacks.title_changed)
      entry.callbacks.title_changed(title ? title : "");
  });
}

void on_uri_changed(GObject* object, GParamSpec*, gpointer data) {
  guarded("notify::uri", [&] {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (entry.callbacks.address_changed) {
      entry.callbacks.address_changed(current_uri(WEBKIT_WEB_VIEW(object)));
    }
  });
}

}  // namespace

void connect_page_events(WindowEntry& entry) {
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(entry.view, "notify::title", G_CALLBACK(on_title_changed), &entry);
  g_signal_connect(entry.view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
}

}  // namespace shell::gtk
