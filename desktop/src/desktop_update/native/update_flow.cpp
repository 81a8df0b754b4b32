#include "desktop_update/native/update_flow.h"

#include "desktop_update/native/update_endpoint.h"
#include "desktop_update/native/update_install.h"
#include "main/app_origin.h"
#include "shell/app.h"

namespace vorn {
namespace {

shell::Result<void> failure(std::string_view text) {
  return shell::fail(std::string(text));
}

void check(shell::http::Client& client, shell::App& app, std::shared_ptr<Updates> updates,
           UpdateFlowDone done) {
  // 1. The endpoint, tested again.
  auto endpoint = update_endpoint();
  if (!endpoint)
    return done(shell::fail_with(endpoint.error()));

  // 2. The configuration of this one check.
  auto builder = shell::updater::new_updater_builder(app);
  if (!builder)
    return done(failure(kUpdatesMisconfigured));
  if (!builder->set_endpoints({*endpoint}))
    return done(failure(kInvalidUpdateSettings));
  builder->set_timeout(kUpdateRequestTimeout);
  builder->set_http_client_hook(no_redirect_client);
  auto updater = builder->build();
  if (!updater)
    return done(failure(kUpdatesMisconfigured));

  // 3. The manifest.
  updater->check_for_update(client, [endpoint = std::move(*endpoint), updates = std::move(updates),
                                     done = std::move(done)](auto found) {
    if (!found)
      return done(failure(kCouldNotCheck));

    // 4. The package address of an offered update.
    auto& offered = *found;
    if (offered && !is_trusted_download_address(offered->download_url, endpoint))
      return done(failure(kUntrustedDownloadAddress));

    // 5. The result.
    {
      auto held = map_update_state_lock_error(updates->data.lock());
      if (!held)
        return done(shell::fail_with(held.error()));
      UpdatesData& data = **held;
      if (offered) {
        data.snapshot.phase = "available";
        data.snapshot.version = offered->version;
      } else {
        data.snapshot.phase = "current";
        data.snapshot.version.reset();
      }
      data.pending_update = std::move(offered);
    }
    done({});
  });
}

void download(shell::http::Client& client, shell::App& app, std::shared_ptr<Updates> updates,
              std::optional<shell::updater::Update> pending, UpdateFlowDone done) {
  // 1. An update to download.
  if (!pending)
    return done(failure(kUpdateUnavailable));

  // 2 and 3. The request, with the progress written per chunk; a poisoned lock skips a write.
  auto progress = [updates](std::size_t length, std::optional<std::uint64_t> total) {
    auto held = updates->data.lock();
    if (!held)
      return;
    (*held)->snapshot.downloaded += length;
    (*held)->snapshot.total = total;
  };
  auto update = std::make_shared<shell::updater::Update>(std::move(*pending));
  shell::updater::download_update(
      client, *update, std::move(progress),
      [&app, update, updates, done = std::move(done)](auto package) mutable {
        if (!package)
          return done(failure(kCouldNotDownload));
        // 4 and 5. The signature, on a worker: hashing a large package takes a while, and the
        // HTTP client's thread serves other requests meanwhile.
        app.runtime().spawn(
            [update, updates, done = std::move(done),
             package = std::make_shared<shell::updater::Package>(std::move(*package))]() mutable {
              if (!shell::updater::verify_update_signature(*update, *package))
                return done(failure(kCouldNotDownload));
              // 6. The verified package.
              {
                auto held = map_update_state_lock_error(updates->data.lock());
                if (!held)
                  return done(shell::fail_with(held.error()));
                (*held)->verified_package = std::move(*package);
                (*held)->snapshot.phase = "ready";
              }
              done({});
            });
      });
}

}  // namespace

shell::updater::ClientBuilder no_redirect_client(shell::updater::ClientBuilder builder) {
  builder.follow_redirects = false;
  return builder;
}

bool is_trusted_download_address(const shell::Url& address, const shell::Url& endpoint) {
  return is_app_origin(address, endpoint) && address.scheme == "https" && !address.query &&
         !address.fragment && address.pathname().ends_with(".app.tar.gz");
}

void run_update_flow(UpdateOperation operation, shell::App& app, std::shared_ptr<Updates> updates,
                     std::optional<shell::updater::Update> pending, UpdateFlowDone done) {
  run_update_flow_with(shell::http::shared_client(), operation, app, std::move(updates),
                       std::move(pending), std::move(done));
}

void run_update_flow_with(shell::http::Client& client, UpdateOperation operation, shell::App& app,
                          std::shared_ptr<Updates> updates,
                          std::optional<shell::updater::Update> pending, UpdateFlowDone done) {
  switch (operation) {
    case UpdateOperation::Check:
      return check(client, app, std::move(updates), std::move(done));
    case UpdateOperation::Download:
      return download(client, app, std::move(updates), std::move(pending), std::move(done));
    case UpdateOperation::Install:
      return install(app, std::move(updates), std::move(pending), std::move(done),
                     InstallActions{});
    case UpdateOperation::Status:
      return done({});  // answered by desktop_update itself; never started as a flow
  }
}

}  // namespace vorn
