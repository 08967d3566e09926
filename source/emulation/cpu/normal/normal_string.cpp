// MOVS, CMPS, STOS, LODS and SCAS, single and repeated, in 16- and 32-bit addressing. A repeated
// run is one loop in one call; the index and count registers move element by element, after the
// element's memory accesses, so a fault leaves them ready to resume the rest of the run.

#include "emulation/cpu/normal/normal.h"

namespace {

enum class Str { Movs, Cmps, Stos, Lods, Scas };

// The index and count registers of one address size: the 16-bit forms change only the low
// halves and wrap at 16 bits.
template <bool A16>
struct StringRegisters {
    static U32 get(CPU* cpu, U32 r) { return A16 ? (cpu->reg[r] & 0xFFFF) : cpu->reg[r]; }
    static void add(CPU* cpu, U32 r, U32 delta) {
        if (A16) {
            cpu->reg[r] = (cpu->reg[r] & 0xFFFF0000) | ((cpu->reg[r] + delta) & 0xFFFF);
        } else {
            cpu->reg[r] += delta;
        }
    }
};

constexpr U32 ECX_INDEX = 1;
constexpr U32 ESI_INDEX = 6;
constexpr U32 EDI_INDEX = 7;

template <Str O>
constexpr bool compares() {
    return O == Str::Cmps || O == Str::Scas;
}

template <Str O, typename T, bool A16, bool Repeat>
void stringRun(CPU* cpu, DecodedOp* op, U32 sourceSegment, bool whileEqual) {
    using R = StringRegisters<A16>;
    U32 count = 0;
    if (Repeat) {
        count = R::get(cpu, ECX_INDEX);
        if (count == 0) {
            return;
        }
    }
    const U32 step = (cpu->flags & DF) ? static_cast<U32>(-static_cast<S32>(sizeof(T))) : sizeof(T);
    const U32 destinationBase = cpu->seg[ES].address;
    const U32 sourceBase = cpu->seg[sourceSegment].address;
    // The last pair compared: the flags are those of left - right.
    T left = 0;
    T right = 0;
    for (;;) {
        switch (O) {
            case Str::Movs: {
                T v = Operand<T>::read(cpu, op, sourceBase + R::get(cpu, ESI_INDEX));
                Operand<T>::write(cpu, op, destinationBase + R::get(cpu, EDI_INDEX), v);
                R::add(cpu, ESI_INDEX, step);
                R::add(cpu, EDI_INDEX, step);
                break;
            }
            case Str::Cmps:
                right = Operand<T>::read(cpu, op, destinationBase + R::get(cpu, EDI_INDEX));
                left = Operand<T>::read(cpu, op, sourceBase + R::get(cpu, ESI_INDEX));
                R::add(cpu, ESI_INDEX, step);
                R::add(cpu, EDI_INDEX, step);
                break;
            case Str::Stos:
                Operand<T>::write(cpu, op, destinationBase + R::get(cpu, EDI_INDEX), Operand<T>::reg(cpu, 0));
                R::add(cpu, EDI_INDEX, step);
                break;
            case Str::Lods:
                Operand<T>::setReg(cpu, 0, Operand<T>::read(cpu, op, sourceBase + R::get(cpu, ESI_INDEX)));
                R::add(cpu, ESI_INDEX, step);
                break;
            case Str::Scas:
                right = Operand<T>::read(cpu, op, destinationBase + R::get(cpu, EDI_INDEX));
                left = Operand<T>::reg(cpu, 0);
                R::add(cpu, EDI_INDEX, step);
                break;
        }
        if (!Repeat) {
            break;
        }
        R::add(cpu, ECX_INDEX, static_cast<U32>(-1));
        if (--count == 0 || (compares<O>() && (left == right) != whileEqual)) {
            break;
        }
    }
    if (compares<O>()) {
        cpu->dst = left;
        cpu->src = right;
        cpu->result = static_cast<T>(left - right);
        cpu->lazyFlagsIndex = lazyAt<T>(lazySub8);
    }
}

// REPZ or REPNZ selects the repeated run; for CMPS and SCAS, REPZ repeats while equal.
template <Str O, typename T>
void stringInstruction(CPU* cpu, DecodedOp* op) {
    bool repeat = op->opFlags & (OP_FLAG_REPZ | OP_FLAG_REPNZ);
    bool whileEqual = op->opFlags & OP_FLAG_REPZ;
    U32 sourceSegment = op->base;
    if (op->opFlags & OP_FLAG_ADDRESS16) {
        if (repeat) {
            stringRun<O, T, true, true>(cpu, op, sourceSegment, whileEqual);
        } else {
            stringRun<O, T, true, false>(cpu, op, sourceSegment, false);
        }
    } else if (repeat) {
        stringRun<O, T, false, true>(cpu, op, sourceSegment, whileEqual);
    } else {
        stringRun<O, T, false, false>(cpu, op, sourceSegment, false);
    }
}

}  // namespace

#define NORMAL_STRING(name, O, T)            \
    NORMAL_FAST_HANDLER(name##_op) {              \
        stringInstruction<O, T>(cpu, op);    \
        NORMAL_NEXT();                       \
    }

NORMAL_STRING(movsb, Str::Movs, U8)
NORMAL_STRING(movsw, Str::Movs, U16)
NORMAL_STRING(movsd, Str::Movs, U32)
NORMAL_STRING(cmpsb, Str::Cmps, U8)
NORMAL_STRING(cmpsw, Str::Cmps, U16)
NORMAL_STRING(cmpsd, Str::Cmps, U32)
NORMAL_STRING(stosb, Str::Stos, U8)
NORMAL_STRING(stosw, Str::Stos, U16)
NORMAL_STRING(stosd, Str::Stos, U32)
NORMAL_STRING(lodsb, Str::Lods, U8)
NORMAL_STRING(lodsw, Str::Lods, U16)
NORMAL_STRING(lodsd, Str::Lods, U32)
NORMAL_STRING(scasb, Str::Scas, U8)
NORMAL_STRING(scasw, Str::Scas, U16)
NORMAL_STRING(scasd, Str::Scas, U32)
