#include "desktop_update/desktop_update.h"

#include "build_config.h"
#include "desktop_update/native/update_flow.h"
#include "main/app_origin.h"
#include "shell/app.h"

namespace vorn {
namespace {

constexpr std::string_view kUnavailableForPage = "Updates are unavailable for this page";
constexpr std::string_view kCheckFirst = "Check for an update first";
constexpr std::string_view kDownloadFirst = "Download and verify the update first";
constexpr std::chrono::seconds kCheckInterval{60};

bool is_busy(const std::string& phase) {
  return phase == "checking" || phase == "downloading" || phase == "installing";
}

// Whether the last check started less than 60 whole seconds ago.
bool checked_recently(const UpdatesData& data, std::chrono::steady_clock::time_point now) {
  if (!data.last_check)
    return false;
  auto elapsed = std::max(now - *data.last_check, std::chrono::steady_clock::duration::zero());
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kCheckInterval;
}

// Step 8: the flow's outcome, written back and answered.
void finish(const shell::Reply& reply, Updates& updates, shell::Result<void> outcome) {
  auto held = map_update_state_lock_error(updates.lock());
  if (!held) {
    reply.reject(held.error().message);
    return;
  }
  UpdatesData& data = **held;
  if (!outcome) {
    data.snapshot.phase = data.verified_package ? "ready"
                          : data.pending_update ? "available"
                                                : "error";
    data.snapshot.message = outcome.error().message;
  }
  auto text = snapshot_json(data.snapshot);
  held->release();
  reply.resolve_json(std::move(text));
}

}  // namespace

void desktop_update(shell::CommandCall call) {
  desktop_update(std::move(call), run_update_flow, [] { return std::chrono::steady_clock::now(); });
}

void desktop_update(shell::CommandCall call, UpdateFlow flow, MonotonicClock now) {
  // 1. The operation.
  auto word = shell::read_word_argument(call, "operation", kUpdateOperations);
  if (!word) {
    call.reply.reject(word.error().message);
    return;
  }
  const auto operation = static_cast<UpdateOperation>(*word);

  // 2. The app origin, with the parser's own text.
  auto app_url = parse_app_origin(APP_ORIGIN);
  if (!app_url) {
    call.reply.reject(app_url.error().message);
    return;
  }

  // 3. Only the main web view on the app origin, for every operation.
  if (!is_main_webview_on_origin(call.webview, *app_url)) {
    call.reply.reject(kUnavailableForPage);
    return;
  }

  // 4. The state; the setup hook registered it before any window existed.
  auto updates = call.app->get_shared_state<Updates>();
  if (!updates)
    std::abort();

  // 5 and 6: the decisions, within one hold of the lock.
  auto held = map_update_state_lock_error(updates->lock());
  if (!held) {
    call.reply.reject(held.error().message);
    return;
  }
  UpdatesData& data = **held;
  auto answer_snapshot = [&] {
    auto text = snapshot_json(data.snapshot);
    held->release();
    call.reply.resolve_json(std::move(text));
  };
  auto refuse = [&](std::string_view text) {
    held->release();
    call.reply.reject(text);
  };

  switch (operation) {
    case UpdateOperation::Status:
      return answer_snapshot();
    case UpdateOperation::Check:
      if (is_busy(data.snapshot.phase) || data.verified_package || checked_recently(data, now()))
        return answer_snapshot();
      data.last_check = now();
      data.snapshot.phase = "checking";
      break;
    case UpdateOperation::Download:
      if (is_busy(data.snapshot.phase) || data.verified_package)
        return answer_snapshot();
      if (!data.pending_update)
        return refuse(kCheckFirst);
      data.snapshot.phase = "downloading";
      data.snapshot.downloaded = 0;
      data.snapshot.total.reset();
      break;
    case UpdateOperation::Install:
      if (is_busy(data.snapshot.phase))
        return answer_snapshot();
      if (!data.verified_package || !data.pending_update)
        return refuse(kDownloadFirst);
      data.snapshot.phase = "installing";
      break;
  }
  data.snapshot.message.reset();
  auto pending = data.pending_update;
  held->release();

  // 7. The flow, with no lock held; 8 when it ends.
  shell::App& app = *call.app;
  flow(operation, app, updates, std::move(pending),
       [reply = call.reply, updates](shell::Result<void> outcome) {
         finish(reply, *updates, std::move(outcome));
       });
}

}  // namespace vorn
