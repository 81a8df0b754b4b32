// The program's memory while the update endpoint sends more than any package or manifest: the
// page asks desktop_update for a check (and a download), the program does the real work over the
// fake backend against the scripted HTTPS update server, and the process's peak and resident
// memory are read from /proc before, during and after. Run it under testing/with_https_servers.py
// from a build with the .test constants; bench/update_memory.py does, one fresh process per
// scenario.
//
//   update_memory_bench download MIB   a package body of MIB mebibytes, no Content-Length
//   update_memory_bench manifest MIB   a manifest of MIB mebibytes of nested arrays
//   update_memory_bench manifest-kib KIB   the same in kibibytes, inside a valid manifest
//
// Prints one JSON object; sizes in MiB.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "shell/http.h"
#include "shell/json.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr const char* kUpdates = "https://updates.vorn.test";
constexpr const char* kManifestPath = "/downloads/macos/latest.json";
constexpr const char* kPackagePath = "/downloads/macos/Vorn.app.tar.gz";

double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0)
      return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return -1;
}

// Resets the peak (VmHWM) to the present resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

bool post_script(shell::http::Client& client, const Json& entry) {
  shell::http::Request request;
  request.method = "POST";
  request.url = std::string(kUpdates) + "/_script";
  request.body = entry.dump();
  request.headers = {{"Content-Type", "application/json"}};
  request.time_limit = 60s;
  std::promise<bool> done;
  auto status = std::make_shared<int>(0);
  client.start(std::move(request),
               {.on_head =
                    [status](const shell::http::Head& head) {
                      *status = head.status;
                      return true;
                    },
                .on_end =
                    [&done, status](shell::http::Outcome outcome) {
                      done.set_value(outcome == shell::http::Outcome::complete && *status == 200);
                    }});
  return done.get_future().get();
}

std::string nested_arrays(std::size_t bytes) {
  return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
}

Json manifest(const Json& extra = nullptr) {
  Json made = {
      {"version", "0.3.0"}, {"url", std::string(kUpdates) + kPackagePath}, {"signature", "c2ln"}};
  if (!extra.is_null())
    made["extra"] = extra;
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s download MIB | manifest MIB | manifest-kib KIB\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::size_t amount = std::stoull(argv[2]);
  vorn::testing::AppFixture fixture;
  shell::http::Client client;
  bool scripted = false;
  std::string body_file;
  if (scenario == "download") {
    scripted = post_script(client, {{"path", kManifestPath}, {"body", manifest().dump()}});
    // Pieces of one mebibyte, sent as fast as the server can, without a Content-Length.
    Json pieces = Json::array();
    for (std::size_t i = 0; i < amount; ++i)
      pieces.push_back({{"text", "e"}, {"repeat", 1 << 20}});
    scripted = scripted && post_script(client, {{"path", kPackagePath}, {"pieces", pieces}});
  } else if (scenario == "manifest" || scenario == "manifest-kib") {
    std::string document;
    if (scenario == "manifest") {
      document = nested_arrays(amount << 20);
    } else {
      // A valid manifest whose member "extra" is nested arrays up to the size asked for, so
      // that a manifest at the cap is read whole and offered.
      const std::string bare = manifest(Json::array()).dump();
      const std::size_t at = bare.find("[]");
      const std::size_t bytes = std::max<std::size_t>(amount << 10, bare.size());
      document = bare.substr(0, at) + nested_arrays(bytes - bare.size() + 2) + bare.substr(at + 2);
    }
    body_file = "/tmp/vorn-update-memory-manifest-" + std::to_string(::getpid()) + ".json";
    std::ofstream(body_file, std::ios::binary) << document;
    scripted = post_script(client, {{"path", kManifestPath}, {"body_file", body_file}});
  } else {
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  if (!scripted) {
    std::fputs("the update server could not be scripted (run under with_https_servers.py)\n",
               stderr);
    return 1;
  }

  auto call = [&](const char* operation) {
    auto reply = fixture.backend->page_call("main", vorn::testing::app_origin(), "desktop_update",
                                            Json{{"operation", operation}}.dump(), 300s);
    return reply ? reply->json : std::string("<no reply>");
  };

  // A long-running program has freed a large block of memory at some point (GTK and WebKit's
  // glue, an image, a JSON text), and from then on glibc serves blocks up to that size from its
  // heaps rather than mapping each. One such free here puts this short process in that state.
  {
    void* large = std::malloc(16 << 20);
    static_cast<volatile char*>(large)[0] = 1;
    std::free(large);
  }
  const double resident_before = status_mib("VmRSS:");
  reset_peak();
  const auto started = std::chrono::steady_clock::now();
  std::string reply = call("check");
  if (scenario == "download") {
    // The page asks for the progress while the package arrives, as the web app does.
    std::atomic<bool> downloading = true;
    std::thread page([&] {
      while (downloading) {
        (void)call("status");
        std::this_thread::sleep_for(50ms);
      }
    });
    reply = call("download");
    downloading = false;
    page.join();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const double peak = status_mib("VmHWM:");
  const double resident_at_reply = status_mib("VmRSS:");
  // Whatever is released after the reply has been sent is released by now.
  std::this_thread::sleep_for(2s);
  const double resident_after = status_mib("VmRSS:");
  if (!body_file.empty())
    std::remove(body_file.c_str());

  Json snapshot = Json::parse(reply, nullptr, false);
  std::printf("%s\n", Json{{"scenario", scenario},
                           {"amount", amount},
                           {"seconds", took.count()},
                           {"rss_before_mib", resident_before},
                           {"peak_rss_mib", peak},
                           {"rss_at_reply_mib", resident_at_reply},
                           {"rss_after_mib", resident_after},
                           {"reply", snapshot.is_discarded() ? Json(reply) : snapshot}}
                          .dump()
                          .c_str());
  return 0;
}
