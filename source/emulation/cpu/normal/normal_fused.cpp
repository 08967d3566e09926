// A compare, test or decrement followed in its block by a conditional jump runs as one handler:
// it leaves the same lazy flags as the first instruction's own handler, reads the jump's condition
// straight from the operands and continues where the jump leads. The jump op stays in the block
// as it was; the pair is only taken together while the op after the compare still runs that
// jump's handler, so a removed jump (which has the removed-op handler) or the single-step copy
// (followed by the step's sentinel) runs the first instruction alone through its own handler.

#include <array>
#include <type_traits>
#include <utility>

#include "emulation/cpu/normal/normal.h"
#include "emulation/cpu/normal/normal_fused.h"

namespace {

enum class Fused : U32 {
    CmpRR32, CmpRI32, CmpRM32, CmpMR32, CmpMI32, TestRR32, TestRI32,
    CmpRR8, CmpRI8, CmpMI8, TestRR8, TestRI8, Dec32, Count,
};

constexpr U32 FUSED_KINDS = static_cast<U32>(Fused::Count);

template <Fused K>
constexpr bool isByte() {
    return K == Fused::CmpRR8 || K == Fused::CmpRI8 || K == Fused::CmpMI8 || K == Fused::TestRR8 ||
           K == Fused::TestRI8;
}

template <Fused K>
constexpr bool isTest() {
    return K == Fused::TestRR32 || K == Fused::TestRI32 || K == Fused::TestRR8 || K == Fused::TestRI8;
}

template <Fused K>
constexpr bool readsMemory() {
    return K == Fused::CmpRM32 || K == Fused::CmpMR32 || K == Fused::CmpMI32 || K == Fused::CmpMI8;
}

// The first instruction's operands, as its own handler reads them; a memory operand comes from
// host, or through Operand in the general form (its fault leaves the pair not begun).
template <Fused K, Ea F, typename T>
__attribute__((always_inline)) inline void operands(CPU* cpu, DecodedOp* op, U8* host, U32 address, T& d, T& s) {
    switch (K) {
        case Fused::CmpRR32: case Fused::TestRR32: case Fused::CmpRR8: case Fused::TestRR8:
            d = Operand<T>::reg(cpu, op->reg);
            s = Operand<T>::reg(cpu, op->rm);
            return;
        case Fused::CmpRI32: case Fused::TestRI32: case Fused::CmpRI8: case Fused::TestRI8:
            d = Operand<T>::reg(cpu, op->reg);
            s = static_cast<T>(op->imm);
            return;
        case Fused::CmpRM32:
            s = normalLoad<F, T>(cpu, op, host, address);
            d = Operand<T>::reg(cpu, op->reg);
            return;
        case Fused::CmpMR32:
            d = normalLoad<F, T>(cpu, op, host, address);
            s = Operand<T>::reg(cpu, op->reg);
            return;
        case Fused::CmpMI32: case Fused::CmpMI8:
            d = normalLoad<F, T>(cpu, op, host, address);
            s = static_cast<T>(op->imm);
            return;
        default:
            d = Operand<T>::reg(cpu, op->reg);
            s = 1;
            return;
    }
}

// F is the address form of a memory operand (General for the register forms).
template <Fused K, Ea F, U32 CODE>
void fusedHandler(CPU* cpu, DecodedOp* op) {
    using T = std::conditional_t<isByte<K>(), U8, U32>;
    using S = std::conditional_t<isByte<K>(), S8, S32>;
    // The jump is still there: a removal of it gives this op its own handler back first, and a
    // single step runs the op's own handler (normalAloneHandler).
    DecodedOp* jump = op + 1;
    U32 address = readsMemory<K>() ? normalEa<F>(cpu, op) : 0;
    NORMAL_HOST(F, T, host, address, MMU::DIRECT_READ);
    T d, s;
    U32 carry = K == Fused::Dec32 ? cpu->getCF() : 0;
    operands<K, F, T>(cpu, op, host, address, d, s);
    T r;
    U32 cf, of;
    if (isTest<K>()) {
        r = static_cast<T>(d & s);
        cf = 0;
        of = 0;
        cpu->result = r;
        cpu->lazyFlagsIndex = lazyAt<T>(lazyTest8);
    } else if (K == Fused::Dec32) {
        r = static_cast<T>(d - 1);
        cf = carry;
        of = r == 0x7FFFFFFF;
        Operand<T>::setReg(cpu, op->reg, r);
        cpu->oldCF = carry;
        cpu->result = r;
        cpu->lazyFlagsIndex = lazyDec32;
    } else {
        r = static_cast<T>(d - s);
        cf = d < s;
        of = static_cast<T>((d ^ s) & (d ^ r)) >> (sizeof(T) * 8 - 1);
        cpu->dst = d;
        cpu->src = s;
        cpu->result = r;
        cpu->lazyFlagsIndex = lazyAt<T>(lazyCmp8);
    }
    if (conditionOf<T, S>(CODE, cf, of, r)) {
        NORMAL_BRANCH_TO(jump, normalEipAfter(cpu, jump) + jump->imm);
    }
    NORMAL_FOLLOW_LINK(jump + 1);
}

template <Fused K, Ea F, U32... CODES>
constexpr std::array<OpHandler, 16> handlersOf(std::integer_sequence<U32, CODES...>) {
    return {fusedHandler<K, F, CODES>...};
}

// By kind, address form (the register kinds have only the general one) and condition.
template <U32... KINDS>
constexpr std::array<std::array<std::array<OpHandler, 16>, 3>, FUSED_KINDS> allHandlers(
    std::integer_sequence<U32, KINDS...>) {
    return {std::array<std::array<OpHandler, 16>, 3>{
        handlersOf<static_cast<Fused>(KINDS), Ea::General>(std::make_integer_sequence<U32, 16>()),
        handlersOf<static_cast<Fused>(KINDS), readsMemory<static_cast<Fused>(KINDS)>() ? Ea::NoIndex : Ea::General>(
            std::make_integer_sequence<U32, 16>()),
        handlersOf<static_cast<Fused>(KINDS), readsMemory<static_cast<Fused>(KINDS)>() ? Ea::Indexed : Ea::General>(
            std::make_integer_sequence<U32, 16>())}...};
}

constexpr std::array<std::array<std::array<OpHandler, 16>, 3>, FUSED_KINDS> fusedHandlers =
    allHandlers(std::make_integer_sequence<U32, FUSED_KINDS>());

// The fused kind of an instruction that may lead a pair, or Count.
Fused fusedKindOf(Instruction inst) {
    switch (inst) {
        case Instruction::cmpr32r32: return Fused::CmpRR32;
        case Instruction::cmp32_reg: return Fused::CmpRI32;
        case Instruction::cmpr32e32: return Fused::CmpRM32;
        case Instruction::cmpe32r32: return Fused::CmpMR32;
        case Instruction::cmp32_mem: return Fused::CmpMI32;
        case Instruction::testr32r32: return Fused::TestRR32;
        case Instruction::test32_reg: return Fused::TestRI32;
        case Instruction::cmpr8r8: return Fused::CmpRR8;
        case Instruction::cmp8_reg: return Fused::CmpRI8;
        case Instruction::cmp8_mem: return Fused::CmpMI8;
        case Instruction::testr8r8: return Fused::TestRR8;
        case Instruction::test8_reg: return Fused::TestRI8;
        case Instruction::dec32_reg: return Fused::Dec32;
        default: return Fused::Count;
    }
}

}  // namespace

bool normalLeadsFusedPair(Instruction inst) {
    return fusedKindOf(inst) != Fused::Count;
}

OpHandler normalFusedHandler(const DecodedOp* first, const DecodedOp* second) {
    Fused kind = fusedKindOf(first->inst);
    U32 jump = static_cast<U32>(second->inst) - static_cast<U32>(Instruction::jumpO);
    if (kind == Fused::Count || jump >= 16 || (first->opFlags & OP_FLAG_LOCK)) {
        return nullptr;
    }
    return fusedHandlers[static_cast<U32>(kind)][static_cast<U32>(normalEaForm(first))][jump];
}
