// Keeps C++ exceptions from unwinding through GLib's C frames: every C callback of the backend
// runs its body through `guarded`, which logs what escaped and carries on.
#pragma once

#include <glib.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace shell::gtk {

template <class Body>
auto guarded(const char* where, Body&& body) noexcept -> decltype(body()) {
  using Value = decltype(body());
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    g_critical("%s: %s", where, error.what());
  } catch (...) {
    g_critical("%s: an unknown exception", where);
  }
  if constexpr (!std::is_void_v<Value>)
    return Value{};
}

}  // namespace shell::gtk
