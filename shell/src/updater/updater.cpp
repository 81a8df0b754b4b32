#include "shell/updater.h"

#include <malloc.h>

#include <memory>

namespace shell::updater {
namespace {

// The facility's own name and version, sent with each of its requests.
constexpr const char* kUserAgent = "vorn-shell-updater/1.0";

// What the facility keeps once it has been added.
struct Managed {
  std::string public_key;
  Settings settings;
  std::string current_version;
};

Result<Settings> read_settings(const CompiledContext& context) {
  Settings settings;
  auto found = context.settings.plugins.find(kFacilityName);
  if (found == context.settings.plugins.end())
    return settings;
  const Json& config = found->second;
  if (auto downgrades = config.find("allowDowngrades"); downgrades != config.end()) {
    if (!downgrades->is_boolean() || downgrades->get<bool>())
      return fail("the updater does not offer downgrades");
  }
  if (auto signed_version = config.find("requireSignedVersion"); signed_version != config.end()) {
    if (!signed_version->is_boolean())
      return fail("the updater's requireSignedVersion setting is not a boolean");
    settings.require_signed_version = signed_version->get<bool>();
  }
  return settings;
}

http::Request request_for(const Url& url, const char* accept, std::chrono::milliseconds limit,
                          const ClientHook& hook) {
  ClientBuilder client{.follow_redirects = true, .time_limit = limit};
  if (hook)
    client = hook(client);
  http::Request request;
  request.url = url.href();
  request.headers = {{"Accept", accept}, {"User-Agent", kUserAgent}};
  request.time_limit = client.time_limit;
  request.follow_redirects = client.follow_redirects;
  return request;
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// One check, endpoint after endpoint until one answers.
struct CheckRun : std::enable_shared_from_this<CheckRun> {
  http::Client* client = nullptr;
  std::vector<Url> endpoints;
  std::size_t next = 0;
  std::chrono::milliseconds time_limit{0};
  ClientHook hook;
  Managed managed;
  CheckDone done;

  void try_next() {
    if (next == endpoints.size()) {
      done(fail("no endpoint answered with an update manifest"));
      return;
    }
    const Url& endpoint = endpoints[next++];
    auto status = std::make_shared<int>(0);
    auto body = std::make_shared<std::string>();
    client->start(request_for(endpoint, "application/json", time_limit, hook),
                  {.on_head =
                       [status](const http::Head& head) {
                         *status = head.status;
                         return is_success(head.status);
                       },
                   .on_chunk =
                       [body](std::string_view chunk) {
                         if (chunk.size() > kMaxManifestBytes - body->size()) {
                           std::string().swap(*body);
                           return false;  // the exchange ends as stopped: no manifest
                         }
                         body->append(chunk);
                         return true;
                       },
                   .on_end =
                       [self = shared_from_this(), status, body](http::Outcome outcome) {
                         self->answered(outcome, *status, std::move(*body));
                       }});
  }

  void answered(http::Outcome outcome, int status, std::string body) {
    if (outcome != http::Outcome::complete || !is_success(status)) {
      try_next();
      return;
    }
    if (status == 204) {
      done(std::optional<Update>());
      return;
    }
    {
      const Json manifest = Json::parse(body, nullptr, false);
      done(offer(manifest));
    }
    // The parsed manifest was many small blocks of memory, up to forty times the text's size;
    // glibc keeps what is freed on this thread's heap unless told to give it back.
    ::malloc_trim(0);
  }

  Result<std::optional<Update>> offer(const Json& manifest) const {
    if (manifest.is_discarded())
      return fail("the update manifest is not JSON");
    auto current = parse_semantic_version(managed.current_version);
    if (!current)
      return fail("the running version is not a semantic version");
    auto update = read_manifest(manifest, *current);
    if (update && *update) {
      Update& offered = **update;
      offered.public_key = managed.public_key;
      offered.settings = managed.settings;
      offered.time_limit = time_limit;
      offered.client_hook = hook;
    }
    return update;
  }
};

}  // namespace

Plugin plugin(std::string public_key) {
  return {kFacilityName, [public_key = std::move(public_key)](App& app) -> Result<void> {
            auto settings = read_settings(app.context());
            if (!settings)
              return fail_with(settings.error());
            app.put_shared_state(std::make_shared<Managed>(
                Managed{public_key, *settings, app.context().package.version.to_string()}));
            return {};
          }};
}

Result<UpdaterBuilder> new_updater_builder(App& app) {
  auto managed = app.get_shared_state<Managed>();
  if (!managed)
    return fail("the updater facility has not been added");
  UpdaterBuilder builder;
  builder.config_.public_key = managed->public_key;
  builder.config_.settings = managed->settings;
  builder.config_.current_version = managed->current_version;
  return builder;
}

Result<void> UpdaterBuilder::set_endpoints(std::vector<Url> endpoints) {
  for (const auto& endpoint : endpoints) {
    if (endpoint.scheme != "https")
      return fail("an update endpoint is not https");
  }
  config_.endpoints = std::move(endpoints);
  return {};
}

Result<Updater> UpdaterBuilder::build() {
  if (config_.endpoints.empty())
    return fail("the updater has no endpoint");
  if (!parse_semantic_version(config_.current_version))
    return fail("the running version is not a semantic version");
  Updater updater;
  updater.config_ = config_;
  return updater;
}

void Updater::check_for_update(http::Client& client, CheckDone done) const {
  auto run = std::make_shared<CheckRun>();
  run->client = &client;
  run->endpoints = config_.endpoints;
  run->time_limit = config_.time_limit;
  run->hook = config_.client_hook;
  run->managed = Managed{config_.public_key, config_.settings, config_.current_version};
  run->done = std::move(done);
  run->try_next();
}

void download_update(http::Client& client, const Update& update, Progress progress,
                     DownloadDone done) {
  struct Download {
    std::uint64_t limit = 0;
    int status = 0;
    std::optional<std::uint64_t> total;  // the Content-Length, when it is a decimal number
    std::optional<std::uint64_t> end;    // where the body ends by that length
    bool reached_end = false;
    bool too_large = false;
    Package package;

    bool take(std::string_view chunk, const Progress& progress) {
      if (end)
        chunk = chunk.substr(0, *end - package.size());  // bytes past the length are not its
      if (chunk.size() > limit - package.size()) {
        too_large = true;
        package = Package();
        return false;
      }
      if (progress)
        progress(chunk.size(), total);
      package.append(chunk);
      if (end && package.size() == *end) {
        reached_end = true;
        return false;  // the server may hold the connection open after the body
      }
      return true;
    }
    bool whole(http::Outcome outcome) const {
      if (too_large || !is_success(status))
        return false;
      return end ? reached_end : outcome == http::Outcome::complete;
    }
  };
  auto download = std::make_shared<Download>();
  download->limit = update.max_package_bytes;
  auto request = request_for(update.download_url, "application/octet-stream", update.time_limit,
                             update.client_hook);
  // libcurl refuses a Content-Length that is not a number and cuts the body short at one that
  // merely starts with digits ("16abc" reads as 16). The length is read here instead; a value
  // that is not a decimal number counts as none, and the signature decides on what arrived.
  request.ignore_content_length = true;
  client.start(std::move(request),
               {.on_head =
                    [download](const http::Head& head) {
                      download->status = head.status;
                      if (auto length = head.header("content-length"))
                        download->total = parse_content_length(*length);
                      if (!is_success(head.status))
                        return false;
                      // A body in a transfer coding ends where its coding says.
                      if (!head.header("transfer-encoding"))
                        download->end = download->total;
                      if (download->end && *download->end > download->limit) {
                        download->too_large = true;
                        return false;
                      }
                      if (download->end == 0u) {
                        download->reached_end = true;
                        return false;
                      }
                      return true;
                    },
                .on_chunk = [download, progress = std::move(progress)](
                                std::string_view chunk) { return download->take(chunk, progress); },
                .on_end =
                    [download, done = std::move(done)](http::Outcome outcome) {
                      if (!download->whole(outcome)) {
                        download->package = Package();
                        done(fail("the package download failed"));
                        return;
                      }
                      done(std::move(download->package));
                    }});
}

}  // namespace shell::updater
