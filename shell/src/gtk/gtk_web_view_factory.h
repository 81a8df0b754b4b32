// Builds a web view as a window's description asks: session, settings and start scripts.
#pragma once

#include <webkit/webkit.h>

#include "gtk/glib_ownership.h"
#include "rendering_mode.h"
#include "shell/backend.h"

namespace shell::gtk {

// Settings of the shell's web context, made once before its first web view.
void configure_web_context(WebKitWebContext* context);

// The network session of the web views whose data outlasts the process: the application's own
// data and cache folders, named by its id in the user's XDG data and cache homes (never the
// engine's folders, which every program on the engine shares), with its cookies kept in a
// database there. An application without a valid id gets the engine's default session.
GRef<WebKitNetworkSession> make_persistent_network_session(const char* app_id);

// A web view that exists only to have the engine start a web process early: the engine starts
// one for a view's first load, and that process and the rest of its start take longer than
// everything the main thread does between GTK's start and the first window. It loads nothing
// but an empty page, on the persistent session.
GRef<WebKitWebView> start_warm_web_view(WebKitWebContext* context, WebKitNetworkSession* persistent,
                                        const RenderingChoices& rendering);

// Whether a window's web view can take over the web process of a warm view: only on the network
// session the warm view uses, the persistent one.
bool can_use_warm_web_process(const WindowSpec& spec);

// A new (floating) web view on the context; its first address is not loaded yet. It uses the
// persistent session, or a session of its own that keeps nothing when the spec asks for
// ephemeral data. With `warm` (a view from start_warm_web_view, for a spec that can use it) the
// new view shares its web process, and with it its context and network session.
WebKitWebView* build_web_view(WebKitWebContext* context, WebKitNetworkSession* persistent,
                              const WindowSpec& spec, const RenderingChoices& rendering,
                              WebKitWebView* warm = nullptr);

// Has the view's network process look up the host of an http(s) address now, so that the
// lookup runs while the web process starts and the load begins.
void resolve_host_early(WebKitWebView* view, const std::string& address);

}  // namespace shell::gtk
