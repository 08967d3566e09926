// Atom and property calls: interning and naming atoms, and reading, changing and deleting
// window properties.

#include <algorithm>

#include "kernel/kmemory/kmemory.h"
#include "util/log.h"
#include "x11/x11callsupport.h"
#include "x11/x11calls.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 PROP_MODE_REPLACE = 0;
// The largest property a client may store: what one request can carry with big requests
// (4 Mi words).
constexpr U64 LARGEST_PROPERTY = 16ull << 20;

// Only whether the atom exists matters here; the name that getAtom fills in is dropped.
bool knownAtom(XServer* server, U32 atom) {
    BString name;
    return server->getAtom(atom, name);
}

}  // namespace

void x11_InternAtoms(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    U32 names = x11Arg(cpu, 2);
    U32 count = x11Arg(cpu, 3);
    bool onlyIfExists = x11Arg(cpu, 4) != 0;
    U32 atoms = x11Arg(cpu, 5);
    for (U32 i = 0; i < count; i++) {
        // names and atoms are parallel arrays of 32-bit words: entry i of the first points to a
        // string whose atom goes to entry i of the second.
        BString name = memory->readString(memory->readd(names + 4 * i));
        memory->writed(atoms + 4 * i, server->internAtom(name, onlyIfExists));
    }
    x11Result(cpu, X_Success);
}

void x11_GetAtomNames(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    U32 atoms = x11Arg(cpu, 2);
    U32 count = x11Arg(cpu, 3);
    U32 names = x11Arg(cpu, 4);
    for (U32 i = 0; i < count; i++) {
        BString name;
        // An unknown atom gets a null entry and the loop goes on, so one bad atom does not cost
        // the guest the other names.
        U32 text = server->getAtom(memory->readd(atoms + 4 * i), name)
                       ? x11Process(cpu)->createString(cpu->thread, name)
                       : 0;
        memory->writed(names + 4 * i, text);
    }
    x11Result(cpu, X_Success);
}

void x11_GetAtomName(CPU* cpu) {
    BString name;
    bool known = x11Server()->getAtom(x11Arg(cpu, 2), name);
    x11Result(cpu, known ? x11Process(cpu)->createString(cpu->thread, name) : 0);
}

void x11_GetWindowProperty(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    U32 actualTypeReturn = x11Arg(cpu, 8);
    U32 actualFormatReturn = x11Arg(cpu, 9);
    U32 nitemsReturn = x11Arg(cpu, 10);
    U32 bytesAfterReturn = x11Arg(cpu, 11);
    U32 propReturn = x11Arg(cpu, 12);
    // Cleared before the first check, so every early return leaves defined outputs. All five
    // addresses are written without a null test and have to be valid.
    for (U32 output : {actualTypeReturn, actualFormatReturn, nitemsReturn, bytesAfterReturn, propReturn}) {
        memory->writed(output, 0);
    }
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    U32 atom = x11Arg(cpu, 3);
    U32 requestedType = x11Arg(cpu, 7);
    // A requested type of 0 accepts any type, so only a nonzero one has to be a known atom.
    if (!knownAtom(server, atom) || (requestedType && !knownAtom(server, requestedType))) {
        x11Result(cpu, X_BadAtom);
        return;
    }
    // A property that is not set is no error: the guest gets success with type, format and counts
    // still 0. The offset check below can replace this result.
    x11Result(cpu, X_Success);
    std::shared_ptr<const XProperty> property = window->getProperty(atom);
    if (!property) {
        return;
    }
    U64 length = property->length();
    // The offset counts 4-byte units whatever the property's format. It is widened first, as
    // 0x40000000 times 4 would be 0 in 32 bits and pass the check. An offset equal to the length
    // is allowed and reads nothing.
    U64 offset = 4 * static_cast<U64>(x11Arg(cpu, 4));
    if (offset > length) {
        x11Result(cpu, X_BadValue);
        return;
    }
    memory->writed(actualTypeReturn, property->type);
    memory->writed(actualFormatReturn, property->format);
    // For a 10-byte property, offset 1 and length 1 give min(6, 4) = 4 bytes, with 2 left after
    // them. The block has one byte more, for the closing NUL.
    U64 n = std::min(length - offset, 4 * static_cast<U64>(x11Arg(cpu, 5)));
    U32 block = x11Process(cpu)->alloc(cpu->thread, static_cast<U32>(n + 1));
    memory->writed(propReturn, block);
    if (n == 0 || !block) {
        // A read of no bytes still reports what is left: clients size a property this way.
        memory->writed(bytesAfterReturn, static_cast<U32>(length - offset));
        return;
    }
    memory->memcpy(block, property->data.data() + offset, static_cast<U32>(n));
    memory->writeb(block + static_cast<U32>(n), 0);
    // On a type mismatch the guest learns the real type, format and full length, while the item
    // count stays 0 and the property is not deleted.
    if (requestedType && requestedType != property->type) {
        memory->writed(bytesAfterReturn, static_cast<U32>(length));
        return;
    }
    U32 bytesAfter = static_cast<U32>(length - offset - n);
    // Turns bytes into items: 8 bytes at format 32 are 2 items. Format 0 would divide by zero, so
    // it counts as none.
    memory->writed(nitemsReturn, property->format ? static_cast<U32>(n * 8 / property->format) : 0);
    memory->writed(bytesAfterReturn, bytesAfter);
    // Only a read that took the value to its end deletes it: a partial read loses nothing.
    if (x11Arg(cpu, 6) && bytesAfter == 0) {
        window->deleteProperty(atom);
    }
}

void x11_ChangeProperty(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    U32 atom = x11Arg(cpu, 3);
    U32 type = x11Arg(cpu, 4);
    // Unlike in a read, the type may not be 0 unless the server knows such an atom.
    if (!knownAtom(server, atom) || !knownAtom(server, type)) {
        x11Result(cpu, X_BadAtom);
        return;
    }
    x11Result(cpu, X_Success);
    U32 mode = x11Arg(cpu, 6);
    if (mode != PROP_MODE_REPLACE) {
        kpanic_fmt("x11_ChangeProperty mode=%d", mode);
    }
    U32 format = x11Arg(cpu, 5);
    // The guest counts items, the server stores bytes: 5 items at format 16 are 10 bytes. The
    // product is taken in 64 bits, and the limit below makes the later cast to 32 bits lossless.
    U64 length = static_cast<U64>(x11Arg(cpu, 8)) * format / 8;
    if (length > LARGEST_PROPERTY) {
        x11Result(cpu, X_BadAlloc);
        return;
    }
    window->setProperty(atom, type, format, static_cast<U32>(length), x11Arg(cpu, 7));
}

void x11_DeleteProperty(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> window = x11WindowOr(cpu, 2, X_BadWindow);
    if (!window) {
        return;
    }
    U32 atom = x11Arg(cpu, 3);
    if (!knownAtom(server, atom)) {
        x11Result(cpu, X_BadAtom);
        return;
    }
    window->deleteProperty(atom);
    x11Result(cpu, X_Success);
}
