// A program built as start-up builds it, over the fake backend.
#pragma once

#include <memory>
#include <string>

#include "build_config.h"
#include "fake_backend.h"
#include "main/app_origin.h"
#include "main/compiled_context.h"
#include "main/dispatcher.h"
#include "main/packaged_assets.h"
#include "main/second_launch.h"
#include "main/setup.h"
#include "main/startup.h"
#include "shell/app.h"
#include "shell/plugins.h"

namespace vorn::testing {

inline shell::Url app_url() {
  return *parse_app_origin(APP_ORIGIN);
}
inline std::string app_origin() {
  return std::string(APP_ORIGIN);
}

struct AppFixture {
  shell::FakeBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;
  int run_status = -1;

  // Builds the application; with `run_setup`, runs the loop's start, so the setup hook has run.
  explicit AppFixture(bool run_setup = true, bool ephemeral_start = false,
                      std::function<void(shell::FakeBackend&)> prepare = {},
                      std::function<void(shell::CompiledContext&)> adjust_context = {}) {
    auto fake = std::make_unique<shell::FakeBackend>();
    backend = fake.get();
    if (prepare)
      prepare(*backend);
    shell::Builder builder = app_builder(SetupCapture{app_url(), ephemeral_start});
    shell::CompiledContext context = build_app_context(packaged_asset_table());
    if (adjust_context)
      adjust_context(context);
    app = std::move(*shell::build_app(std::move(builder), std::move(context), std::move(fake)));
    if (run_setup)
      run_status = app->run();
  }

  // A page call from the main web view's current page, as the engine delivers it.
  shell::FakeBackend::PageReply call(const std::string& command, const std::string& json_args,
                                     const std::string& frame_origin = app_origin(),
                                     const std::string& webview = "main") {
    auto reply = backend->page_call(webview, frame_origin, command, json_args);
    return reply.value_or(shell::FakeBackend::PageReply{false, "<no reply>"});
  }
};

// The JSON text of a rejection with this message.
inline std::string rejection(const std::string& message) {
  return shell::Json(message).dump();
}

}  // namespace vorn::testing
