// Keyboard, pointer and focus calls: keyboard queries answered from the keyboard tables, and the
// grab, warp, query and focus calls through the server's pointer and focus state.

#include <algorithm>
#include <map>
#include <mutex>

#include "kernel/kmemory/kmemory.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativeinput.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/x11callsupport.h"
#include "x11/xkeyboard.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 STATE_SHIFT = 0x1;
constexpr U32 STATE_MOD2 = 0x10;
// Column of a keycode's keysyms that is tried first while Mod2 is set. It has to stay below
// KEYSYMS_PER_KEYCODE, or x11_GetKeyboardMapping would not show the guest this column.
constexpr U32 NUMLOCK_INDEX = 5;
constexpr U32 KEYSYMS_PER_KEYCODE = 6;
constexpr U32 GRAB_NOT_VIEWABLE = 3;
constexpr U32 GRAB_MODE_SYNC = 0;
constexpr U32 POINTER_ROOT = 1;
constexpr U32 LARGEST_KEYCODE = 255;
// translate writes at most this much text.
constexpr U32 TEXT_ROOM = 16;

// The guest strings of keysym names, one per keysym and process, kept while the process lives:
// the guest may hold on to them. Keyed by process id; a process's entries go when it ends.
std::mutex keysymNamesMutex;
// The inner map leads from keysym to the guest address of its name. Such an address means
// something only inside the process it was made for, hence the outer key.
std::map<U32, std::map<U32, U32>> keysymNames;  // guarded by keysymNamesMutex

}  // namespace

// Has to run when a process ends: a later process with the same id would otherwise be handed
// addresses from the old one's memory. Only the table entries go; the guest strings are not freed
// here.
void forgetKeysymNamesOf(U32 pid) {
    std::scoped_lock lock(keysymNamesMutex);
    keysymNames.erase(pid);
}

void x11_LookupString(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    XKeyEvent event = XKeyEvent::read(memory, x11Arg(cpu, 1));
    U32 buffer = x11Arg(cpu, 2);
    U32 room = x11Arg(cpu, 3);
    U32 keysymReturn = x11Arg(cpu, 4);
    if (x11Arg(cpu, 5)) {
        kpanic("x11_LookupString status_in_out was not null");
    }
    U32 keysym = 0;
    // The Mod2 column goes first and an empty entry falls back to the plain or shifted one. With
    // state 0x11 column 5 is tried, then column 1; with state 0x10, column 5, then 0.
    if (event.state & STATE_MOD2) {
        keysym = XKeyboard::keycodeToKeysym(event.keycode, NUMLOCK_INDEX);
    }
    if (!keysym) {
        // STATE_SHIFT is bit 0, so the masked state is itself the column: 0 unshifted, 1 shifted.
        keysym = XKeyboard::keycodeToKeysym(event.keycode, event.state & STATE_SHIFT);
    }
    // Stands for the paths that yield no text; the count replaces it once text has been copied.
    x11Result(cpu, 0);
    if (!keysym) {
        return;
    }
    U8 text[TEXT_ROOM] = {};
    U32 n = XKeyboard::translate(keysym, event.state, text, TEXT_ROOM);
    // Text that starts with a NUL counts as no text, so the result stays 0 and the buffer is
    // untouched.
    if (n > 0 && text[0]) {
        // No more than the caller's buffer holds.
        n = std::min(n, room);
        // No NUL is added, so the returned count is the only sign of where the text ends. Three
        // bytes of text with room for 2 give 2 bytes and the result 2.
        memory->memcpy(buffer, text, n);
        x11Result(cpu, n);
    }
    // The guest may pass null here. The keysym is stored even if the key gives no text, but not
    // when no keysym was found, since that path has returned already.
    if (keysymReturn) {
        memory->writed(keysymReturn, keysym);
    }
}

void x11_KbTranslateKeysym(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 symInOut = x11Arg(cpu, 2);
    U32 buffer = x11Arg(cpu, 4);
    U32 room = x11Arg(cpu, 5);
    U32 keysym = memory->readd(symInOut);
    U8 text[TEXT_ROOM] = {};
    U32 n = XKeyboard::translate(keysym, x11Arg(cpu, 3), text, TEXT_ROOM);
    if (n > 0) {
        // Only text that does not fit needs the overflow count in argument 6, so a guest that
        // passes it with a large enough buffer goes on normally.
        if (room < n && x11Arg(cpu, 6)) {
            kpanic("x11_KbTranslateKeysym extra_rtrn not implemented");
        }
        // The text and its NUL as far as the caller's buffer goes.
        n = std::min(n, room);
        memory->memcpy(buffer, text, n);
        // After the clipping n equals room when the buffer is full, and then there is no place for
        // the NUL: one byte of text with room 1 goes without, with room 2 it gets a NUL at offset
        // 1.
        if (n < room) {
            memory->writeb(buffer + n, 0);
        }
        memory->writed(symInOut, keysym);
    }
    x11Result(cpu, n);
}

