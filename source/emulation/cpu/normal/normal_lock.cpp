// The locked twins of the read-modify-write memory forms (and every XCHG with memory): each
// computes the operand's address and hands the whole operation to its locked helper.

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/common/lock_helpers.h"
#include "emulation/cpu/normal/normal.h"

// Register source in DecodedOp::reg.
#define NORMAL_LOCKED_REG(name)                                                                     \
    NORMAL_HANDLER(name##_lock) {                                                                   \
        common_##name##_lock(cpu, eaa(cpu, op), op->reg);                                           \
        NORMAL_NEXT();                                                                              \
    }

// The immediate goes over exactly as the decoder left it in op->imm, at all three operand widths;
// any narrowing to a byte or word is left to the helper. The name is pasted into both the handler
// and the helper, so NORMAL_LOCKED_IMM(add8_mem) defines add8_mem_lock and calls
// common_add8_mem_lock, and a new use needs a helper of exactly that name.
#define NORMAL_LOCKED_IMM(name)                                                                     \
    NORMAL_HANDLER(name##_lock) {                                                                   \
        common_##name##_lock(cpu, eaa(cpu, op), op->imm);                                           \
        NORMAL_NEXT();                                                                              \
    }

// For operations whose only explicit operand is the memory itself. INC, DEC, NOT and NEG need
// nothing but the address, and CMPXCHG8B has fixed registers for its comparand and replacement
// (EDX:EAX and ECX:EBX), which the helper can reach through cpu. None of these therefore passes
// op->reg or op->imm.
#define NORMAL_LOCKED(name)                                                                         \
    NORMAL_HANDLER(name##_lock) {                                                                   \
        common_##name##_lock(cpu, eaa(cpu, op));                                                    \
        NORMAL_NEXT();                                                                              \
    }

// Six handlers for each operation: a register and an immediate source at 8, 16 and 32 bits, so add
// gives adde8r8_lock, add8_mem_lock, adde16r16_lock and so on. The register forms pass the
// register's number, leaving the helper to read it, while the immediate forms pass the value
// itself; the two must not be swapped, since both would compile as plain integers. Memory is the
// destination in all six, because a form that writes a register has no memory update to lock.
#define NORMAL_LOCKED_ALU(name)                                                                     \
    NORMAL_LOCKED_REG(name##e8r8)                                                                   \
    NORMAL_LOCKED_IMM(name##8_mem)                                                                  \
    NORMAL_LOCKED_REG(name##e16r16)                                                                 \
    NORMAL_LOCKED_IMM(name##16_mem)                                                                 \
    NORMAL_LOCKED_REG(name##e32r32)                                                                 \
    NORMAL_LOCKED_IMM(name##32_mem)

// Seven operations at six forms each make 42 handlers. CMP is not in the list because it writes
// nothing back and x86 does not accept LOCK on it. ADC and SBB fit the same macro although they
// also consume the carry: the helper gets only cpu, the address and the source, so the incoming
// carry has to come from cpu.
NORMAL_LOCKED_ALU(add)
NORMAL_LOCKED_ALU(or)
NORMAL_LOCKED_ALU(adc)
NORMAL_LOCKED_ALU(sbb)
NORMAL_LOCKED_ALU(and)
NORMAL_LOCKED_ALU(sub)
NORMAL_LOCKED_ALU(xor)

NORMAL_LOCKED(cmpxchg8b)
NORMAL_LOCKED_REG(cmpxchge8r8)
NORMAL_LOCKED_REG(cmpxchge16r16)
NORMAL_LOCKED_REG(cmpxchge32r32)
NORMAL_LOCKED_REG(xchge8r8)
NORMAL_LOCKED_REG(xchge16r16)
NORMAL_LOCKED_REG(xchge32r32)
NORMAL_LOCKED_REG(xaddr8e8)
NORMAL_LOCKED_REG(xaddr16e16)
NORMAL_LOCKED_REG(xaddr32e32)
NORMAL_LOCKED(inc8_mem8)
NORMAL_LOCKED(inc16_mem16)
NORMAL_LOCKED(inc32_mem32)
NORMAL_LOCKED(dec8_mem8)
NORMAL_LOCKED(dec16_mem16)
NORMAL_LOCKED(dec32_mem32)
NORMAL_LOCKED(note8)
NORMAL_LOCKED(note16)
NORMAL_LOCKED(note32)
NORMAL_LOCKED(nege8)
NORMAL_LOCKED(nege16)
NORMAL_LOCKED(nege32)

// Bit operations: the immediate forms carry the decoder's mask and address the operand itself;
// the register forms move the address by the signed bit offset in whole words or dwords.
#define NORMAL_LOCKED_BIT(name)                                                                     \
    NORMAL_HANDLER(name##e16_lock) {                                                                \
        common_##name##e16_lock(cpu, eaa(cpu, op), op->imm & 0xFFFF);                               \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##e32_lock) {                                                                \
        common_##name##e32_lock(cpu, eaa(cpu, op), op->imm);                                        \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##e16r16_lock) {                                                             \
        BitLocation bit = bitLocation16(cpu, op, cpu->reg[op->reg]);                                \
        common_##name##e16r16_lock(cpu, bit.address, bit.mask);                                     \
        NORMAL_NEXT();                                                                              \
    }                                                                                               \
    NORMAL_HANDLER(name##e32r32_lock) {                                                             \
        BitLocation bit = bitLocation32(cpu, op, cpu->reg[op->reg]);                                \
        common_##name##e32r32_lock(cpu, bit.address, bit.mask);                                     \
        NORMAL_NEXT();                                                                              \
    }

NORMAL_LOCKED_BIT(bts)
NORMAL_LOCKED_BIT(btr)
NORMAL_LOCKED_BIT(btc)
