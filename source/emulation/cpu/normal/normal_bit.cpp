// BT, BTS, BTR, BTC, BSF, BSR, XCHG, CMPXCHG, XADD, BSWAP and CMPXCHG8B without LOCK. Every
// XCHG with memory decodes to its locked twin; the plain memory forms here only fill their slots.

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/normal/normal.h"

// The eight forms of one bit-test operation; immediates arrive as masks from the decoder.
#define NORMAL_BIT_TEST(name)                                                        \
    NORMAL_FAST_HANDLER(name##r16r16) {                                                   \
        common_##name##r16r16(cpu, op->rm, op->reg);                                 \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_FAST_HANDLER(name##r32r32) {                                                   \
        common_##name##r32r32(cpu, op->rm, op->reg);                                 \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(name##e16r16) {                                                   \
        common_##name##e16r16(cpu, op, op->reg);                                     \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(name##e32r32) {                                                   \
        common_##name##e32r32(cpu, op, op->reg);                                     \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_FAST_HANDLER(name##r16) {                                                      \
        common_##name##r16(cpu, op->imm & 0xFFFF, op->reg);                          \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_FAST_HANDLER(name##r32) {                                                      \
        common_##name##r32(cpu, op->imm, op->reg);                                   \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(name##e16) {                                                      \
        common_##name##e16(cpu, op->imm & 0xFFFF, eaa(cpu, op), op->reg);            \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(name##e32) {                                                      \
        common_##name##e32(cpu, op->imm, eaa(cpu, op), op->reg);                     \
        NORMAL_NEXT();                                                               \
    }

// Each line yields eight handlers. For the immediate forms, bit 5 arrives as the mask 0x20, and
// the 16-bit ones keep only the low 16 mask bits. The memory forms with a register offset hand op
// itself to the helper instead of a finished address, because on x86 such an offset may reach
// outside the addressed operand: offset 35 at 32 bits means bit 3 of the following dword.
NORMAL_BIT_TEST(bt)
NORMAL_BIT_TEST(bts)
NORMAL_BIT_TEST(btr)
NORMAL_BIT_TEST(btc)

#define NORMAL_BIT_SCAN(name, bits)                                                  \
    NORMAL_FAST_HANDLER(name##r##bits##r##bits) {                                         \
        common_##name##r##bits##r##bits(cpu, op->rm, op->reg);                       \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(name##r##bits##e##bits) {                                         \
        common_##name##r##bits##e##bits(cpu, eaa(cpu, op), op->reg);                 \
        NORMAL_NEXT();                                                               \
    }

NORMAL_BIT_SCAN(bsf, 16)
NORMAL_BIT_SCAN(bsf, 32)
NORMAL_BIT_SCAN(bsr, 16)
NORMAL_BIT_SCAN(bsr, 32)

