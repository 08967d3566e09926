#ifndef ZEMBREL_X11_XPROPERTIES_H
#define ZEMBREL_X11_XPROPERTIES_H

#include <memory>
#include <mutex>
#include <vector>

#include "util/bhashtable.h"
#include "util/types.h"

// One window property. Never changed in place: setting a property stores a new record, so a
// reference handed out earlier keeps the value it had.
struct XProperty {
    U32 atom = 0;
    U32 type = 0;
    U32 format = 0;  // 8, 16 or 32
    std::vector<U8> data;

    U32 length() const { return static_cast<U32>(data.size()); }
};

// A window's property table. Every operation runs under its lock.
class XProperties {
public:
    std::shared_ptr<const XProperty> getProperty(U32 atom);
    // Replaces the property with a copy of length host bytes.
    void setProperty(U32 atom, U32 type, U32 format, U32 length, const U8* bytes);
    // The same with length bytes read from guest memory at address through the memory of the
    // calling guest thread.
    void setProperty(U32 atom, U32 type, U32 format, U32 length, U32 address);
    // Removes the property; true when it existed.
    bool deleteProperty(U32 atom);

private:
    void store(std::shared_ptr<const XProperty> property);

    BHashTable<U32, std::shared_ptr<const XProperty>> properties;  // guarded by mutex
    std::recursive_mutex mutex;
};

#endif
