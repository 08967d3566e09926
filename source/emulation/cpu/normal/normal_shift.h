#ifndef ZEMBREL_CPU_NORMAL_NORMAL_SHIFT_H
#define ZEMBREL_CPU_NORMAL_NORMAL_SHIFT_H

// The shifts and rotates on registers and memory, shared by their handlers and the paired
// handlers.

#include <type_traits>

#include "emulation/cpu/normal/normal.h"

namespace normal_shift {

enum class Shift { Rol, Ror, Rcl, Rcr, Shl, Shr, Sar };

template <Shift O>
constexpr bool rotatesThroughCarry() {
    return O == Shift::Rcl || O == Shift::Rcr;
}

template <Shift O, typename T>
constexpr U8 shiftLazy() {
    U8 lazy8 = O == Shift::Shl ? lazyShl8 : O == Shift::Shr ? lazyShr8 : lazySar8;
    return lazyAt<T>(lazy8);
}

template <typename T>
constexpr U32 widthOf() {
    return sizeof(T) * 8;
}

template <typename T>
U32 topBit(T v) {
    return (v >> (widthOf<T>() - 1)) & 1;
}

// The register or memory operand of one form.
template <typename T, bool Mem>
struct ShiftOperand {
    static T get(CPU* cpu, DecodedOp* op, U32 where) {
        return Mem ? Operand<T>::read(cpu, op, where) : Operand<T>::reg(cpu, where);
    }
    static void set(CPU* cpu, DecodedOp* op, U32 where, T v) {
        if (Mem) {
            Operand<T>::write(cpu, op, where, v);
        } else {
            Operand<T>::setReg(cpu, where, v);
        }
    }
};

// The through-carry rotates reduce their count modulo width + 1 for bytes and words.
template <Shift O, typename T>
U32 reduceCount(U32 count) {
    if (rotatesThroughCarry<O>() && sizeof(T) < 4) {
        return count % (widthOf<T>() + 1);
    }
    return count;
}

template <Shift O, typename T, bool Mem>
void rotate(CPU* cpu, DecodedOp* op, U32 where, T v, U32 count) {
    constexpr U32 w = widthOf<T>();
    U32 n = count & (w - 1);
    T r = v;
    if (n != 0) {
        r = O == Shift::Rol ? static_cast<T>((v << n) | (v >> (w - n)))
                            : static_cast<T>((v >> n) | (v << (w - n)));
        ShiftOperand<T, Mem>::set(cpu, op, where, r);
    }
    cpu->lazyFlagsCFOF(false);
    if (O == Shift::Rol) {
        U32 cf = r & 1;
        cpu->setCF(cf);
        cpu->setOF(topBit<T>(r) ^ cf);
    } else {
        cpu->setCF(topBit<T>(r));
        cpu->setOF(topBit<T>(r) ^ ((r >> (w - 2)) & 1));
    }
}

// The operand and CF form a (w+1)-bit quantity rotated by n (0 to w); a reduced count of 0
// still writes a memory operand back unchanged.
template <Shift O, typename T, bool Mem>
void rotateThroughCarry(CPU* cpu, DecodedOp* op, U32 where, T v, U32 n) {
    constexpr U32 w = widthOf<T>();
    constexpr U64 mask = (U64{1} << (w + 1)) - 1;
    U64 carry = cpu->getCF();
    U64 x = (carry << w) | v;
    U64 rotated = O == Shift::Rcl ? ((x << n) | (x >> (w + 1 - n))) : ((x >> n) | (x << (w + 1 - n)));
    rotated &= mask;
    T r = static_cast<T>(rotated);
    U32 cf = static_cast<U32>(rotated >> w) & 1;
    ShiftOperand<T, Mem>::set(cpu, op, where, r);
    cpu->lazyFlagsCFOF(true);
    cpu->setCF(cf);
    cpu->setOF(O == Shift::Rcl ? topBit<T>(r) ^ cf : topBit<T>(r) ^ ((r >> (w - 2)) & 1));
}

// Counts 1 to 31, computed in 32 bits and cut to the width.
template <Shift O, typename T, bool Mem>
void shift(CPU* cpu, DecodedOp* op, U32 where, T v, U32 n) {
    U32 r;
    if (O == Shift::Shl) {
        r = static_cast<U32>(v) << n;
    } else if (O == Shift::Shr) {
        r = static_cast<U32>(v) >> n;
    } else {
        r = static_cast<U32>(static_cast<S32>(static_cast<std::make_signed_t<T>>(v)) >> n);
    }
    ShiftOperand<T, Mem>::set(cpu, op, where, static_cast<T>(r));
    cpu->src = n;
    cpu->dst = v;
    cpu->result = static_cast<T>(r);
    cpu->lazyFlagsIndex = shiftLazy<O, T>();
}

// The operation once the count is known not to be 0 (a through-carry count may have reduced to 0).
template <Shift O, typename T, bool Mem>
void shiftOrRotate(CPU* cpu, DecodedOp* op, U32 where, T v, U32 count) {
    if (O == Shift::Rol || O == Shift::Ror) {
        rotate<O, T, Mem>(cpu, op, where, v, count);
    } else if (rotatesThroughCarry<O>()) {
        rotateThroughCarry<O, T, Mem>(cpu, op, where, v, count);
    } else {
        shift<O, T, Mem>(cpu, op, where, v, count);
    }
}

// The decoder has masked and reduced the count and never passes a masked 0.
template <Shift O, typename T, bool Mem>
void shiftFixed(CPU* cpu, DecodedOp* op, U32 where, U32 count) {
    shiftOrRotate<O, T, Mem>(cpu, op, where, ShiftOperand<T, Mem>::get(cpu, op, where), count);
}

// A masked count of 0 does nothing, except that ROL and ROR of bytes and words read a memory
// operand before they look at the count.
template <Shift O, typename T, bool Mem>
void shiftByCL(CPU* cpu, DecodedOp* op, U32 where, U32 cl) {
    U32 masked = cl & 0x1F;
    constexpr bool readsFirst = Mem && (O == Shift::Rol || O == Shift::Ror) && sizeof(T) < 4;
    if (readsFirst) {
        T v = ShiftOperand<T, Mem>::get(cpu, op, where);
        if (masked != 0) {
            shiftOrRotate<O, T, Mem>(cpu, op, where, v, masked);
        }
        return;
    }
    if (masked == 0) {
        return;
    }
    shiftOrRotate<O, T, Mem>(cpu, op, where, ShiftOperand<T, Mem>::get(cpu, op, where), reduceCount<O, T>(masked));
}

}  // namespace normal_shift

#endif
