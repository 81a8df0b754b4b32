#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "build_config.h"
#include "main/app_origin.h"
#include "main/compiled_context.h"
#include "main/dispatcher.h"
#include "main/packaged_assets.h"
#include "main/second_launch.h"
#include "main/setup.h"
#include "shell/plugins.h"

namespace vorn {
namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

shell::Builder app_builder(SetupCapture capture) {
  shell::Builder builder;
  builder.install_plugin(shell::plugins::single_instance(single_instance_callback))
      .install_plugin(shell::plugins::deep_link())
      .install_plugin(shell::plugins::dialog())
      .install_plugin(shell::plugins::opener())
      .set_command_handler(invoke_dispatcher)
      .set_setup_hook([capture = std::move(capture)](shell::App& app) mutable {
        return setup_app(std::move(capture), app);
      });
  return builder;
}

void start(std::string_view app_origin, const BackendFactory& make_backend) {
  // 1. The app origin, before anything else is created.
  auto app_url = parse_app_origin(app_origin);
  if (!app_url) {
    stop(invalid_compiled_app_origin_report(app_url.error().message));
  }

  // 2-5. The shell's builder.
  shell::Builder builder = app_builder(SetupCapture{std::move(*app_url), false});

  // 6. The compiled context, on a thread with a large stack; the main thread only waits.
  std::optional<shell::CompiledContext> context;
  bool job_failed = false;
  auto thread = shell::start_thread(kContextThreadStackBytes, [&context, &job_failed] {
    try {
      run_app_context_builder(context, packaged_asset_table());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "thread 'app-context' failed while building the context: %s\n",
                   failure.what());
      job_failed = true;
    }
  });
  if (!thread)
    stop("unable to create thread with 8MiB stack: " + thread.error().message);
  if (auto joined = shell::join_thread(*thread); !joined)
    stop(joined.error().message);
  if (job_failed || !context) {
    std::fputs("the generated application context panicked during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  // 7. The application.
  auto app = shell::build_app(std::move(builder), std::move(*context), make_backend());
  if (!app)
    stop("Unable to run Vorn desktop: " + app.error().message);

  // 8. The event loop, for the rest of the process.
  shell::run_app(std::move(*app));
}

}  // namespace vorn
