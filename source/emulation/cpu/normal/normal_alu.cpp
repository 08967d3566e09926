// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP and TEST in all operand forms, NOT, NEG, INC and DEC.
// Flags stay lazy; the lazy fields are written only after the memory accesses, so a faulting
// instruction leaves the flags of the one before it intact.

#include "emulation/cpu/normal/normal_alu.h"

using namespace normal_alu;

namespace {

// Register destination, memory source.
template <Alu O, Ea F, typename T>
__attribute__((flatten)) void aluRegMem(CPU* cpu, DecodedOp* op) {
    // The address is worked out before the destination register is written, so a register may
    // serve as both base and destination, as in add eax,[eax].
    U32 address = normalEa<F>(cpu, op);
    NORMAL_HOST(F, T, host, address, MMU::DIRECT_READ);
    // The carry has to be taken while the lazy fields still describe the earlier instruction.
    // setLazy overwrites them, after which getCF would answer for this one. Operations other than
    // ADC and SBB get 0 without evaluating any flag.
    U32 carry = carryIn<O>(cpu);
    // The load precedes setReg, so a fault here leaves the destination register unchanged too.
    T s = normalLoad<F, T>(cpu, op, host, address);
    T d = Operand<T>::reg(cpu, op->reg);
    T r = compute<O, T>(d, s, carry);
    // CMP and TEST skip the write; their result lives on only in the lazy fields.
    if (writesBack<O>()) {
        Operand<T>::setReg(cpu, op->reg, r);
    }
    // d was copied before setReg, so the flags are derived from the old destination. The carry
    // travels separately from s: for an 8-bit SBB with s = 0xFF and carry = 1, the sum 0x100 does
    // not fit in a byte, and folding it into src would lose the borrow.
    setLazy<O, T>(cpu, d, s, r, carry);
    NORMAL_NEXT();
}

// Memory destination with a register (Imm false) or an immediate source.
template <Alu O, Ea F, typename T, bool Imm>
__attribute__((flatten)) void aluMem(CPU* cpu, DecodedOp* op) {
    // Write access is requested only when the operation stores, so CMP and TEST need no more than
    // a readable operand.
    constexpr U64 access = writesBack<O>() ? (MMU::DIRECT_READ | MMU::DIRECT_WRITE) : MMU::DIRECT_READ;
    U32 address = normalEa<F>(cpu, op);
    NORMAL_HOST(F, T, host, address, access);
    // The immediate is cut to the operand width, so an imm of 0xFFFFFFFF becomes 0xFF for U8. Imm
    // is a template parameter, which settles the choice per instantiation rather than at run time.
    T s = Imm ? static_cast<T>(op->imm) : Operand<T>::reg(cpu, op->reg);
    U32 carry = carryIn<O>(cpu);
    T d = normalLoad<F, T>(cpu, op, host, address);
    T r = compute<O, T>(d, s, carry);
    if (writesBack<O>()) {
        // The carry, both operands and the result are all in locals by now. If the store faults,
        // no register has changed either, so running the instruction again would start from the
        // same inputs.
        normalStore<F, T>(cpu, op, host, address, r);
    }
    setLazy<O, T>(cpu, d, s, r, carry);
    NORMAL_NEXT();
}

// Selects the operation at compile time. Not leaves the flags alone, Neg replaces them all, and
// Inc and Dec keep CF, which is why the helpers below treat them differently.
enum class Unary { Not, Neg, Inc, Dec };

template <Unary O, typename T>
inline T unaryCompute(T v) {
    // U8 and U16 operands are promoted to int, so the casts bring the result back to the operand
    // width: Inc of 0xFF gives 0x100 and then 0x00, and Neg of 0x01 gives 0xFF.
    switch (O) {
        case Unary::Not: return static_cast<T>(~v);
        case Unary::Neg: return static_cast<T>(0 - v);
        case Unary::Inc: return static_cast<T>(v + 1);
        // Dec is handled by the default, so a new enumerator would decrement unless it gets its
        // own case.
        default: return static_cast<T>(v - 1);
    }
}

template <Unary O, typename T>
inline void unaryLazy(CPU* cpu, T v, T r, U32 carry) {
    switch (O) {
        // Nothing is written, so flags still pending from an earlier instruction stay valid.
        case Unary::Not:
            return;
        case Unary::Neg:
            // Negation is recorded as the subtraction 0 - v, with v as it was before the change.
            cpu->dst = 0;
            cpu->src = v;
            cpu->result = r;
            // The 8-bit constant is passed at every width; the T given to lazyAt is what tells the
            // widths apart.
            cpu->lazyFlagsIndex = lazyAt<T>(lazyNeg8);
            return;
        case Unary::Inc:
        case Unary::Dec:
            // CF is the one from before and the rest follows from the result.
            cpu->oldCF = carry;
            // dst and src keep values from some earlier instruction, so flag code for these
            // entries must not use them. The result is enough: an 8-bit INC overflows exactly when
            // it yields 0x80, a DEC when it yields 0x7F.
            cpu->result = r;
            cpu->lazyFlagsIndex = lazyAt<T>(O == Unary::Inc ? lazyInc8 : lazyDec8);
            return;
    }
}

template <Unary O>
inline U32 unaryCarry(CPU* cpu) {
    // NOT and NEG avoid the cost of evaluating CF; the 0 they receive is ignored by unaryLazy.
    return (O == Unary::Inc || O == Unary::Dec) ? cpu->getCF() : 0;
}

template <Unary O, typename T>
inline void unaryReg(CPU* cpu, DecodedOp* op) {
    // This must come before unaryLazy, which replaces the state that getCF works from.
    U32 carry = unaryCarry<O>(cpu);
    T v = Operand<T>::reg(cpu, op->reg);
    T r = unaryCompute<O, T>(v);
    Operand<T>::setReg(cpu, op->reg, r);
    unaryLazy<O, T>(cpu, v, r, carry);
}

template <Unary O, Ea F, typename T>
__attribute__((flatten)) void unaryMem(CPU* cpu, DecodedOp* op) {
    U32 address = normalEa<F>(cpu, op);
    // Both rights are requested up front because the same location is read and then written back.
    NORMAL_HOST(F, T, host, address, MMU::DIRECT_READ | MMU::DIRECT_WRITE);
    U32 carry = unaryCarry<O>(cpu);
    T v = normalLoad<F, T>(cpu, op, host, address);
    T r = unaryCompute<O, T>(v);
    normalStore<F, T>(cpu, op, host, address, r);
    unaryLazy<O, T>(cpu, v, r, carry);
    NORMAL_NEXT();
}

}  // namespace

