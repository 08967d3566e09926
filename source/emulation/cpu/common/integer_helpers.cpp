/*
 * Carries out the emulated CPU's multiplies, bit tests, bit scans and compare-and-exchange on its
 * registers and guest memory. The public functions either do the arithmetic themselves or are
 * macro-generated wrappers that pick a width and an operation for the templates in the anonymous
 * namespace, which reach operands through IntegerOperand. Operands are read before anything is
 * written, and memory is accessed before the flags change. Flags take three routes: multiplies
 * discard the pending lazy state, bit tests, scans and cmpxchg8b fill it in and settle a single
 * flag, and the other exchanges record a new lazy compare.
 */
#include "emulation/cpu/common/integer_helpers.h"

#include "emulation/cpu/common/decodedop.h"
#include "emulation/cpu/common/integer_operand.h"

namespace {

// Multiplies drop the pending flags: SF, ZF, AF and PF read as CPU::flags last held them.
void setMultiplyOverflow(CPU* cpu, bool significant) {
    // With lazyNone selected, flag reads come from CPU::flags, where CF and OF are stored below;
    // if the previous operation stayed selected, its operands would decide them instead.
    cpu->lazyFlagsIndex = lazyNone;
    if (significant) {
        cpu->addFlag(CF | OF);
    } else {
        cpu->removeFlag(CF | OF);
    }
}

enum class BitOp { Test, Set, Reset, Complement };

// Test takes the default branch and returns v unchanged. The casts trim what integer promotion
// widened: for U16, ~mask has its upper 16 bits set.
template <BitOp O, typename T>
T applyBit(T v, T mask) {
    switch (O) {
        case BitOp::Set: return static_cast<T>(v | mask);
        case BitOp::Reset: return static_cast<T>(v & ~mask);
        case BitOp::Complement: return static_cast<T>(v ^ mask);
        default: return v;
    }
}

// CF = the tested bit; the rest kept. Called after the operand's memory accesses.
void setTestedBit(CPU* cpu, bool bit) {
    cpu->fillFlagsNoCF();
    cpu->setCF(bit);
}

// The old value stays in v, so CF reports the bit before the change. The mask arrives already
// computed, so the offset register may also be the destination without the write disturbing it.
template <BitOp O, typename T>
void bitRegister(CPU* cpu, T mask, U32 reg) {
    T v = IntegerOperand<T>::reg(cpu, reg);
    if (O != BitOp::Test) {
        IntegerOperand<T>::setReg(cpu, reg, applyBit<O, T>(v, mask));
    }
    setTestedBit(cpu, (v & mask) != 0);
}

// A memory operand is read once and, except for BT, written back whether or not the bit changed.
template <BitOp O, typename T>
void bitMemory(CPU* cpu, T mask, U32 address) {
    T v = IntegerOperand<T>::read(cpu, address);
    if (O != BitOp::Test) {
        IntegerOperand<T>::write(cpu, address, applyBit<O, T>(v, mask));
    }
    setTestedBit(cpu, (v & mask) != 0);
}

// A register operand has no neighbouring words, so the offset is reduced modulo the width: for
// U16, offset 35 becomes 3 and the mask 0x0008.
template <typename T>
T bitMaskOf(U32 offset) {
    return static_cast<T>(T{1} << (offset & (IntegerOperand<T>::bits - 1)));
}

template <BitOp O, typename T>
void bitMemoryByRegister(CPU* cpu, DecodedOp* op, U32 bitReg) {
    // The whole register is passed on: the location helper takes it as signed and lets it move the
    // address, where the register forms would reduce it.
    U32 offset = cpu->reg[bitReg];
    BitLocation bit = sizeof(T) == 2 ? bitLocation16(cpu, op, offset) : bitLocation32(cpu, op, offset);
    bitMemory<O, T>(cpu, static_cast<T>(bit.mask), bit.address);
}

// The linear address of the op's memory operand moved by a displacement.
U32 movedAddress(CPU* cpu, DecodedOp* op, S32 displacement) {
    // A negative displacement becomes its two's complement, so the unsigned sums below subtract by
    // wrapping: -2 is added as 0xFFFFFFFE.
    U32 moved = static_cast<U32>(displacement);
    if (op->opFlags & OP_FLAG_ADDRESS16) {
        // The mask is applied before the segment base is added, so the offset wraps within 64 KB:
        // an offset of 0 moved by -2 gives 0xFFFE.
        return cpu->seg[op->base].address +
               ((cpu->reg[op->rm] + cpu->reg[op->sibIndex] + op->disp + moved) & 0xFFFF);
    }
    return cpu->seg[op->base].address + cpu->reg[op->rm] + (cpu->reg[op->sibIndex] << op->sibScale) +
           op->disp + moved;
}

template <bool Forward, typename T>
void bitScan(CPU* cpu, T value, U32 reg) {
    cpu->fillFlagsNoZF();
    // The builtins are undefined for zero, so this return must precede them; it also leaves the
    // destination register untouched.
    if (value == 0) {
        cpu->addZF();
        return;
    }
    // Both builtins see the value widened to 32 bits, so 31 - clz is also right for U16. For
    // 0x0120, ctz gives 5 and clz gives 23, hence index 8.
    U32 index = Forward ? static_cast<U32>(__builtin_ctz(value)) : 31 - static_cast<U32>(__builtin_clz(value));
    IntegerOperand<T>::setReg(cpu, reg, static_cast<T>(index));
}

// All three values are read before either write, so the registers may coincide. With accumulator 5
// and destination 7, the accumulator becomes 7, while the flags still come from comparing 5 with
// 7.
template <typename T>
void compareExchangeRegister(CPU* cpu, U32 dstReg, U32 srcReg) {
    T accumulator = IntegerOperand<T>::reg(cpu, 0);
    T d = IntegerOperand<T>::reg(cpu, dstReg);
    T s = IntegerOperand<T>::reg(cpu, srcReg);
    if (accumulator == d) {
        IntegerOperand<T>::setReg(cpu, dstReg, s);
    } else {
        IntegerOperand<T>::setReg(cpu, 0, d);
    }
    setCompareExchangeFlags<T>(cpu, accumulator, d);
}

// Memory is written only on a match; a mismatch loads the value found into the accumulator. The
// flags use the copy taken before that load.
template <typename T>
void compareExchangeMemory(CPU* cpu, U32 address, U32 srcReg) {
    T accumulator = IntegerOperand<T>::reg(cpu, 0);
    T d = IntegerOperand<T>::read(cpu, address);
    if (accumulator == d) {
        IntegerOperand<T>::write(cpu, address, IntegerOperand<T>::reg(cpu, srcReg));
    } else {
        IntegerOperand<T>::setReg(cpu, 0, d);
    }
    setCompareExchangeFlags<T>(cpu, accumulator, d);
}

}  // namespace

