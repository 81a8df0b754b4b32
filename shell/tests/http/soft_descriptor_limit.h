// What the client's tests use to run short of descriptors, or to have a known number of them.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace shell::http::testing {

// Sets the process's soft limit on open descriptors while it lives (within the hard limit).
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// The lowest descriptor number not in use: with the soft limit there, no new descriptor can be
// made.
inline rlim_t lowest_free_descriptor() {
  const int free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(free);
  return static_cast<rlim_t>(free);
}

}  // namespace shell::http::testing
