// A value behind a mutex that remembers a holder that left by an exception.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace shell {

// Once a holder of the lock has left its critical section because an exception was passing
// through, the value may be half-written: the lock is marked poisoned, and the mark is never
// cleared. Every later `lock()` then reports the poison instead of handing out the value.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_)
        owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          // Counted after the mutex is held: a holder that starts during unwinding is only
          // blamed for exceptions that start after it.
          exceptions_on_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value, locked until the returned lock goes; nothing when the lock is poisoned (it has
  // been released again by then).
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_)
      return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written and read only with mutex_ held
  T value_{};
};

}  // namespace shell
