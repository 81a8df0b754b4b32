#include "shell/runtime.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace shell {

bool run_guarded(const char* where, const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s failed: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed: an unknown exception\n", where);
  }
  return false;
}

// A pool that grows whenever no idle worker can take a task at once, so a task never queues
// behind tasks that are blocked. Workers stay for reuse until the pool is destroyed.
struct Runtime::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  bool stopping = false;
  std::vector<std::thread> workers;

  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
    if (queue.size() > idle) {
      workers.emplace_back([this] { work(); });
      return;
    }
    // Woken under the lock: a worker already awake could otherwise take the task, run it, and
    // let its caller destroy the pool before this call gets to the condition variable.
    wake.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (queue.empty())
        return;  // stopping
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_guarded("a runtime task", task);
      task = nullptr;  // what the task holds (a reply channel) goes before the next wait
      lock.lock();
    }
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (auto& worker : workers)
      worker.join();
  }
};

Runtime::Runtime() : tasks_(std::make_unique<Pool>()), blocking_(std::make_unique<Pool>()) {}
Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
  tasks_->submit(std::move(task));
}
void Runtime::spawn_blocking(std::function<void()> task) {
  blocking_->submit(std::move(task));
}

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (started_)
      (void)join_thread(*this);
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

StackThread::~StackThread() {
  if (started_)
    (void)join_thread(*this);
}

namespace {
void* thread_entry(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  run_guarded("a thread", *body);
  return nullptr;
}
}  // namespace

Result<StackThread> start_thread(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int err = pthread_attr_init(&attributes); err != 0)
    return fail(std::strerror(err));
  int err = pthread_attr_setstacksize(&attributes, stack_bytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t handle{};
  if (err == 0)
    err = pthread_create(&handle, &attributes, thread_entry, owned.get());
  pthread_attr_destroy(&attributes);
  if (err != 0)
    return fail(std::strerror(err));
  owned.release();  // the new thread owns the body now
  StackThread thread;
  thread.handle_ = handle;
  thread.started_ = true;
  return thread;
}

Result<void> join_thread(StackThread& thread) {
  if (!thread.started_)
    return fail("thread is not joinable");
  thread.started_ = false;
  if (int err = pthread_join(static_cast<pthread_t>(thread.handle_), nullptr); err != 0) {
    return fail(std::string("failed to join thread: ") + std::strerror(err));
  }
  return {};
}

}  // namespace shell
