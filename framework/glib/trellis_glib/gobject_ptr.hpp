// Owning holders for GObject references and GLib allocations, for every
// part of the framework that calls GLib (the GTK backend, the updater).
// Each GObject use says whether it takes over a reference (adopt) or adds
// one (retain).
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

#include "trellis/result.hpp"

namespace trellis {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a new (or floating, which is sunk) reference.
  static GObjectPtr adopt(T* p) {
    GObjectPtr r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static GObjectPtr retain(T* p) {
    GObjectPtr r;
    r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
    return r;
  }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A weak reference to an object that others own: the object while it
// lives, null from the moment its last reference starts to go. get() lends
// the object without a reference of its own, for use on the thread that
// the owners use.
template <class T>
class GObjectWeakPtr {
 public:
  explicit GObjectWeakPtr(T* p = nullptr) { g_weak_ref_init(&ref_, p); }
  GObjectWeakPtr(const GObjectWeakPtr&) = delete;
  GObjectWeakPtr& operator=(const GObjectWeakPtr&) = delete;
  ~GObjectWeakPtr() { g_weak_ref_clear(&ref_); }
  void reset(T* p) { g_weak_ref_set(&ref_, p); }
  T* get() const {
    auto* p = static_cast<T*>(g_weak_ref_get(&ref_));
    if (p) g_object_unref(p);  // its owners keep it
    return p;
  }
  explicit operator bool() const { return get() != nullptr; }

 private:
  mutable GWeakRef ref_;
};

// The sole owner of a GLib value that `release` lets go of: a GUri, a
// GVariant, a main context, a variant iterator, ...
template <class T, void (*release)(T*)>
struct GlibRelease {
  void operator()(T* p) const {
    if (p) release(p);
  }
};
template <class T, void (*release)(T*)>
using GlibPtr = std::unique_ptr<T, GlibRelease<T, release>>;

// A g_free'd string.
class GString_ {
 public:
  explicit GString_(char* s) : s_(s) {}
  GString_(const GString_&) = delete;
  GString_& operator=(const GString_&) = delete;
  ~GString_() { g_free(s_); }
  const char* get() const { return s_; }

 private:
  char* s_;
};

// A GError filled by a call; converts to our Error in one place.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  Error to_error(const std::string& context = {}) const {
    std::string msg = e_ ? e_->message : "unknown error";
    return Error{context.empty() ? msg : context + ": " + msg};
  }

 private:
  GError* e_ = nullptr;
};

}  // namespace trellis
