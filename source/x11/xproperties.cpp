// Window property tables.

#include "x11/xproperties.h"

#include "kernel/kthread.h"
#include "x11/xrecords.h"

// Keeps a window's properties by atom, each as a shared record that is not changed once stored.
// Both setters build a complete new record and pass it to store, which swaps it in under the
// mutex; getProperty copies the shared pointer out under the same mutex.
std::shared_ptr<const XProperty> XProperties::getProperty(U32 atom) {
    std::scoped_lock lock(mutex);
    auto* slot = properties.get_slot(atom);
    return slot ? slot->value : nullptr;
}

void XProperties::store(std::shared_ptr<const XProperty> property) {
    std::scoped_lock lock(mutex);
    // Taken first, because the move below leaves property null.
    U32 atom = property->atom;
    properties.set(atom, std::move(property));
}

void XProperties::setProperty(U32 atom, U32 type, U32 format, U32 length, const U8* bytes) {
    auto property = std::make_shared<XProperty>();
    property->atom = atom;
    property->type = type;
    property->format = format;
    property->data.assign(bytes, bytes + length);
    store(std::move(property));
}

// Only store takes the lock, so a faulting guest read happens with the mutex free.
void XProperties::setProperty(U32 atom, U32 type, U32 format, U32 length, U32 address) {
    auto property = std::make_shared<XProperty>();
    property->atom = atom;
    property->type = type;
    property->format = format;
    property->data.resize(length);
    // Read before the table is touched: a fault leaves the old value in place.
    readGuestBytes(KThread::runningThread->memory, address, property->data.data(), length);
    store(std::move(property));
}

bool XProperties::deleteProperty(U32 atom) {
    std::scoped_lock lock(mutex);
    if (!properties.get_slot(atom)) {
        return false;
    }
    properties.remove(atom);
    return true;
}
