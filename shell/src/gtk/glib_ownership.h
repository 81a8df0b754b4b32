// Owners for everything the GTK backend gets from GLib and the libraries on top of it, so that a
// reference or an allocation is dropped exactly once, whichever way a scope is left. There is one
// way for each kind of thing:
//
// - `GRef<T>`: one reference to a reference-counted object (any GObject, and the counted boxed
//   types listed in `RefTraits` below);
// - `GUnique<T>`: sole ownership of a value that is freed once (text, an error, a string vector),
//   with its free function from the one table of `FreeTraits` below;
// - `GWeak<T>`: a weak reference to a GObject, for what must be let go when it goes;
// - `GErrorOut`: the place a call writes its `GError**` into, freed with the holder.
//
// A type that is missing from a table does not compile: add its row here, never a deleter of its
// own at the call site.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

// The rows for the libraries above GLib are there wherever the library is on the include path
// (the credential-store test builds the store without GTK).
#if __has_include(<gtk/gtk.h>)
#include <gtk/gtk.h>
#define SHELL_OWNERSHIP_HAS_GTK 1
#endif
#if __has_include(<webkit/webkit.h>)
#include <webkit/webkit.h>
#define SHELL_OWNERSHIP_HAS_WEBKIT 1
#endif
#if __has_include(<libsecret/secret.h>)
#include <libsecret/secret.h>
#define SHELL_OWNERSHIP_HAS_SECRET 1
#endif

namespace shell::gtk {

// ---- reference-counted types ---------------------------------------------------------------

// How a reference of T is taken and dropped: `ref` adds one to an owned value, `ref_sink` takes
// the first owned reference of a value that may still be floating, `unref` drops one. Every
// GObject (WebKit's, GTK's and GIO's objects included) takes the first row; each counted boxed
// type has a row of its own.
template <class T>
struct RefTraits {
  static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
  static T* ref_sink(T* object) { return static_cast<T*>(g_object_ref_sink(object)); }
  static void unref(T* object) { g_object_unref(object); }
};

#define SHELL_GLIB_REF_ROW(Type, ref_function, ref_sink_function, unref_function) \
  template <>                                                                     \
  struct RefTraits<Type> {                                                        \
    static Type* ref(Type* value) { return ref_function(value); }                 \
    static Type* ref_sink(Type* value) { return ref_sink_function(value); }       \
    static void unref(Type* value) { unref_function(value); }                     \
  }

SHELL_GLIB_REF_ROW(GBytes, g_bytes_ref, g_bytes_ref, g_bytes_unref);
SHELL_GLIB_REF_ROW(GVariant, g_variant_ref, g_variant_ref_sink, g_variant_unref);
SHELL_GLIB_REF_ROW(GHashTable, g_hash_table_ref, g_hash_table_ref, g_hash_table_unref);
SHELL_GLIB_REF_ROW(GUri, g_uri_ref, g_uri_ref, g_uri_unref);
SHELL_GLIB_REF_ROW(GSource, g_source_ref, g_source_ref, g_source_unref);
#ifdef SHELL_OWNERSHIP_HAS_GTK
SHELL_GLIB_REF_ROW(PangoAttrList, pango_attr_list_ref, pango_attr_list_ref, pango_attr_list_unref);
#endif
#ifdef SHELL_OWNERSHIP_HAS_WEBKIT
SHELL_GLIB_REF_ROW(WebKitSecurityOrigin, webkit_security_origin_ref, webkit_security_origin_ref,
                   webkit_security_origin_unref);
SHELL_GLIB_REF_ROW(WebKitUserScript, webkit_user_script_ref, webkit_user_script_ref,
                   webkit_user_script_unref);
#endif
#ifdef SHELL_OWNERSHIP_HAS_SECRET
SHELL_GLIB_REF_ROW(SecretValue, secret_value_ref, secret_value_ref, secret_value_unref);
#endif

#undef SHELL_GLIB_REF_ROW

// One strong reference to T.
template <class T>
class GRef {
 public:
  GRef() = default;
  ~GRef() { reset(); }

  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a new reference of its own (a "transfer none" value the holder must keep), sinking a
  // floating one.
  static GRef retain(T* object) { return adopt(object ? RefTraits<T>::ref_sink(object) : nullptr); }

  GRef(const GRef& other) : object_(other.object_ ? RefTraits<T>::ref(other.object_) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, who must drop it.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr))
      RefTraits<T>::unref(object);
  }

 private:
  T* object_ = nullptr;
};

// A weak reference to a GObject: it does not keep the object alive, and gives an empty `GRef`
// once the object is finalized.
template <class T>
class GWeak {
 public:
  GWeak() { g_weak_ref_init(&ref_, nullptr); }
  ~GWeak() { g_weak_ref_clear(&ref_); }
  GWeak(const GWeak&) = delete;
  GWeak& operator=(const GWeak&) = delete;

  void set(T* object) { g_weak_ref_set(&ref_, object); }
  GRef<T> get() const { return GRef<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  mutable GWeakRef ref_;
};

// A destroy notification (for signal data or callback data) that drops the reference a `GRef`
// released into it.
template <class T>
void drop_released_ref(gpointer data) {
  GRef<T>::adopt(static_cast<T*>(data));
}
template <class T>
void drop_released_ref_closure(gpointer data, GClosure*) {
  drop_released_ref<T>(data);
}

// ---- values freed once ---------------------------------------------------------------------

// The one table of free functions: how each type that is owned, never counted, goes away.
template <class T>
struct FreeTraits;

#define SHELL_GLIB_FREE_ROW(Type, free_function)            \
  template <>                                               \
  struct FreeTraits<Type> {                                 \
    static void free(Type* value) { free_function(value); } \
  }

SHELL_GLIB_FREE_ROW(gchar, g_free);
SHELL_GLIB_FREE_ROW(gchar*, g_strfreev);  // a NULL-terminated string vector
SHELL_GLIB_FREE_ROW(GError, g_error_free);

#undef SHELL_GLIB_FREE_ROW

template <class T>
struct FreeWithTraits {
  void operator()(T* value) const { FreeTraits<T>::free(value); }
};

template <class T>
using GUnique = std::unique_ptr<T, FreeWithTraits<T>>;

// A list whose every element holds one reference to a GObject (what searches and enumerations
// answer), freed with its elements' references.
struct FreeObjectList {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectList = std::unique_ptr<GList, FreeObjectList>;

// ---- GError out-parameters -----------------------------------------------------------------

// Where one call reports its failure: pass `out()` as the call's `GError**`. The error, if the
// call set one, is freed with the holder.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { reset(); }

  // Frees an error an earlier call left, so the holder can serve the next call.
  GError** out() {
    reset();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  // The library's own text, for diagnostics. Some calls fail without setting an error (a failed
  // precondition returns at once), so there may be none.
  std::string message(const char* otherwise = "no reason given") const {
    return error_ != nullptr ? std::string(error_->message) : std::string(otherwise);
  }
  void reset() {
    if (GError* error = std::exchange(error_, nullptr))
      g_error_free(error);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace shell::gtk
