#pragma once

// Owning pointers for GLib's reference-counted and allocated values.

#include <glib-object.h>

#include <memory>

namespace korvane::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object) g_object_unref(object);
    }
};

// Holds one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (for objects owned elsewhere, such as a widget in
// its window).
template <typename T>
GObjectPtr<T> ref_object(T* object)
{
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace korvane::platform::gtk