// The 16-bit product replaces the low word of register 0 and keeps its upper half. 200 * 2 =
// 0x0190 has a nonzero high byte, so CF and OF are set.
void common_mul8(CPU* cpu, U8 src) {
    U16 product = static_cast<U16>(*cpu->reg8[0] * src);
    IntegerOperand<U16>::setReg(cpu, 0, product);
    setMultiplyOverflow(cpu, (product >> 8) != 0);
}

// The high half is significant when sign-extending the low byte does not restore the product: 100
// * 2 = 200 reads back as -56 and sets the flags, while -1 * 2 = -2 survives and clears them.
void common_imul8(CPU* cpu, U8 src) {
    S16 product = static_cast<S16>(static_cast<S8>(*cpu->reg8[0]) * static_cast<S8>(src));
    IntegerOperand<U16>::setReg(cpu, 0, static_cast<U16>(product));
    setMultiplyOverflow(cpu, product != static_cast<S8>(product));
}

// Widening to U32 first matters: two U16 values would be promoted to int, and 0xFFFF * 0xFFFF
// overflows it. The product is split into register 2 (high word) and register 0 (low word).
void common_mul16(CPU* cpu, U16 src) {
    U32 product = static_cast<U32>(static_cast<U16>(cpu->reg[0])) * src;
    IntegerOperand<U16>::setReg(cpu, 0, static_cast<U16>(product));
    IntegerOperand<U16>::setReg(cpu, 2, static_cast<U16>(product >> 16));
    setMultiplyOverflow(cpu, (product >> 16) != 0);
}

