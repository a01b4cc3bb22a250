#pragma once

// Owners for what GLib, GTK and WebKit hand over with a reference: each is released once, when
// its owner goes, whatever path the code takes.

#include <glib-object.h>

#include <memory>

namespace studvane::framework::gtk {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* held) const {
    if (held != nullptr) Release(held);
  }
};

// A pointer with its own release function, as boxed types and GBytes have.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// A GObject reference.
template <typename T>
using Object = Owned<T, g_object_unref>;

// A text that GLib allocated.
using Text = Owned<char, g_free>;

// Takes a new reference of what the caller holds only for the moment.
template <typename T>
Object<T> add_reference(T* object) {
  return Object<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace studvane::framework::gtk