namespace {

// XCHG affects no flags, so the lazy fields are left untouched here and in the memory form.
template <typename T>
void exchangeRegisters(CPU* cpu, DecodedOp* op) {
    // Both values are held in locals before either register is written; otherwise the second write
    // would copy back what the first had just stored. Naming one register twice leaves it
    // unchanged.
    T a = Operand<T>::reg(cpu, op->reg);
    T b = Operand<T>::reg(cpu, op->rm);
    Operand<T>::setReg(cpu, op->reg, b);
    Operand<T>::setReg(cpu, op->rm, a);
}

// A plain read and write; the decoder never produces these values.
template <typename T>
void exchangeMemory(CPU* cpu, DecodedOp* op) {
    // The address is computed once, before the register changes, so the read and the write hit the
    // same location even when op->reg is part of the address.
    U32 address = eaa(cpu, op);
    T m = Operand<T>::read(cpu, op, address);
    // The register still holds its old value here. Writing memory first means that a faulting
    // write leaves the register as it was.
    Operand<T>::write(cpu, op, address, Operand<T>::reg(cpu, op->reg));
    Operand<T>::setReg(cpu, op->reg, m);
}

// Records an addition the same way as setLazy does for Alu::Add, for both XADD forms. Callers must
// pass the operands as they were before the exchange, since the carry and overflow of an addition
// depend on them.
template <typename T>
void setAddFlags(CPU* cpu, T d, T s, T r) {
    cpu->dst = d;
    cpu->src = s;
    cpu->result = r;
    cpu->lazyFlagsIndex = lazyAt<T>(lazyAdd8);
}

// The source register gets the old destination first, so naming one register twice leaves the
// sum in it.
template <typename T>
void exchangeAddRegisters(CPU* cpu, DecodedOp* op) {
    // The destination is rm and the source is reg. With rm = 5 and reg = 3, rm ends as 8 and reg
    // as 5.
    T d = Operand<T>::reg(cpu, op->rm);
    T s = Operand<T>::reg(cpu, op->reg);
    T r = static_cast<T>(d + s);
    // The order of these two writes matters only when both operands name the same register. With 5
    // in it, this line stores 5 and the next one 10; swapped, the sum would be lost.
    Operand<T>::setReg(cpu, op->reg, d);
    Operand<T>::setReg(cpu, op->rm, r);
    // The locals are passed because the registers no longer hold the operands.
    setAddFlags<T>(cpu, d, s, r);
}

// Here the sum goes to memory and the old memory value to the register, so the two destinations
// can never coincide as they can in the register form.
template <typename T>
void exchangeAddMemory(CPU* cpu, DecodedOp* op) {
    // Taken before op->reg is replaced, since that register may also take part in the address.
    U32 address = eaa(cpu, op);
    T d = Operand<T>::read(cpu, op, address);
    T s = Operand<T>::reg(cpu, op->reg);
    // The cast wraps the sum to the operand width: 0xF0 + 0x20 gives 0x10 for U8. The carry out
    // can still be recovered from the operands saved with the flags.
    T r = static_cast<T>(d + s);
    // The write comes before the flags and the register are updated. If it faults, both are still
    // as they were, and the instruction can be run again from the start with the same source
    // value.
    Operand<T>::write(cpu, op, address, r);
    setAddFlags<T>(cpu, d, s, r);
    // The register receives the value read from memory, not the sum.
    Operand<T>::setReg(cpu, op->reg, d);
}

}  // namespace

// Six handlers per width. CMPXCHG is left entirely to the common helpers, flags included, while
// XCHG and XADD use the templates above. The register form of the CMPXCHG helper takes reg before
// rm, the opposite of the bit-test helpers, so the arguments cannot be copied from one family to
// the other. In the XADD memory handler the e operand is the destination, although it comes last
// in the name.
#define NORMAL_EXCHANGE(bits, T)                                                     \
    NORMAL_FAST_HANDLER(xchgr##bits##r##bits) {                                           \
        exchangeRegisters<T>(cpu, op);                                               \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(xchge##bits##r##bits) {                                           \
        exchangeMemory<T>(cpu, op);                                                  \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_FAST_HANDLER(cmpxchgr##bits##r##bits) {                                        \
        common_cmpxchgr##bits##r##bits(cpu, op->reg, op->rm);                        \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(cmpxchge##bits##r##bits) {                                        \
        common_cmpxchge##bits##r##bits(cpu, eaa(cpu, op), op->reg);                  \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_FAST_HANDLER(xaddr##bits##r##bits) {                                           \
        exchangeAddRegisters<T>(cpu, op);                                            \
        NORMAL_NEXT();                                                               \
    }                                                                                \
    NORMAL_HANDLER(xaddr##bits##e##bits) {                                           \
        exchangeAddMemory<T>(cpu, op);                                               \
        NORMAL_NEXT();                                                               \
    }

// The number is pasted into the handler and helper names while the type instantiates the
// templates, so the two must agree.
NORMAL_EXCHANGE(8, U8)
NORMAL_EXCHANGE(16, U16)
NORMAL_EXCHANGE(32, U32)

NORMAL_HANDLER(cmpxchgg8b) {
    // Only the address is passed, because the other operands of CMPXCHG8B are fixed by the
    // instruction: EDX:EAX is compared and ECX:EBX is the replacement.
    common_cmpxchg8b(cpu, eaa(cpu, op));
    NORMAL_NEXT();
}

NORMAL_FAST_HANDLER(bswap32) {
    // Reverses the four bytes, so 0x12345678 becomes 0x78563412. The whole 32-bit register is
    // replaced and no lazy field is written, as BSWAP affects no flags.
    cpu->reg[op->reg] = __builtin_bswap32(cpu->reg[op->reg]);
    NORMAL_NEXT();
}
