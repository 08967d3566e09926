// Display, server and visual calls: connections, the server grab, the display lock, flushing,
// freeing guest blocks, quarks, extensions, visual lists and pixmap formats.

#include <cstddef>

#include "kernel/kmemory/kmemory.h"
#include "x11/x11callsupport.h"
#include "x11/x11calls.h"

namespace {

constexpr U32 VISUAL_INFO_ENTRY = 4 + XVisualInfo::SIZE;  // a pointer and its record
// In bits; x11_ListPixelFormats reports it for each format.
constexpr U32 SCANLINE_PAD = 32;

}  // namespace

void x11_OpenDisplay(CPU* cpu) {
    x11Result(cpu, x11Server()->openDisplay(cpu->thread));
}

void x11_CloseDisplay(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? x11Server()->closeDisplay(cpu->thread, display) : X_BadGC);
}

void x11_GrabServer(CPU* cpu) {
    XServer* server = x11Server();
    // The flag is raised only once the lock is really held. A thread that is ended while waiting
    // gets no hold and leaves the flag as it is, though the call still answers success.
    if (server->serverGrabLock.lock(cpu->thread)) {
        server->serverGrabbed.store(true);
    }
    x11Result(cpu, X_Success);
}

void x11_UnGrabServer(CPU* cpu) {
    XServer* server = x11Server();
    // Asked before the flag is touched, so that a call from a thread without the grab cannot clear
    // the flag of the real holder.
    if (server->serverGrabLock.isHeldBy(cpu->thread)) {
        // Cleared while the lock is still held: after the unlock, this store could overwrite the
        // true that the next holder has just set.
        server->serverGrabbed.store(false);
        server->serverGrabLock.unlock(cpu->thread);
    }
    x11Result(cpu, X_Success);
}

void x11_LockDisplay(CPU* cpu) {
    // The local shared pointer keeps the display, and with it the lock, alive during the wait,
    // even if another thread closes the display meanwhile.
    if (std::shared_ptr<DisplayData> display = x11Display(cpu, 1)) {
        if (display->displayLock.lock(cpu->thread)) {
            display->locked.store(true);
        }
    }
}

void x11_UnlockDisplay(CPU* cpu) {
    if (std::shared_ptr<DisplayData> display = x11Display(cpu, 1)) {
        // Same order as in x11_UnGrabServer and for the same reason: check the holder, lower the
        // flag, then release.
        if (display->displayLock.isHeldBy(cpu->thread)) {
            display->locked.store(false);
            display->displayLock.unlock(cpu->thread);
        }
    }
}

void x11_Flush(CPU* cpu) {
    x11Server()->draw(true);
    x11Result(cpu, X_Success);
}

void x11_Free(CPU* cpu) {
    // A null address is skipped, so the guest may free a null pointer.
    if (U32 address = x11Arg(cpu, 1)) {
        x11Process(cpu)->free(address);
    }
}

void x11_RmUniqueQuark(CPU* cpu) {
    x11Result(cpu, x11Server()->getNextQuark());
}

void x11_QueryExtension(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    BString name = memory->readString(x11Arg(cpu, 2));
    // Fills the guest's three return values: the major opcode, then the first event and first
    // error, both 0. For a name not known below, they are left untouched.
    auto answer = [&](U32 opcode) {
        memory->writed(x11Arg(cpu, 3), opcode);
        memory->writed(x11Arg(cpu, 4), 0);
        memory->writed(x11Arg(cpu, 5), 0);
    };
    if (name == "XInputExtension") {
        answer(server->xinputOpcode());
        x11Result(cpu, 1);
    } else if (name == "GLX") {
        // There is no GLX service behind the opcode: the extension is reported absent.
        answer(server->glxOpcode());
        x11Result(cpu, 0);
    } else {
        x11Result(cpu, 0);
    }
}

// Walks the visuals twice with the same test: the first pass counts the matches to size the block,
// the second fills it. The block starts with one pointer per match, followed by the records these
// point to, so one free releases everything. With 3 matches the first record lies at block + 12.
void x11_GetVisualInfo(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 displayAddress = x11Arg(cpu, 1);
    U32 mask = x11Arg(cpu, 2);
    U32 templateAddress = x11Arg(cpu, 3);
    XVisualInfo wanted = templateAddress ? XVisualInfo::read(memory, templateAddress) : XVisualInfo{};
    U32 count = 0;
    Display::iterateVisuals(memory, displayAddress, [&](U32 screen, U32, const Depth& depth, const Visual& visual) {
        if (wanted.match(mask, screen, depth, visual)) {
            count++;
        }
        return true;
    });
    // The count is stored before the allocation, so it is written even when nothing matches and
    // the answer is a null list.
    memory->writed(x11Arg(cpu, 4), count);
    U32 block = count ? x11Process(cpu)->alloc(cpu->thread, VISUAL_INFO_ENTRY * count) : 0;
    x11Result(cpu, block);
    if (!block) {
        return;
    }
    U32 pointerAt = block;
    U32 recordAt = block + 4 * count;
    U32 written = 0;
    Display::iterateVisuals(memory, displayAddress,
                            [&](U32 screen, U32 visualAddress, const Depth& depth, const Visual& visual) {
                                // Without this stop, a match more than the first pass counted
                                // would be written past the end of the block.
                                if (written == count) {
                                    return false;  // the guest changed its records meanwhile
                                }
                                if (wanted.match(mask, screen, depth, visual)) {
                                    memory->writed(pointerAt, recordAt);
                                    XVisualInfo::set(screen, visualAddress, depth.depth, visual).write(memory, recordAt);
                                    pointerAt += 4;
                                    recordAt += XVisualInfo::SIZE;
                                    written++;
                                }
                                return true;
                            });
}

void x11_ListPixelFormats(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 displayAddress = x11Arg(cpu, 1);
    U32 countReturn = x11Arg(cpu, 2);
    U32 defaultScreen = memory->readd(displayAddress + offsetof(Display, default_screen));
    U32 screens = memory->readd(displayAddress + offsetof(Display, screens));
    // The screens are an array of records in guest memory, so screen 1 starts Screen::SIZE bytes
    // after screen 0.
    U32 screen = screens + Screen::SIZE * defaultScreen;
    U32 n = memory->readd(screen + offsetof(Screen, ndepths));
    U32 depths = memory->readd(screen + offsetof(Screen, depths));
    // A count no display has gets no list rather than a host walk over it.
    if (n > Display::MOST_VISITED_RECORDS) {
        n = 0;
    }
    // The guest may pass a null pointer when it does not want the count.
    if (countReturn) {
        memory->writed(countReturn, n);
    }
    U32 block = x11Process(cpu)->alloc(cpu->thread, XPixmapFormatValues::SIZE * n);
    x11Result(cpu, block);
    if (!block) {
        return;
    }
    U32 at = block;
    for (U32 i = 0; i < n; i++) {
        Depth depth = Depth::read(memory, depths + Depth::SIZE * i);
        // A depth without visuals reports its own depth as its pixel size.
        U32 bitsPerPixel =
            depth.nvisuals ? memory->readd(depth.visuals + offsetof(Visual, bits_per_rgb)) : depth.depth;
        // The write's return value moves the position on to the next entry.
        at += XPixmapFormatValues::write(memory, at, depth.depth, bitsPerPixel, SCANLINE_PAD);
    }
}
