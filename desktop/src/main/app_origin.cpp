#include "main/app_origin.h"

#include "build_config.h"

namespace vorn {

bool is_main_webview_on_origin(const shell::Webview& webview, const shell::Url& app_url) {
  if (webview.label() != "main")
    return false;
  auto current = shell::current_webview_url(webview);
  return current && is_app_origin(*current, app_url);
}

bool is_main_app_webview(const shell::Webview& webview) {
  auto app_url = parse_app_origin(APP_ORIGIN);
  return app_url && is_main_webview_on_origin(webview, *app_url);
}

}  // namespace vorn
