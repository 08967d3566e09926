#pragma once
// Owners for GLib key files and strings, and the one lock every use of them takes. GLib's
// allocator hands memory between threads behind its own futex locks, which the thread checker
// cannot see; with every key-file use under one lock the hand-over is visible, and the cost is
// nothing next to the file access around it.

#include <glib.h>

#include <memory>
#include <mutex>

namespace voxtane::keyfile {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GBytesPtr = std::unique_ptr<guchar, GFreeDeleter>;

struct StrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;

inline std::mutex& glibMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace voxtane::keyfile
