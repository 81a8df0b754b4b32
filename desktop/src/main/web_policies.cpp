#include "main/web_policies.h"

#include "main/app_origin.h"
#include "main/leave_dialog.h"

namespace vorn {

shell::MediaAnswer media_capture_policy(shell::CaptureKind kind) {
  using enum shell::MediaAnswer;
  // Every kind the shell lists is decided here; a new one breaks the build until it is.
  switch (kind) {
    case shell::CaptureKind::Microphone:
      return Prompt;
    case shell::CaptureKind::Camera:
      return Prompt;
    case shell::CaptureKind::FurtherKind2:
      return Deny;
    case shell::CaptureKind::FurtherKind3:
      return Prompt;
    case shell::CaptureKind::FurtherKind4:
      return Deny;
    case shell::CaptureKind::FurtherKind5:
      return Prompt;
    case shell::CaptureKind::Unnamed:
      return Deny;
  }
  return Deny;  // a code the shell does not list
}

bool navigation_policy(shell::App& app, const shell::Url& app_url,
                       const LeaveDialogFlag& leave_dialog_open, const shell::Url& address) {
  if (is_app_origin(address, app_url))
    return true;
  // The web view never goes there; the user may take it to the browser instead.
  confirm_open_in_browser(app, address, leave_dialog_open);
  return false;
}

shell::NewWindowAnswer new_window_policy(shell::App& app, const shell::Url& app_url,
                                         const LeaveDialogFlag& leave_dialog_open,
                                         shell::Url address) {
  if (is_app_origin(address, app_url)) {
    // The app's own pages open in the main window, which is the only window.
    if (auto main = main_webview_window(app)) {
      (void)app.load_url_in_webview(main->webview, address);
    }
  } else {
    confirm_open_in_browser(app, std::move(address), leave_dialog_open);
  }
  return shell::NewWindowAnswer::Deny;
}

shell::MediaAnswer media_permission_handler(const shell::Url& app_url, const shell::Webview& asking,
                                            shell::CaptureKind kind) {
  auto current = shell::current_webview_url(asking);
  if (!current || !is_app_origin(*current, app_url))
    return shell::MediaAnswer::Deny;
  return media_capture_policy(kind);
}

void page_load_handler(const shell::Url&, const shell::Window&, shell::PageLoadEvent,
                       const std::string&) {}

void title_changed_handler(const shell::Url&, const shell::Window&, const std::string&) {}

}  // namespace vorn
