#ifndef ZEMBREL_X11_X11GATE_H
#define ZEMBREL_X11_X11GATE_H

#include "emulation/cpu/common/cpu.h"
#include "util/types.h"

class KMemory;
class KThread;
class XServer;

// The guest's X library reaches the server by INT 0x9B: the call number at [ESP], argument i at
// [ESP + 4 * i], the result in EAX. The gate pops nothing and changes no other register.

typedef void (*X11Handler)(CPU* cpu);

// How a slot of the table behaves.
enum class X11SlotClass : U8 {
    Implemented,  // its handler does the work
    Fatal,        // ends the emulator with the handler's name as the whole message
    ReturnsZero,  // EAX = 0
    ReturnsOne,   // EAX = 1
    NoOperation,  // returns at once, EAX as the guest had it
    WarningOnly,  // logs the handler's name, EAX as the guest had it
    Empty,        // no handler: the missing-function fault
};

struct X11Slot {
    const char* name;  // the handler's name, null for the empty slot
    X11SlotClass slotClass;
    X11Handler handler;  // the implemented handler; null for the other classes
};

constexpr U32 X11_CALL_COUNT = 208;

// Filled by x11_init; empty (all null) until then.
extern X11Handler int9BCallback[X11_CALL_COUNT];
extern U32 int9BCallbackSize;

// Builds the keyboard tables, fills the table and becomes the interpreter's INT 0x9B gate.
void x11_init();
// Routes host input (pointer, buttons, keys, window focus) to the server while one exists.
void installHostInputRouting();
// The dispatch: a number outside the table or an empty slot ends the emulator.
void callX11(CPU* cpu, U32 number);
// The slot's name and class as the table holds them.
const X11Slot& x11Slot(U32 number);
// The main loop's redraw: marks the screen for a pass and draws it when a server exists; false
// when there is none.
bool x11DrawIfExists();

// Conventions shared by the handlers.
inline U32 x11Arg(CPU* cpu, U32 index) {
    return cpu->peek32(index);
}
inline void x11Result(CPU* cpu, U32 value) {
    cpu->reg[0] = value;
}

#endif