// A zero high word is not enough to clear the flags: 300 * 200 = 60000 has one, yet its low word
// reads as -5536, so they are set.
void common_imul16(CPU* cpu, U16 src) {
    S32 product = static_cast<S32>(static_cast<S16>(cpu->reg[0])) * static_cast<S16>(src);
    IntegerOperand<U16>::setReg(cpu, 0, static_cast<U16>(product));
    IntegerOperand<U16>::setReg(cpu, 2, static_cast<U16>(static_cast<U32>(product) >> 16));
    setMultiplyOverflow(cpu, product != static_cast<S16>(product));
}

void common_mul32(CPU* cpu, U32 src) {
    U64 product = static_cast<U64>(cpu->reg[0]) * src;
    cpu->reg[0] = static_cast<U32>(product);
    cpu->reg[2] = static_cast<U32>(product >> 32);
    // Register 2 already holds the new high half here, so this test must stay after the store.
    setMultiplyOverflow(cpu, cpu->reg[2] != 0);
}

// The product is formed in 64 bits. -1 * 1 leaves 0xFFFFFFFF in register 2 with the flags clear,
// because that half is only sign extension.
void common_imul32(CPU* cpu, U32 src) {
    S64 product = static_cast<S64>(static_cast<S32>(cpu->reg[0])) * static_cast<S32>(src);
    cpu->reg[0] = static_cast<U32>(product);
    cpu->reg[2] = static_cast<U32>(static_cast<U64>(product) >> 32);
    setMultiplyOverflow(cpu, product != static_cast<S32>(product));
}

// Only the low 16 bits of a and b count, and only the low word of the product is kept; CF and OF
// tell that the signed result did not fit.
void common_dimul16(CPU* cpu, U32 a, U32 b, U32 reg) {
    S32 product = static_cast<S32>(static_cast<S16>(a)) * static_cast<S16>(b);
    IntegerOperand<U16>::setReg(cpu, reg, static_cast<U16>(product));
    setMultiplyOverflow(cpu, product != static_cast<S16>(product));
}

// The high half is dropped: 0x10000 * 0x10000 stores 0 and sets CF and OF.
void common_dimul32(CPU* cpu, U32 a, U32 b, U32 reg) {
    S64 product = static_cast<S64>(static_cast<S32>(a)) * static_cast<S32>(b);
    cpu->reg[reg] = static_cast<U32>(product);
    setMultiplyOverflow(cpu, product != static_cast<S32>(product));
}

// Whole words (or dwords) of the offset move the address; the rest picks the bit.
BitLocation bitLocation16(CPU* cpu, DecodedOp* op, U32 offset) {
    // Only the low 16 bits of the offset count, as a signed number. The right shift rounds
    // downwards, which division would not: 0xFFFF is -1, giving word -1 (2 bytes back) and bit 15;
    // 35 gives 4 bytes forward and bit 3.
    S32 signedOffset = static_cast<S16>(offset);
    return {movedAddress(cpu, op, (signedOffset >> 4) * 2), 1u << (offset & 15)};
}

// The same split by dwords: offset 70 moves 8 bytes forward and picks bit 6, and -1 moves 4 bytes
// back and picks bit 31.
BitLocation bitLocation32(CPU* cpu, DecodedOp* op, U32 offset) {
    S32 signedOffset = static_cast<S32>(offset);
    return {movedAddress(cpu, op, (signedOffset >> 5) * 4), 1u << (offset & 31)};
}