// The five forms of one operation at one width; the memory forms are templates specialised by
// address form, whose general form is the named handler.
#define NORMAL_ALU_WIDTH(name, O, T, bits)                                                  \
    NORMAL_FAST_HANDLER(name##r##bits##e##bits) {                                           \
        [[clang::musttail]] return aluRegMem<O, Ea::General, T>(cpu, op);                   \
    }                                                                                       \
    NORMAL_FAST_HANDLER(name##e##bits##r##bits) {                                           \
        [[clang::musttail]] return aluMem<O, Ea::General, T, false>(cpu, op);               \
    }                                                                                       \
    NORMAL_FAST_HANDLER(name##r##bits##r##bits) {                                           \
        aluReg<O, T>(cpu, op, Operand<T>::reg(cpu, op->rm));                                \
        NORMAL_NEXT();                                                                      \
    }                                                                                       \
    NORMAL_FAST_HANDLER(name##bits##_reg) {                                                 \
        aluReg<O, T>(cpu, op, static_cast<T>(op->imm));                                     \
        NORMAL_NEXT();                                                                      \
    }                                                                                       \
    NORMAL_FAST_HANDLER(name##bits##_mem) {                                                 \
        [[clang::musttail]] return aluMem<O, Ea::General, T, true>(cpu, op);                \
    }

// Yields fifteen handlers per operation, five forms at three widths. For add at 8 bits they are
// addr8e8, adde8r8, addr8r8, add8_reg and add8_mem.
#define NORMAL_ALU(name, O)                 \
    NORMAL_ALU_WIDTH(name, O, U8, 8)        \
    NORMAL_ALU_WIDTH(name, O, U16, 16)      \
    NORMAL_ALU_WIDTH(name, O, U32, 32)

// The words or, and and xor are operator tokens in C++. They work as macro arguments only because
// they are always pasted into longer identifiers, such as orr8e8.
NORMAL_ALU(add, Alu::Add)
NORMAL_ALU(or, Alu::Or)
NORMAL_ALU(adc, Alu::Adc)
NORMAL_ALU(sbb, Alu::Sbb)
NORMAL_ALU(and, Alu::And)
NORMAL_ALU(sub, Alu::Sub)
NORMAL_ALU(xor, Alu::Xor)
NORMAL_ALU(cmp, Alu::Cmp)

// TEST has no register-from-memory form.
#define NORMAL_TEST_WIDTH(T, bits)                                  \
    NORMAL_FAST_HANDLER(teste##bits##r##bits) {                     \
        [[clang::musttail]] return aluMem<Alu::Test, Ea::General, T, false>(cpu, op); \
    }                                                               \
    NORMAL_FAST_HANDLER(testr##bits##r##bits) {                     \
        aluReg<Alu::Test, T>(cpu, op, Operand<T>::reg(cpu, op->rm)); \
        NORMAL_NEXT();                                              \
    }                                                               \
    NORMAL_FAST_HANDLER(test##bits##_reg) {                         \
        aluReg<Alu::Test, T>(cpu, op, static_cast<T>(op->imm));     \
        NORMAL_NEXT();                                              \
    }                                                               \
    NORMAL_FAST_HANDLER(test##bits##_mem) {                         \
        [[clang::musttail]] return aluMem<Alu::Test, Ea::General, T, true>(cpu, op); \
    }

