// SHLD and SHRD on words and dwords by an immediate or CL. Word counts above 16 give the source
// rotated by the count less 16, and the word SHRD keeps the source beside the destination in
// CPU::dst so that CF can read a source bit.

#include "emulation/cpu/normal/normal.h"

namespace {

// Counts 1 to 31. Answers the new destination and the value CPU::dst receives.
template <bool Left, typename T>
T doubleShift(T d, T s, U32 n, U32& lazyDst) {
    lazyDst = d;
    if constexpr (sizeof(T) == 4) {
        return Left ? (d << n) | (s >> (32 - n)) : (d >> n) | (s << (32 - n));
    } else if (Left) {
        U32 t = ((static_cast<U32>(d) << 16) | s) << n;
        if (n > 16) {
            t |= static_cast<U32>(s) << (n - 16);
        }
        return static_cast<T>(t >> 16);
    } else {
        U32 both = (static_cast<U32>(s) << 16) | d;
        lazyDst = both;
        U32 t = both >> n;
        if (n >= 17) {
            t |= static_cast<U32>(s) << (32 - n);
        }
        return static_cast<T>(t);
    }
}

template <bool Left, typename T>
constexpr U8 doubleShiftLazy() {
    if (sizeof(T) == 2) {
        return Left ? lazyDshl16 : lazyDshr16;
    }
    return Left ? lazyDshl32 : lazyDshr32;
}

// The destination is a register (Mem false) or the guest memory at `where`; the lazy fields
// follow the write.
template <bool Left, typename T, bool Mem>
void doubleShiftInto(CPU* cpu, DecodedOp* op, U32 where, U32 srcReg, U32 n) {
    T d = Mem ? Operand<T>::read(cpu, op, where) : Operand<T>::reg(cpu, where);
    U32 lazyDst;
    T r = doubleShift<Left, T>(d, Operand<T>::reg(cpu, srcReg), n, lazyDst);
    if (Mem) {
        Operand<T>::write(cpu, op, where, r);
    } else {
        Operand<T>::setReg(cpu, where, r);
    }
    cpu->src = n;
    cpu->dst = lazyDst;
    cpu->result = r;
    cpu->lazyFlagsIndex = doubleShiftLazy<Left, T>();
}

// A CL count is masked to 5 bits; 0 touches nothing.
U32 countOfCL(CPU* cpu) {
    return cpu->reg[1] & 0x1F;
}

}  // namespace

// The decoder masks the immediate and turns a masked 0 into a no-operation. The register forms
// get the destination in DecodedOp::reg and the source in DecodedOp::rm.
#define NORMAL_DOUBLE_SHIFT(name, Left, T, bits)                                                    \
    NORMAL_HANDLER(name##r##bits##r##bits) {                                                        \
        doubleShiftInto<Left, T, false>(cpu, op, op->reg, op->rm, op->imm);                             \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##e##bits##r##bits) {                                                        \
        doubleShiftInto<Left, T, true>(cpu, op, eaa(cpu, op), op->reg, op->imm);                        \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##clr##bits##r##bits) {                                                      \
        if (U32 n = countOfCL(cpu)) {                                                               \
            doubleShiftInto<Left, T, false>(cpu, op, op->reg, op->rm, n);                               \
        }                                                                                           \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##cle##bits##r##bits) {                                                      \
        if (U32 n = countOfCL(cpu)) {                                                               \
            doubleShiftInto<Left, T, true>(cpu, op, eaa(cpu, op), op->reg, n);                          \
        }                                                                                           \
        NORMAL_NEXT();                                                                              \
    }

NORMAL_DOUBLE_SHIFT(dshl, true, U16, 16)
NORMAL_DOUBLE_SHIFT(dshr, false, U16, 16)
NORMAL_DOUBLE_SHIFT(dshl, true, U32, 32)
NORMAL_DOUBLE_SHIFT(dshr, false, U32, 32)
