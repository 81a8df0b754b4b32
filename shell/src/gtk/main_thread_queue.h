// Hands tasks to the GLib main loop of the thread that created the queue: at once when the caller
// is that thread, otherwise in order through the default main context, which it wakes.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace shell::gtk {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // The calling thread becomes the main thread.
  static std::shared_ptr<MainThreadQueue> create();

  struct Key {};  // lets only `create` construct, through make_shared
  explicit MainThreadQueue(Key) : main_thread_(std::this_thread::get_id()) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs the task now on the main thread, or queues it and wakes the loop. False (and the task is
  // dropped) once the queue is closed.
  bool post(std::function<void()> task);

  // Called on the main thread when the loop has ended: drops waiting tasks, refuses later ones.
  void close();

 private:
  void run_waiting_tasks();

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool closed_ = false;
  bool drain_scheduled_ = false;
};

}  // namespace shell::gtk