NORMAL_TEST_WIDTH(U8, 8)
NORMAL_TEST_WIDTH(U16, 16)
NORMAL_TEST_WIDTH(U32, 32)

#define NORMAL_UNARY(regName, memName, O, T) \
    NORMAL_FAST_HANDLER(regName) {                \
        unaryReg<O, T>(cpu, op);             \
        NORMAL_NEXT();                       \
    }                                        \
    NORMAL_FAST_HANDLER(memName) {           \
        [[clang::musttail]] return unaryMem<O, Ea::General, T>(cpu, op); \
    }

NORMAL_UNARY(notr8, note8, Unary::Not, U8)
NORMAL_UNARY(notr16, note16, Unary::Not, U16)
NORMAL_UNARY(notr32, note32, Unary::Not, U32)
NORMAL_UNARY(negr8, nege8, Unary::Neg, U8)
NORMAL_UNARY(negr16, nege16, Unary::Neg, U16)
NORMAL_UNARY(negr32, nege32, Unary::Neg, U32)
NORMAL_UNARY(inc8_reg, inc8_mem8, Unary::Inc, U8)
NORMAL_UNARY(inc16_reg, inc16_mem16, Unary::Inc, U16)
NORMAL_UNARY(inc32_reg, inc32_mem32, Unary::Inc, U32)
NORMAL_UNARY(dec8_reg, dec8_mem8, Unary::Dec, U8)
NORMAL_UNARY(dec16_reg, dec16_mem16, Unary::Dec, U16)
NORMAL_UNARY(dec32_reg, dec32_mem32, Unary::Dec, U32)

// The address forms of the memory handlers at 8 and 32 bits.
#define NORMAL_ALU_FORMS_WIDTH(name, O, T, bits)                                                              \
    {Instruction::name##r##bits##e##bits, {aluRegMem<O, Ea::NoIndex, T>, aluRegMem<O, Ea::Indexed, T>}},   \
    {Instruction::name##e##bits##r##bits, {aluMem<O, Ea::NoIndex, T, false>, aluMem<O, Ea::Indexed, T, false>}}, \
    {Instruction::name##bits##_mem, {aluMem<O, Ea::NoIndex, T, true>, aluMem<O, Ea::Indexed, T, true>}},
#define NORMAL_ALU_FORMS(name, O) NORMAL_ALU_FORMS_WIDTH(name, O, U8, 8) NORMAL_ALU_FORMS_WIDTH(name, O, U32, 32)

extern const NormalFormEntry normalAluForms[] = {
    NORMAL_ALU_FORMS(add, Alu::Add)
    NORMAL_ALU_FORMS(or, Alu::Or)
    NORMAL_ALU_FORMS(adc, Alu::Adc)
    NORMAL_ALU_FORMS(sbb, Alu::Sbb)
    NORMAL_ALU_FORMS(and, Alu::And)
    NORMAL_ALU_FORMS(sub, Alu::Sub)
    NORMAL_ALU_FORMS(xor, Alu::Xor)
    NORMAL_ALU_FORMS(cmp, Alu::Cmp)
    {Instruction::teste8r8, {aluMem<Alu::Test, Ea::NoIndex, U8, false>, aluMem<Alu::Test, Ea::Indexed, U8, false>}},
    {Instruction::teste32r32, {aluMem<Alu::Test, Ea::NoIndex, U32, false>, aluMem<Alu::Test, Ea::Indexed, U32, false>}},
    {Instruction::test8_mem, {aluMem<Alu::Test, Ea::NoIndex, U8, true>, aluMem<Alu::Test, Ea::Indexed, U8, true>}},
    {Instruction::test32_mem, {aluMem<Alu::Test, Ea::NoIndex, U32, true>, aluMem<Alu::Test, Ea::Indexed, U32, true>}},
    {Instruction::inc32_mem32, {unaryMem<Unary::Inc, Ea::NoIndex, U32>, unaryMem<Unary::Inc, Ea::Indexed, U32>}},
    {Instruction::dec32_mem32, {unaryMem<Unary::Dec, Ea::NoIndex, U32>, unaryMem<Unary::Dec, Ea::Indexed, U32>}},
};
// Computed from the array, so added rows are counted automatically. The explicit extern is needed
// because a namespace-scope const otherwise has internal linkage in C++.
extern const U32 normalAluFormCount = sizeof(normalAluForms) / sizeof(normalAluForms[0]);
