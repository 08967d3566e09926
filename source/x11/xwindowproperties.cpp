// A window's properties: reading, replacing and deleting them with their PropertyNotify, the
// property listeners, text properties and the _NET_WM_STATE client message.

#include <algorithm>
#include <cstring>

#include "kernel/kthread.h"
#include "x11/xevent.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 ATOM_ATOM = 4;
constexpr U32 PROPERTY_NEW_VALUE = 0;
constexpr U32 PROPERTY_DELETE = 1;
constexpr U32 STATE_REMOVE = 0;
constexpr U32 STATE_ADD = 1;

}  // namespace

// Also called by handleNetWmStatePropertyEvent while it holds the lock, so the mutex must allow
// the same thread to lock it again.
std::shared_ptr<const XProperty> XWindow::getProperty(U32 atom) {
    std::scoped_lock lock(propertiesMutex);
    return properties.getProperty(atom);
}

// The length is in bytes: three 32-bit atoms give 12. The value is stored before the event and the
// listeners, so both find it in place. Listeners run with the lock held and must not add a
// listener, since that could move the vector being walked.
void XWindow::setProperty(U32 atom, U32 type, U32 format, U32 length, const U8* data) {
    std::scoped_lock lock(propertiesMutex);
    properties.setProperty(atom, type, format, length, data);
    propertyNotify(atom, PROPERTY_NEW_VALUE);
    for (const auto& listener : propertyListeners) {
        listener(atom);
    }
}

// Differs from the overload above only in its source: the value is given by address instead of by
// host pointer.
void XWindow::setProperty(U32 atom, U32 type, U32 format, U32 length, U32 address) {
    std::scoped_lock lock(propertiesMutex);
    properties.setProperty(atom, type, format, length, address);
    propertyNotify(atom, PROPERTY_NEW_VALUE);
    for (const auto& listener : propertyListeners) {
        listener(atom);
    }
}

void XWindow::setTextProperty(KThread* thread, const XTextProperty& property, U32 atom) {
    setProperty(atom, property.encoding, property.format, property.byteLen(thread->memory), property.value);
}

// Deleting a property that does not exist sends no event. The property listeners are not called
// for a deletion.
void XWindow::deleteProperty(U32 atom) {
    std::scoped_lock lock(propertiesMutex);
    if (properties.deleteProperty(atom)) {
        propertyNotify(atom, PROPERTY_DELETE);
    }
}

void XWindow::addPropertyListener(std::function<void(U32 atom)> listener) {
    std::scoped_lock lock(propertiesMutex);
    propertyListeners.push_back(std::move(listener));
}

// Merges the atoms of the message into the property or takes them out of it. With 300 and 301
// stored and 301 and 302 requested, add stores 300, 301, 302 and remove stores 300.
U32 XWindow::handleNetWmStatePropertyEvent(const XEvent& event) {
    XClientMessageEvent message;
    std::memcpy(&message, event.bytes, sizeof(message));
    U32 property = message.message_type;
    U32 action = message.data[0];
    // The state atoms in data.l[1] .. data.l[4]; a value below 2 ends the list.
    std::vector<U32> requested;
    // The comparison is signed, so a value with its top bit set counts as negative and ends the
    // list as well.
    for (U32 i = 1; i < 5 && static_cast<S32>(message.data[i]) >= 2; i++) {
        requested.push_back(message.data[i]);
    }
    // Held from the read to the store, so that no other thread can change the property in between
    // and have its change overwritten.
    std::scoped_lock lock(propertiesMutex);
    std::shared_ptr<const XProperty> current = getProperty(property);
    auto store = [&](const std::vector<U32>& atoms) {
        setProperty(property, ATOM_ATOM, 32, static_cast<U32>(4 * atoms.size()),
                    reinterpret_cast<const U8*>(atoms.data()));
    };
    if (!current) {
        if (action == STATE_ADD) {
            store(requested);
        }
        return 0;
    }
    // The stored length is in bytes, four for each atom.
    std::vector<U32> stored(current->length() / 4);
    if (!stored.empty()) {
        std::memcpy(stored.data(), current->data.data(), 4 * stored.size());
    }
    if (action == STATE_ADD) {
        std::vector<U32> atoms = stored;
        for (U32 atom : requested) {
            // Checked against the stored atoms only: an atom named twice is added twice.
            if (std::find(stored.begin(), stored.end(), atom) == stored.end()) {
                atoms.push_back(atom);
            }
        }
        // Atoms are only ever appended here, so an equal size means nothing is new; skipping the
        // store spares clients a PropertyNotify without a change.
        if (atoms.size() != stored.size()) {
            store(atoms);
        }
        return 0;
    }
    if (action == STATE_REMOVE) {
        std::vector<U32> kept;
        for (U32 atom : stored) {
            if (std::find(requested.begin(), requested.end(), atom) == requested.end()) {
                kept.push_back(atom);
            }
        }
        if (kept.size() == stored.size()) {
            return 0;
        }
        // When the last atom goes, the property goes too, and clients see a deletion instead of an
        // empty list.
        if (kept.empty()) {
            deleteProperty(property);
        } else {
            store(kept);
        }
        return 0;
    }
    return 2;
}