void x11_LookupKeysym(CPU* cpu) {
    XKeyEvent event = XKeyEvent::read(x11Memory(cpu), x11Arg(cpu, 1));
    x11Result(cpu, XKeyboard::keycodeToKeysym(event.keycode, x11Arg(cpu, 2)));
}

void x11_KbKeycodeToKeysym(CPU* cpu) {
    // A keycode is one byte wide, so the upper bits of the argument word are dropped.
    x11Result(cpu, XKeyboard::keycodeToKeysym(x11Arg(cpu, 2) & 0xFF, x11Arg(cpu, 4)));
}

void x11_KeysymToKeycode(CPU* cpu) {
    x11Result(cpu, XKeyboard::keysymToKeycode(x11Arg(cpu, 2)));
}

void x11_KeysymToString(CPU* cpu) {
    U32 keysym = x11Arg(cpu, 1);
    KProcess* process = x11Process(cpu);
    // Held from the lookup to the insertion, so that two threads asking for the same name at once
    // share one guest string.
    std::scoped_lock lock(keysymNamesMutex);
    std::map<U32, U32>& names = keysymNames[process->id];
    auto cached = names.find(keysym);
    if (cached != names.end()) {
        x11Result(cpu, cached->second);
        return;
    }
    const char* name = XKeyboard::getKeysymName(keysym);
    U32 address = name ? process->createString(cpu->thread, BString::copy(name)) : 0;
    // A keysym without a name, or a failed allocation, is not remembered; the next call tries
    // again.
    if (address) {
        names[keysym] = address;
    }
    x11Result(cpu, address);
}

void x11_GetKeyboardMapping(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 first = x11Arg(cpu, 2) & 0xFF;
    // 64 bits wide so that the range check cannot wrap: first 8 with count 0xFFFFFFFF gives
    // 4294967302 and is refused, where 32-bit arithmetic would give 6 and pass.
    U64 count = x11Arg(cpu, 3);
    U32 perKeycodeReturn = x11Arg(cpu, 4);
    // The limit comes from the Display record in guest memory, so it is capped at the largest
    // one-byte keycode. With max 255, first 8 allows a count of up to 248.
    U32 max = std::min(memory->readd(x11Arg(cpu, 1) + offsetof(Display, max_keycode)), LARGEST_KEYCODE);
    if (count == 0 || first + count - 1 > max) {
        x11Result(cpu, X_BadValue);
        return;
    }
    memory->writed(perKeycodeReturn, KEYSYMS_PER_KEYCODE);
    U32 table = x11Process(cpu)->alloc(cpu->thread, static_cast<U32>(count * KEYSYMS_PER_KEYCODE * 4));
    // Set before the null check, so a failed allocation returns 0 to the guest.
    x11Result(cpu, table);
    if (!table) {
        return;
    }
    for (U32 key = 0; key < count; key++) {
        for (U32 j = 0; j < KEYSYMS_PER_KEYCODE; j++) {
            // Rows are keycodes and columns are keysym indexes: column 1 of the third keycode is
            // word 2 * 6 + 1 = 13, at byte offset 52.
            memory->writed(table + 4 * (key * KEYSYMS_PER_KEYCODE + j), XKeyboard::keycodeToKeysym(first + key, j));
        }
    }
}

void x11_DisplayKeycodes(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 display = x11Arg(cpu, 1);
    memory->writed(x11Arg(cpu, 2), memory->readd(display + offsetof(Display, min_keycode)));
    memory->writed(x11Arg(cpu, 3), memory->readd(display + offsetof(Display, max_keycode)));
    x11Result(cpu, X_Success);
}

void x11_GetModifierMapping(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    KProcess* process = x11Process(cpu);
    U32 record = process->alloc(cpu->thread, XModifierKeymap::SIZE);
    U32 map = process->alloc(cpu->thread, 8);
    // Either allocation may have failed alone, so both addresses are given back before the null
    // result.
    if (!record || !map) {
        process->free(record);
        process->free(map);
        x11Result(cpu, 0);
        return;
    }
    // One keycode per modifier, which is why the map is 8 bytes long: 8 modifiers times 1.
    memory->writed(record + offsetof(XModifierKeymap, max_keypermod), 1);
    memory->writed(record + offsetof(XModifierKeymap, modifiermap), map);
    memory->memcpy(map, XKeyboard::getModifiers(), 8);
    x11Result(cpu, record);
}

