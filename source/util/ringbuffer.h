#ifndef ZEMBREL_UTIL_RINGBUFFER_H
#define ZEMBREL_UTIL_RINGBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "util/check.h"
#include "util/types.h"

template <typename Mutex> class Soft_Ring_Buffer_Ex;

// Fixed-capacity byte ring with all-or-nothing transfers. One byte of the array always stays
// free so that equal indices mean empty. No lock: used inside a soft ring or under its user's
// lock. Only the form with Variant false exists.
template <bool Variant = false> class Ring_Buffer_Ex {
    static_assert(!Variant, "only the plain ring exists");

public:
    explicit Ring_Buffer_Ex(size_t capacity)
        : bufferSize(capacity + 1), readIndex(0), writeIndex(0), buffer(new U8[capacity + 1]) {}
    Ring_Buffer_Ex(const Ring_Buffer_Ex&) = delete;
    Ring_Buffer_Ex& operator=(const Ring_Buffer_Ex&) = delete;

    size_t capacity() const { return bufferSize - 1; }
    size_t used() const {
        return writeIndex >= readIndex ? writeIndex - readIndex : writeIndex + bufferSize - readIndex;
    }
    size_t free() const { return bufferSize - 1 - used(); }

    // Copies the length oldest bytes to destination (unless null) and, with consume, removes
    // them. Fewer than length stored: false and nothing moves.
    bool getbytes_ex_(U8* destination, size_t length, bool consume) {
        if (length == 0) {
            return true;
        }
        if (used() < length) {
            return false;
        }
        if (destination) {
            size_t first = bufferSize - readIndex;
            if (first > length) {
                first = length;
            }
            memcpy(destination, buffer.get() + readIndex, first);
            memcpy(destination + first, buffer.get(), length - first);
        }
        if (consume) {
            readIndex = (readIndex + length) % bufferSize;
        }
        return true;
    }

    // Stores all length bytes, or none (false) when they do not fit.
    bool putbytes_(const U8* source, size_t length) {
        if (length == 0) {
            return true;
        }
        if (free() < length) {
            return false;
        }
        size_t first = bufferSize - writeIndex;
        if (first > length) {
            first = length;
        }
        memcpy(buffer.get() + writeIndex, source, first);
        memcpy(buffer.get(), source + first, length - first);
        writeIndex = (writeIndex + length) % bufferSize;
        return true;
    }

private:
    template <typename Mutex> friend class Soft_Ring_Buffer_Ex;

    size_t bufferSize;
    size_t readIndex;
    size_t writeIndex;
    std::unique_ptr<U8[]> buffer;
};

// Thread-safe byte ring that grows (by half, from at least 16) when a write does not fit, so
// writers never block or fail; readers take exactly what they ask for or nothing.
template <typename Mutex = std::shared_mutex> class Soft_Ring_Buffer_Ex {
public:
    explicit Soft_Ring_Buffer_Ex(size_t capacity) : ring(capacity) {}

    size_t size_used() {
        std::shared_lock guard(lock);
        return ring.used();
    }

    bool getbytes_(U8* destination, size_t length) {
        std::unique_lock guard(lock);
        return ring.getbytes_ex_(destination, length, true);
    }

    bool peekbytes_(U8* destination, size_t length) {
        std::shared_lock guard(lock);
        return ring.getbytes_ex_(destination, length, false);
    }

    bool putbytes_(const U8* source, size_t length) {
        std::unique_lock guard(lock);
        size_t needed = ring.used() + length;
        if (needed > ring.capacity()) {
            grow_(needed);
        }
        bool good = ring.putbytes_(source, length);
        if (!good) {
            checkFailed("good", "ring_buffer", 199);
        }
        return true;
    }

    // For tests and diagnostics.
    size_t capacity() {
        std::shared_lock guard(lock);
        return ring.capacity();
    }

private:
    // Called with lock held exclusively.
    void grow_(size_t needed) {
        size_t capacity = ring.capacity() <= 16 ? 16 : ring.capacity();
        while (capacity < needed) {
            if (capacity > SIZE_MAX / 3) {
                throw std::bad_alloc();
            }
            capacity += capacity / 2;
        }
        size_t stored = ring.used();
        std::unique_ptr<U8[]> bytes(new U8[capacity + 1]);
        ring.getbytes_ex_(bytes.get(), stored, false);
        ring.buffer = std::move(bytes);
        ring.bufferSize = capacity + 1;
        ring.readIndex = 0;
        ring.writeIndex = stored;
    }

    Ring_Buffer_Ex<false> ring;
    Mutex lock;
};

#endif
