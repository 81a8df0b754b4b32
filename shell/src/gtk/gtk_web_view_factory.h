// Builds a web view as a window's description asks: session, settings and start scripts.
#pragma once

#include <webkit/webkit.h>

#include "rendering_mode.h"
#include "shell/backend.h"

namespace shell::gtk {

// Settings of the shell's web context, made once before its first web view.
void configure_web_context(WebKitWebContext* context);

// A new (floating) web view on the context; its first address is not loaded yet.
WebKitWebView* build_web_view(WebKitWebContext* context, const WindowSpec& spec,
                              const RenderingChoices& rendering);

}  // namespace shell::gtk
