#include "exchange_room.h"

#include <sys/resource.h>

namespace shell::http {

std::size_t exchanges_at_once(std::size_t descriptor_limit) {
  if (descriptor_limit < kReservedDescriptors + kDescriptorsPerExchange)
    return 1;
  return (descriptor_limit - kReservedDescriptors) / kDescriptorsPerExchange;
}

std::size_t exchanges_at_once_now() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);  // cannot fail for this resource
  return exchanges_at_once(limit.rlim_cur);
}

}  // namespace shell::http
