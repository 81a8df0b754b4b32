// How many exchanges the client carries at once: as many as the limit on open descriptors in
// force leaves room for, once the rest of the program has its reserve.
//
// GLib, GTK, the session bus, the credential store and the web view's IPC all end the program or
// misbehave when they cannot get a descriptor (a pipe, an eventfd, a socket), so a flood of
// requests must never use up the limit; exchanges beyond the room wait their turn.
#pragma once

#include <cstddef>

namespace shell::http {

// What the rest of the program may need at any moment, far above what it holds at rest (a few
// dozen): windows and dialogs, the session bus, the credential store, the web view's processes,
// a second launch.
inline constexpr std::size_t kReservedDescriptors = 192;

// The most one exchange holds at once. While its host name is looked up: libcurl's wake-up pair
// for the lookup thread and what the lookup itself opens (the hosts file, a socket to a name
// server); once connected, its socket, or two while an IPv6 and an IPv4 attempt race.
inline constexpr std::size_t kDescriptorsPerExchange = 4;

// Under a limit of `descriptor_limit` open descriptors: never fewer than one, so the client
// still works, one exchange at a time, under a limit too small for its reserve.
std::size_t exchanges_at_once(std::size_t descriptor_limit);

// Under the process's soft limit now in force (which another process may change at any time).
std::size_t exchanges_at_once_now();

}  // namespace shell::http