// Each expansion defines eight functions for one operation. Forms given a mask use it as it comes,
// so the caller must already have reduced the bit number to the operand's width.
#define ZEMBREL_BIT_TEST_DEFINE(op, O)                                                              \
    void common_##op##r16r16(CPU* cpu, U32 bitReg, U32 reg) {                                       \
        bitRegister<O, U16>(cpu, bitMaskOf<U16>(cpu->reg[bitReg]), reg);                            \
    }                                                                                               \
    void common_##op##r32r32(CPU* cpu, U32 bitReg, U32 reg) {                                       \
        bitRegister<O, U32>(cpu, bitMaskOf<U32>(cpu->reg[bitReg]), reg);                            \
    }                                                                                               \
    void common_##op##r16(CPU* cpu, U32 mask, U32 reg) {                                            \
        bitRegister<O, U16>(cpu, static_cast<U16>(mask), reg);                                      \
    }                                                                                               \
    void common_##op##r32(CPU* cpu, U32 mask, U32 reg) { bitRegister<O, U32>(cpu, mask, reg); }     \
    void common_##op##e16r16(CPU* cpu, DecodedOp* decodedOp, U32 bitReg) {                          \
        bitMemoryByRegister<O, U16>(cpu, decodedOp, bitReg);                                        \
    }                                                                                               \
    void common_##op##e32r32(CPU* cpu, DecodedOp* decodedOp, U32 bitReg) {                          \
        bitMemoryByRegister<O, U32>(cpu, decodedOp, bitReg);                                        \
    }                                                                                               \
    void common_##op##e16(CPU* cpu, U32 mask, U32 address, U32) {                                   \
        bitMemory<O, U16>(cpu, static_cast<U16>(mask), address);                                    \
    }                                                                                               \
    void common_##op##e32(CPU* cpu, U32 mask, U32 address, U32) {                                   \
        bitMemory<O, U32>(cpu, mask, address);                                                      \
    }
ZEMBREL_BIT_TEST_DEFINE(bt, BitOp::Test)
ZEMBREL_BIT_TEST_DEFINE(bts, BitOp::Set)
ZEMBREL_BIT_TEST_DEFINE(btr, BitOp::Reset)
ZEMBREL_BIT_TEST_DEFINE(btc, BitOp::Complement)
#undef ZEMBREL_BIT_TEST_DEFINE

// A register or a memory source, scanned from the bottom (BSF) or the top (BSR).
#define ZEMBREL_BIT_SCAN_DEFINE(name, Forward, T, bits)                                             \
    void common_##name##r##bits##r##bits(CPU* cpu, U32 srcReg, U32 reg) {                          \
        bitScan<Forward, T>(cpu, IntegerOperand<T>::reg(cpu, srcReg), reg);                        \
    }                                                                                              \
    void common_##name##r##bits##e##bits(CPU* cpu, U32 address, U32 reg) {                         \
        bitScan<Forward, T>(cpu, IntegerOperand<T>::read(cpu, address), reg);                      \
    }
ZEMBREL_BIT_SCAN_DEFINE(bsf, true, U16, 16)
ZEMBREL_BIT_SCAN_DEFINE(bsf, true, U32, 32)
ZEMBREL_BIT_SCAN_DEFINE(bsr, false, U16, 16)
ZEMBREL_BIT_SCAN_DEFINE(bsr, false, U32, 32)
#undef ZEMBREL_BIT_SCAN_DEFINE

#define ZEMBREL_COMPARE_EXCHANGE_DEFINE(T, bits)                                                    \
    void common_cmpxchgr##bits##r##bits(CPU* cpu, U32 dstReg, U32 srcReg) {                        \
        compareExchangeRegister<T>(cpu, dstReg, srcReg);                                           \
    }                                                                                              \
    void common_cmpxchge##bits##r##bits(CPU* cpu, U32 address, U32 srcReg) {                       \
        compareExchangeMemory<T>(cpu, address, srcReg);                                            \
    }
ZEMBREL_COMPARE_EXCHANGE_DEFINE(U8, 8)
ZEMBREL_COMPARE_EXCHANGE_DEFINE(U16, 16)
ZEMBREL_COMPARE_EXCHANGE_DEFINE(U32, 32)
#undef ZEMBREL_COMPARE_EXCHANGE_DEFINE

// Two dword writes, low first; the flags follow the memory accesses.
void common_cmpxchg8b(CPU* cpu, U32 address) {
    // Registers 2:0 hold the expected quadword and 3:1 the replacement, high half first. The cast
    // to U64 has to come before the shift by 32.
    U64 value = cpu->memory->readq(address);
    bool equal = value == ((static_cast<U64>(cpu->reg[2]) << 32) | cpu->reg[0]);
    if (equal) {
        cpu->memory->writed(address, cpu->reg[3]);
        cpu->memory->writed(address + 4, cpu->reg[1]);
    }
    // Passing the quadword read above lets a mismatch load it into registers 2:0 without a second
    // read.
    finishCompareExchange8B(cpu, equal, value);
}
