// The asynchronous runtime: detached tasks on worker threads, a blocking pool, one-shot
// channels, and threads with a chosen stack size.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/result.h"

namespace shell {

// Runs the body and keeps any exception it throws from ending the process: what escaped is
// logged, with `where`, and false is returned. Every thread the shell starts runs its work
// through this, so a failed task ends that task only; its reply channel, dropped with it, then
// rejects the page's call.
bool run_guarded(const char* where, const std::function<void()>& body) noexcept;

// How many workers a pool keeps and for how long. A pool starts with none and grows as tasks come;
// after a burst, the workers beyond the core end once they have had nothing to do for the idle
// time. Page commands seldom overlap by more than a couple, so two warm workers serve them
// without a thread start; starting another costs far less than a command's round trip, so a
// burst's extra workers need not stay.
struct RuntimeLimits {
  std::size_t core_workers = 2;
  std::chrono::milliseconds idle_time{5000};
};

// Runs each task on a thread of its own pool: an idle worker takes it, or a new worker starts, so a
// quick task never waits behind tasks that wait on the network or on the user. Workers beyond the
// core end when idle (see RuntimeLimits). The destructor waits for running tasks and for the tasks
// still queued.
class Runtime {
 public:
  // The names of the workers' threads (at most 15 bytes, the system's limit).
  static constexpr const char* kTaskThreadName = "shell-tasks";
  static constexpr const char* kBlockingThreadName = "shell-blocking";

  Runtime() : Runtime(RuntimeLimits{}) {}
  // Each of the two pools keeps to the limits.
  explicit Runtime(RuntimeLimits limits);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A detached task.
  void spawn(std::function<void()> task);
  // A task that does file work or waits on the user; runs on the blocking pool.
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pool;
  std::unique_ptr<Pool> tasks_;
  std::unique_ptr<Pool> blocking_;
};

// A channel that carries at most one value. The receiver learns when the sender was dropped
// without sending.
template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) = default;
    Sender& operator=(Sender&&) = default;
    ~Sender() { close(); }
    void send(T value) {
      if (!state_)
        return;
      {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        state_->closed = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }

   private:
    void close() {
      if (!state_)
        return;
      {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Waits for the value; nothing when the sender was dropped without one.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->closed; });
      return std::move(state_->value);
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

// A joinable thread started with a chosen stack size.
class StackThread {
 public:
  StackThread() = default;
  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;
  ~StackThread();  // joins if still joinable

  bool joinable() const { return started_; }

 private:
  friend Result<StackThread> start_thread(std::size_t stack_bytes, std::function<void()> body);
  friend Result<void> join_thread(StackThread& thread);
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Starts the body on a new thread with the stack size; the error holds the system's message.
Result<StackThread> start_thread(std::size_t stack_bytes, std::function<void()> body);
Result<void> join_thread(StackThread& thread);

}  // namespace shell
