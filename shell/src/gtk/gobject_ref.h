// Owning holders for GLib-based objects, so every reference the backend takes is dropped exactly
// once, whichever way a scope is left.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell::gtk {

// One strong reference to a GObject (or a subclass).
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  ~GObjectRef() { reset(); }

  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GObjectRef adopt(T* object) {
    GObjectRef ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a new reference of its own (sinking a floating one).
  static GObjectRef retain(T* object) {
    if (object)
      g_object_ref_sink(object);
    return adopt(object);
  }

  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, who must drop it.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr))
      g_object_unref(object);
  }

 private:
  T* object_ = nullptr;
};

// A deleter that calls a C release function.
template <auto Release>
struct CallRelease {
  template <class T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};

using GCharPtr = std::unique_ptr<gchar, CallRelease<g_free>>;
using GErrorPtr = std::unique_ptr<GError, CallRelease<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, CallRelease<g_bytes_unref>>;
using GUriPtr = std::unique_ptr<GUri, CallRelease<g_uri_unref>>;

}  // namespace shell::gtk
