// The update flow: the check and the download (with the signature test) that desktop_update
// starts, and the install that follows them (native/update_install.h).
#pragma once

#include <memory>
#include <optional>

#include "desktop_update/desktop_update.h"
#include "shell/http.h"
#include "shell/updater.h"

namespace vorn {

inline constexpr std::string_view kCouldNotCheck = "Couldn't check for updates. Try again later.";
inline constexpr std::string_view kUntrustedDownloadAddress =
    "The update has an untrusted download address. Nothing was installed.";
inline constexpr std::string_view kUpdateUnavailable = "Update unavailable";
inline constexpr std::string_view kCouldNotDownload =
    "Couldn't download or verify the update. Nothing was installed. Try again later.";
inline constexpr std::string_view kInvalidUpdateSettings = "Invalid update settings";
inline constexpr std::string_view kUpdatesMisconfigured = "Updates are not configured correctly";

// The per-exchange time limit of every update request.
inline constexpr std::chrono::seconds kUpdateRequestTimeout{120};

// The client hook of every update exchange: redirects are not followed.
shell::updater::ClientBuilder no_redirect_client(shell::updater::ClientBuilder builder);

// Whether a package address may be downloaded for this endpoint: the endpoint's origin, https,
// no credentials, query or fragment, and a path ending in ".app.tar.gz".
bool is_trusted_download_address(const shell::Url& address, const shell::Url& endpoint);

// The flow, over the process's HTTP client.
void run_update_flow(UpdateOperation operation, shell::App& app, std::shared_ptr<Updates> updates,
                     std::optional<shell::updater::Update> pending, UpdateFlowDone done);

// The same over a given HTTP client.
void run_update_flow_with(shell::http::Client& client, UpdateOperation operation, shell::App& app,
                          std::shared_ptr<Updates> updates,
                          std::optional<shell::updater::Update> pending, UpdateFlowDone done);

}  // namespace vorn
