// What the program means by the app origin: the compiled-in origin's rules, the same-origin test
// and the test for the main web view showing a page of the app origin.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/url.h"
#include "shell/window.h"

namespace vorn {

inline constexpr std::string_view kInvalidAppOrigin = "Invalid app origin";
inline constexpr std::string_view kAppOriginNotBare =
    "App origin cannot include a path, credentials, query, or fragment";
inline constexpr std::string_view kAppOriginNotPublicHttps =
    "A public HTTPS app origin is required";

// Validates an origin text and returns its URL record (path "/"), or one of the three refusals.
shell::Result<shell::Url> parse_app_origin(std::string_view text);

// What start-up reports when the compiled-in origin is refused: "Invalid compiled desktop app
// origin: " and the refusal in double quotation marks. The build's settings check says the same.
std::string invalid_compiled_app_origin_report(std::string_view refusal);

// Whether the candidate lies on the origin of `origin_url` and carries no credentials.
bool is_app_origin(const shell::Url& candidate, const shell::Url& origin_url);

// Whether the web view is labelled "main" and shows a page of the compiled-in app origin.
bool is_main_app_webview(const shell::Webview& webview);

// The caller test the commands share: label "main", a readable address, on the app origin.
bool is_main_webview_on_origin(const shell::Webview& webview, const shell::Url& app_url);

}  // namespace vorn
