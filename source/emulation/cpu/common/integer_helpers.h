#ifndef ZEMBREL_CPU_INTEGER_HELPERS_H
#define ZEMBREL_CPU_INTEGER_HELPERS_H

// The integer instructions whose work is longer than a handler: one-operand and signed
// multiplies, bit tests, bit scans, compare-and-exchange and the unlocked CMPXCHG8B. Register
// arguments are register numbers (byte registers index CPU::reg8).

#include "util/types.h"

class CPU;
class DecodedOp;

// Multiplies: CF and OF together tell a significant high half; the other flags are dropped.
void common_mul8(CPU* cpu, U8 src);
void common_imul8(CPU* cpu, U8 src);
void common_mul16(CPU* cpu, U16 src);
void common_imul16(CPU* cpu, U16 src);
void common_mul32(CPU* cpu, U32 src);
void common_imul32(CPU* cpu, U32 src);
void common_dimul16(CPU* cpu, U32 a, U32 b, U32 reg);
void common_dimul32(CPU* cpu, U32 a, U32 b, U32 reg);

// Where bit `offset` (signed) of the bit string at the op's memory operand lives: the word or
// dword that holds it and its mask. With 16-bit addressing the move wraps inside the offset.
struct BitLocation {
    U32 address;
    U32 mask;
};
BitLocation bitLocation16(CPU* cpu, DecodedOp* op, U32 offset);
BitLocation bitLocation32(CPU* cpu, DecodedOp* op, U32 offset);

// Bit tests: CF = the selected bit before any change, the other flags kept. Forms: r16r16/r32r32
// (bit-offset register, destination register), r16/r32 (mask, register), e16r16/e32r32 (op,
// bit-offset register), e16/e32 (mask, address, register number, unused).
#define ZEMBREL_BIT_TEST_HELPERS(op)                                       \
    void common_##op##r16r16(CPU* cpu, U32 bitReg, U32 reg);               \
    void common_##op##r32r32(CPU* cpu, U32 bitReg, U32 reg);               \
    void common_##op##r16(CPU* cpu, U32 mask, U32 reg);                    \
    void common_##op##r32(CPU* cpu, U32 mask, U32 reg);                    \
    void common_##op##e16r16(CPU* cpu, DecodedOp* decodedOp, U32 bitReg);  \
    void common_##op##e32r32(CPU* cpu, DecodedOp* decodedOp, U32 bitReg);  \
    void common_##op##e16(CPU* cpu, U32 mask, U32 address, U32 reg);       \
    void common_##op##e32(CPU* cpu, U32 mask, U32 address, U32 reg);
ZEMBREL_BIT_TEST_HELPERS(bt)
ZEMBREL_BIT_TEST_HELPERS(bts)
ZEMBREL_BIT_TEST_HELPERS(btr)
ZEMBREL_BIT_TEST_HELPERS(btc)
#undef ZEMBREL_BIT_TEST_HELPERS

// Bit scans: ZF tells a zero source, which leaves the destination unchanged; other flags kept.
void common_bsfr16r16(CPU* cpu, U32 srcReg, U32 reg);
void common_bsfr32r32(CPU* cpu, U32 srcReg, U32 reg);
void common_bsrr16r16(CPU* cpu, U32 srcReg, U32 reg);
void common_bsrr32r32(CPU* cpu, U32 srcReg, U32 reg);
void common_bsfr16e16(CPU* cpu, U32 address, U32 reg);
void common_bsfr32e32(CPU* cpu, U32 address, U32 reg);
void common_bsrr16e16(CPU* cpu, U32 address, U32 reg);
void common_bsrr32e32(CPU* cpu, U32 address, U32 reg);

// Compare and exchange: flags of CMP accumulator, destination.
void common_cmpxchgr8r8(CPU* cpu, U32 dstReg, U32 srcReg);
void common_cmpxchgr16r16(CPU* cpu, U32 dstReg, U32 srcReg);
void common_cmpxchgr32r32(CPU* cpu, U32 dstReg, U32 srcReg);
void common_cmpxchge8r8(CPU* cpu, U32 address, U32 srcReg);
void common_cmpxchge16r16(CPU* cpu, U32 address, U32 srcReg);
void common_cmpxchge32r32(CPU* cpu, U32 address, U32 srcReg);
void common_cmpxchg8b(CPU* cpu, U32 address);

#endif
