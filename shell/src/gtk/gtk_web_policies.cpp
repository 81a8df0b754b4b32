#include "gtk/gtk_web_policies.h"

#include <algorithm>
#include <memory>

#include "gtk/callback_guard.h"
#include "gtk/glib_ownership.h"
#include "gtk/gtk_dialog.h"

namespace shell::gtk {
namespace {

std::string action_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

NewWindowAnswer ask_new_window(WindowEntry& entry, const std::string& address) {
  if (!entry.callbacks.new_window)
    return NewWindowAnswer::Deny;
  return entry.callbacks.new_window(address, WindowFeatures{});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  return guarded("decide-policy", [&]() -> gboolean {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE;  // the engine's own choice
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string address = action_address(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      const bool allowed =
          !entry.callbacks.decide_navigation || entry.callbacks.decide_navigation(address);
      allowed ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A new window: only Allow lets the engine go on to ask for the view ("create"). Create
    // means the shell opens the address itself, so the engine opens nothing.
    if (ask_new_window(entry, address) == NewWindowAnswer::Allow) {
      entry.allowed_new_window = address;
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  });
}

// A window for a page the shell allowed the engine to open; it closes when the page does.
GtkWidget* open_allowed_window(WindowEntry& entry, WebKitWebView* opener) {
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr));
  GtkWindow* window =
      GTK_WINDOW(gtk_application_window_new(gtk_window_get_application(entry.window)));
  gtk_window_set_child(window, view);
  g_signal_connect_swapped(view, "ready-to-show", G_CALLBACK(gtk_window_present), window);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_destroy), window);
  return view;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  return guarded("create", [&]() -> GtkWidget* {
    auto& entry = *static_cast<WindowEntry*>(data);
    const std::string address = action_address(action);
    // Links with a target went through the policy decision; window.open() comes straight here.
    const bool allowed = std::exchange(entry.allowed_new_window, std::nullopt) == address ||
                         ask_new_window(entry, address) == NewWindowAnswer::Allow;
    return allowed ? open_allowed_window(entry, view) : nullptr;
  });
}

std::string page_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri)
    return "this page";
  auto origin = GRef<WebKitSecurityOrigin>::adopt(webkit_security_origin_new_for_uri(uri));
  GUnique<gchar> text(webkit_security_origin_to_string(origin.get()));
  return text ? text.get() : uri;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  return guarded("permission-request", [&]() -> gboolean {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
      return FALSE;
    auto& entry = *static_cast<WindowEntry*>(data);
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const auto kinds = media_kinds(webkit_user_media_permission_is_for_audio_device(media),
                                   webkit_user_media_permission_is_for_video_device(media),
                                   webkit_user_media_permission_is_for_display_device(media));
    std::vector<MediaAnswer> answers;
    for (const auto kind : kinds) {
      answers.push_back(entry.callbacks.media_request ? entry.callbacks.media_request(kind)
                                                      : MediaAnswer::Deny);
    }
    switch (combine_media_answers(answers)) {
      case MediaAnswer::Grant:
        webkit_permission_request_allow(request);
        break;
      case MediaAnswer::Deny:
        webkit_permission_request_deny(request);
        break;
      case MediaAnswer::Prompt: {
        auto pending = GRef<WebKitPermissionRequest>::retain(request);
        ask_permission(entry.window, media_question(page_origin(view), kinds),
                       [pending](bool allowed) {
                         allowed ? webkit_permission_request_allow(pending.get())
                                 : webkit_permission_request_deny(pending.get());
                       });
        break;
      }
    }
    return TRUE;
  });
}

}  // namespace

std::vector<CaptureKind> media_kinds(bool audio, bool video, bool display) {
  if (display || (!audio && !video))
    return {CaptureKind::Unnamed};
  std::vector<CaptureKind> kinds;
  if (audio)
    kinds.push_back(CaptureKind::Microphone);
  if (video)
    kinds.push_back(CaptureKind::Camera);
  return kinds;
}

MediaAnswer combine_media_answers(std::span<const MediaAnswer> answers) {
  const auto is = [](MediaAnswer wanted) {
    return [wanted](MediaAnswer answer) { return answer == wanted; };
  };
  if (answers.empty() || std::any_of(answers.begin(), answers.end(), is(MediaAnswer::Deny))) {
    return MediaAnswer::Deny;
  }
  if (std::all_of(answers.begin(), answers.end(), is(MediaAnswer::Grant))) {
    return MediaAnswer::Grant;
  }
  return MediaAnswer::Prompt;
}

std::string media_question(const std::string& origin, std::span<const CaptureKind> kinds) {
  const bool microphone =
      std::find(kinds.begin(), kinds.end(), CaptureKind::Microphone) != kinds.end();
  const bool camera = std::find(kinds.begin(), kinds.end(), CaptureKind::Camera) != kinds.end();
  const char* devices = microphone && camera ? "microphone and camera"
                        : microphone         ? "microphone"
                        : camera             ? "camera"
                                             : "screen";
  return "Allow " + origin + " to use your " + devices + "?";
}

void connect_web_policies(WindowEntry& entry) {
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "create", G_CALLBACK(on_create), &entry);
  g_signal_connect(entry.view, "permission-request", G_CALLBACK(on_permission_request), &entry);
}

}  // namespace shell::gtk
