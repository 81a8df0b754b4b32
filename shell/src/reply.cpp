#include <mutex>

#include "shell/command.h"

namespace shell {

struct Reply::State {
  std::mutex mutex;
  Sink sink;
  bool answered = false;

  // The last copy is gone and nobody answered (a task was dropped, or failed before it could
  // reply): the page's call is rejected rather than left waiting for ever.
  ~State() {
    if (!answered && sink)
      sink(false, json_text(Json(kDroppedCallText)));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

namespace {
// Takes the sink out under the lock so only the first answer reaches the page.
Reply::Sink take_sink(std::mutex& mutex, Reply::Sink& sink, bool& answered) {
  std::lock_guard lock(mutex);
  if (answered)
    return {};
  answered = true;
  return std::move(sink);
}
}  // namespace

void Reply::resolve(const Json& value) const {
  if (!state_)
    return;
  if (auto sink = take_sink(state_->mutex, state_->sink, state_->answered))
    sink(true, json_text(value));
}

void Reply::resolve_json(std::string json_text) const {
  if (!state_)
    return;
  if (auto sink = take_sink(state_->mutex, state_->sink, state_->answered))
    sink(true, std::move(json_text));
}

void Reply::reject(std::string_view message) const {
  if (!state_)
    return;
  if (auto sink = take_sink(state_->mutex, state_->sink, state_->answered))
    sink(false, json_text(Json(std::string(message))));
}

bool Reply::answered() const {
  if (!state_)
    return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace shell