void x11_FreeModifierMap(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 record = x11Arg(cpu, 1);
    // The map's address is stored in the record, so it has to be read and freed before the record
    // goes.
    x11Process(cpu)->free(memory->readd(record + offsetof(XModifierKeymap, modifiermap)));
    x11Process(cpu)->free(record);
    x11Result(cpu, X_Success);
}

void x11_GrabPointer(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> window = server->getWindow(x11Arg(cpu, 2));
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    if (!window || !window->isMapped() || !display) {
        x11Result(cpu, GRAB_NOT_VIEWABLE);
        return;
    }
    if (x11Arg(cpu, 3)) {
        kpanic("XGrabPointer owner_events not implemented");
    }
    if (x11Arg(cpu, 5) == GRAB_MODE_SYNC || x11Arg(cpu, 6) == GRAB_MODE_SYNC) {
        kpanic("XGrabPointer GrabModeSync not implemented");
    }
    if (x11Arg(cpu, 8)) {
        kpanic("XGrabPointer cursor not implemented");
    }
    std::shared_ptr<XWindow> confineTo;
    // Zero means that the pointer is not confined; a nonzero id has to name an existing window, or
    // nothing is grabbed.
    if (U32 confineId = x11Arg(cpu, 7)) {
        confineTo = server->getWindow(confineId);
        if (!confineTo) {
            x11Result(cpu, GRAB_NOT_VIEWABLE);
            return;
        }
    }
    x11Result(cpu, server->grabPointer(display, window, confineTo, x11Arg(cpu, 4), x11Arg(cpu, 9)));
}

void x11_UngrabPointer(CPU* cpu) {
    x11Result(cpu, x11Server()->ungrabPointer(x11Arg(cpu, 2)));
}

void x11_WarpPointer(CPU* cpu) {
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        input->setMousePos(static_cast<S32>(x11Arg(cpu, 8)), static_cast<S32>(x11Arg(cpu, 9)));
    }
    x11Result(cpu, X_Success);
}

void x11_QueryPointer(CPU* cpu) {
    XServer* server = x11Server();
    std::shared_ptr<XWindow> window = server->getWindow(x11Arg(cpu, 2));
    if (!window) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    KMemory* memory = x11Memory(cpu);
    // Without a native input the position is reported as 0, 0 in screen coordinates.
    S32 x = 0, y = 0;
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        input->getMousePos(&x, &y, true);
    }
    std::shared_ptr<XWindow> root = server->getRoot();
    std::shared_ptr<XWindow> child = root->getWindowFromPoint(x, y);
    memory->writed(x11Arg(cpu, 3), root->id);
    memory->writed(x11Arg(cpu, 4), child ? child->id : 0);
    memory->writed(x11Arg(cpu, 5), static_cast<U32>(x));
    memory->writed(x11Arg(cpu, 6), static_cast<U32>(y));
    // Changes x and y in place from screen to window coordinates, so the root position has to be
    // written out before this.
    window->screenToWindow(x, y);
    memory->writed(x11Arg(cpu, 7), static_cast<U32>(x));
    memory->writed(x11Arg(cpu, 8), static_cast<U32>(y));
    memory->writed(x11Arg(cpu, 9), XServer::getInputModifiers());
    x11Result(cpu, X_Success);
}

void x11_SetInputFocus(CPU* cpu) {
    XServer* server = x11Server();
    U32 focus = x11Arg(cpu, 2);
    // 0 and 1 stand for no focus and for pointer root, not for windows, so they skip the window
    // lookup.
    if (focus > POINTER_ROOT && !server->getWindow(focus)) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    x11Result(cpu, server->setInputFocus(x11Display(cpu, 1), focus, x11Arg(cpu, 3), x11Arg(cpu, 4)));
}

void x11_GetInputFocus(CPU* cpu) {
    XServer* server = x11Server();
    KMemory* memory = x11Memory(cpu);
    std::shared_ptr<XWindow> focus = server->getFocusWindow();
    // The pointer-root state is tested first and wins over a focus window; with neither, the guest
    // reads 0.
    U32 focusReturn = server->isFocusPointerRoot() ? POINTER_ROOT : focus ? focus->id : 0;
    memory->writed(x11Arg(cpu, 2), focusReturn);
    memory->writed(x11Arg(cpu, 3), server->getFocusRevertTo());
    x11Result(cpu, X_Success);
}
