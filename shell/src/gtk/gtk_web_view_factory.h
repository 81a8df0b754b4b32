// Builds a web view as a window's description asks: session, settings and start scripts.
#pragma once

#include <webkit/webkit.h>

#include "gtk/glib_ownership.h"
#include "rendering_mode.h"
#include "shell/backend.h"

namespace shell::gtk {

// Settings of the shell's web context, made once before its first web view.
void configure_web_context(WebKitWebContext* context);

// A web view that exists only to have the engine start a web process early: the engine starts
// one for a view's first load, and that process and the rest of its start take longer than
// everything the main thread does between GTK's start and the first window. It loads nothing
// but an empty page, on the context's default network session.
GRef<WebKitWebView> start_warm_web_view(WebKitWebContext* context,
                                        const RenderingChoices& rendering);

// Whether a window's web view can take over the web process of a warm view: only on the network
// session the warm view uses, the default one.
bool can_use_warm_web_process(const WindowSpec& spec);

// A new (floating) web view on the context; its first address is not loaded yet. With `warm`
// (a view from start_warm_web_view, for a spec that can use it) the new view shares its web
// process, and with it its context and network session.
WebKitWebView* build_web_view(WebKitWebContext* context, const WindowSpec& spec,
                              const RenderingChoices& rendering, WebKitWebView* warm = nullptr);

// Has the view's network process look up the host of an http(s) address now, so that the
// lookup runs while the web process starts and the load begins.
void resolve_host_early(WebKitWebView* view, const std::string& address);

}  // namespace shell::gtk
