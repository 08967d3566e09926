#ifndef ZEMBREL_X11_X11CALLSUPPORT_H
#define ZEMBREL_X11_X11CALLSUPPORT_H

#include <memory>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "x11/displaydata.h"
#include "x11/x11gate.h"
#include "x11/xserver.h"

// What every handler of the gate starts from: the server (created on first use), the caller's
// thread, memory and process, and the connection a Display argument names.

inline XServer* x11Server() {
    return XServer::getServer(false);
}

inline KMemory* x11Memory(CPU* cpu) {
    return cpu->thread->memory;
}

inline KProcess* x11Process(CPU* cpu) {
    return cpu->thread->process.get();
}

// The connection of the Display record at argument index; empty when it names none, or one of
// another process, which the caller refuses with its own error value without touching it.
inline std::shared_ptr<DisplayData> x11Display(CPU* cpu, U32 index) {
    return x11Server()->getDisplayDataByAddressOfDisplay(cpu->thread, x11Arg(cpu, index));
}

// The window of argument index; when there is none, EAX = error and the result is empty.
inline std::shared_ptr<XWindow> x11WindowOr(CPU* cpu, U32 index, U32 error) {
    std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, index));
    if (!window) {
        x11Result(cpu, error);
    }
    return window;
}

// X protocol result codes.
constexpr U32 X_Success = 0;
constexpr U32 X_BadValue = 2;
constexpr U32 X_BadWindow = 3;
constexpr U32 X_BadAtom = 5;
constexpr U32 X_BadMatch = 8;
constexpr U32 X_BadAccess = 10;
constexpr U32 X_BadAlloc = 11;
constexpr U32 X_BadGC = 13;

#endif
