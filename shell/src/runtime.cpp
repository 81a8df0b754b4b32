#include "shell/runtime.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <thread>
#include <utility>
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
// behind tasks that are blocked, and shrinks back to its core when the workers of a burst have
// been idle for the idle time.
//
// Under the mutex, `idle` counts the workers that will look at the queue before they wait again
// or end: those waiting and those woken but not yet back. A submission starts a worker when the
// queue holds more tasks than that, and otherwise wakes one. A worker ends only when it holds the
// mutex, finds the queue empty, and is counted idle no more, all at once: a task submitted before
// that is one it sees, and a task submitted after it does not count on it.
struct Runtime::Pool {
  Pool(const char* name, RuntimeLimits limits) : name(name), limits(limits) {}

  const char* const name;  // of each worker thread, as `top -H` and debuggers show it
  const RuntimeLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  bool stopping = false;
  std::list<std::thread> workers;  // those that have not ended
  // The last worker to end, joined by the next one to end or by the destructor: nothing else
  // holds its thread.
  std::thread ended;

  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
    if (queue.size() > idle) {
      start_worker();
      return;
    }
    // Woken under the lock: a worker already awake could otherwise take the task, run it, and
    // let its caller destroy the pool before this call gets to the condition variable.
    wake.notify_one();
  }

  // Under the lock; the new worker takes it before it looks at its own entry.
  void start_worker() {
    auto self = workers.emplace(workers.end());
    try {
      *self = std::thread([this, self] { work(self); });
    } catch (...) {
      workers.erase(self);
      throw;
    }
  }

  void work(std::list<std::thread>::iterator self) {
    pthread_setname_np(pthread_self(), name);
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wait_for_task(lock);
      --idle;
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        run_guarded("a runtime task", task);
        task = nullptr;  // what the task holds (a reply channel) goes before the next wait
        lock.lock();
        continue;
      }
      if (stopping)
        return;
      if (workers.size() > limits.core_workers) {
        end_worker(self, lock);
        return;
      }
    }
  }

  // Returns when there is a task or the pool stops, or, for a worker beyond the core, after the
  // idle time.
  void wait_for_task(std::unique_lock<std::mutex>& lock) {
    auto ready = [this] { return stopping || !queue.empty(); };
    if (workers.size() > limits.core_workers)
      wake.wait_for(lock, limits.idle_time, ready);
    else
      wake.wait(lock, ready);
  }

  // Leaves the pool: its thread goes where the next one to end, or the destructor, joins it. The
  // worker touches nothing of the pool once the lock is released.
  void end_worker(std::list<std::thread>::iterator self, std::unique_lock<std::mutex>& lock) {
    std::thread earlier = std::exchange(ended, std::move(*self));
    workers.erase(self);
    lock.unlock();
    if (earlier.joinable())
      earlier.join();
  }

  ~Pool() {
    std::unique_lock lock(mutex);
    stopping = true;
    wake.notify_all();
    // Workers drain the queue first; a task may still submit another, whose worker joins the list.
    while (!workers.empty() || ended.joinable()) {
      std::vector<std::thread> joining;
      for (auto& worker : workers)
        joining.push_back(std::move(worker));
      workers.clear();
      joining.push_back(std::move(ended));
      lock.unlock();
      for (auto& thread : joining) {
        if (thread.joinable())
          thread.join();
      }
      lock.lock();
    }
  }
};

Runtime::Runtime(RuntimeLimits limits)
    : tasks_(std::make_unique<Pool>(kTaskThreadName, limits)),
      blocking_(std::make_unique<Pool>(kBlockingThreadName, limits)) {}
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
