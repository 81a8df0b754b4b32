#include "gtk/main_thread_queue.h"

#include <glib.h>

#include "gtk/callback_guard.h"
#include "gtk/glib_ownership.h"

namespace shell::gtk {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  return std::make_shared<MainThreadQueue>(Key{});
}

bool MainThreadQueue::post(std::function<void()> task) {
  if (on_main_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return false;
    }
    guarded("a posted task", task);
    return true;
  }
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    waiting_.push_back(std::move(task));
    schedule = !std::exchange(drain_scheduled_, true);
  }
  if (schedule) {
    // The source keeps the queue alive until it has run; one source drains everything queued
    // meanwhile, so tasks run in the order they were posted.
    auto keep_alive = std::make_unique<std::shared_ptr<MainThreadQueue>>(shared_from_this());
    auto source = GRef<GSource>::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->run_waiting_tasks();
          return G_SOURCE_REMOVE;
        },
        keep_alive.release(),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
    g_source_attach(source.get(), g_main_context_default());
  }
  return true;
}

void MainThreadQueue::run_waiting_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || waiting_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    guarded("a posted task", task);
  }
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  // Destroyed outside the lock: a task's captures may post again (and be refused).
}

}  // namespace shell::gtk
