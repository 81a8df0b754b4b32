// The update state shared between the desktop_update command and the update flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/result.h"
#include "shell/updater.h"

namespace vorn {

inline constexpr std::string_view kUpdateStateUnavailable = "Update state unavailable";

// The public part of the state: every reply of desktop_update.
struct UpdateSnapshot {
  std::string phase = "idle";
  std::string current_version = std::string(kAppVersion);
  std::optional<std::string> version;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> message;
};

// The snapshot as compact JSON, its members in the order declared above.
std::string snapshot_json(const UpdateSnapshot& snapshot);

struct UpdatesData {
  UpdateSnapshot snapshot;
  // The update the last check found; a check that finds nothing clears it.
  std::optional<shell::updater::Update> pending_update;
  // The downloaded and verified package, until an install takes it.
  std::optional<shell::updater::Package> verified_package;
  // When the last check started, on the monotonic clock (it stands still while the computer
  // sleeps).
  std::optional<std::chrono::steady_clock::time_point> last_check;
};

// Shared state: the update data behind one lock that remembers a holder that ended abnormally
// (left by an exception while holding it). From then on every lock attempt reports it.
class Updates {
 public:
  // Holds the lock; marks it poisoned when it is released during stack unwinding.
  class Guard {
   public:
    explicit Guard(Updates& owner)
        : owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {
      owner_->mutex_.lock();
    }
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    void release() {
      if (owner_ == nullptr)
        return;
      if (std::uncaught_exceptions() > exceptions_at_entry_)
        owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }
    UpdatesData& operator*() const { return owner_->data_; }
    UpdatesData* operator->() const { return &owner_->data_; }

   private:
    Updates* owner_;
    int exceptions_at_entry_;
  };

  // The outcome of a lock attempt: the held lock, and whether it was poisoned.
  struct LockAttempt {
    Guard guard;
    bool poisoned;
  };

  LockAttempt lock() {
    Guard guard(*this);
    const bool poisoned = poisoned_;
    return {std::move(guard), poisoned};
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  UpdatesData data_;
};

// The held lock, or, when it is poisoned, the released lock and "Update state unavailable".
shell::Result<Updates::Guard> map_update_state_lock_error(Updates::LockAttempt attempt);

}  // namespace vorn
