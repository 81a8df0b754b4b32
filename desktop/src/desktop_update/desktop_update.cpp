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
  std::string text;
  {
    auto held = map_update_state_lock_error(updates.data.lock());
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
    text = snapshot_json(data.snapshot);
  }
  reply.resolve_json(std::move(text));
}

// What one hold of the lock decided: answer with the snapshot, refuse with a text, or start the
// flow with the copy of the pending update.
struct Decision {
  enum Kind { Answer, Refuse, Start };
  Kind kind = Answer;
  std::string text;  // the snapshot's JSON, or the refusal
  std::optional<shell::updater::Update> pending;
};

// Steps 6.1 to 6.6, on the held state.
Decision decide(UpdateOperation operation, UpdatesData& data,
                std::chrono::steady_clock::time_point now) {
  const Decision answer{Decision::Answer, {}, {}};
  if (is_busy(data.snapshot.phase))
    return answer;
  switch (operation) {
    case UpdateOperation::Status:
      return answer;
    case UpdateOperation::Check:
      if (data.verified_package || checked_recently(data, now))
        return answer;
      data.last_check = now;
      data.snapshot.phase = "checking";
      break;
    case UpdateOperation::Download:
      if (data.verified_package)
        return answer;
      if (!data.pending_update)
        return {Decision::Refuse, std::string(kCheckFirst), {}};
      data.snapshot.phase = "downloading";
      data.snapshot.downloaded = 0;
      data.snapshot.total.reset();
      break;
    case UpdateOperation::Install:
      if (!data.verified_package || !data.pending_update)
        return {Decision::Refuse, std::string(kDownloadFirst), {}};
      data.snapshot.phase = "installing";
      break;
  }
  data.snapshot.message.reset();
  return {Decision::Start, {}, data.pending_update};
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
  Decision decision;
  {
    auto held = map_update_state_lock_error(updates->data.lock());
    if (!held) {
      call.reply.reject(held.error().message);
      return;
    }
    // "status" is never held off, so the clock is read only for the operations it binds.
    decision = decide(
        operation, **held,
        operation == UpdateOperation::Check ? now() : std::chrono::steady_clock::time_point());
    if (decision.kind == Decision::Answer)
      decision.text = snapshot_json((*held)->snapshot);
  }
  if (decision.kind == Decision::Answer)
    return call.reply.resolve_json(std::move(decision.text));
  if (decision.kind == Decision::Refuse)
    return call.reply.reject(decision.text);

  // 7. The flow, with no lock held; 8 when it ends.
  shell::App& app = *call.app;
  flow(operation, app, updates, std::move(decision.pending),
       [reply = call.reply, updates](shell::Result<void> outcome) {
         finish(reply, *updates, std::move(outcome));
       });
}

}  // namespace vorn
