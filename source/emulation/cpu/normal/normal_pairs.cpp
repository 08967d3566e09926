// Two simple instructions that follow one another in a block run as one handler: register moves
// and ALU operations, shifts and rotates by a constant, pushes and pops of a register, loads,
// stores and LEA. Long straight runs of such instructions (unrolled hashing, the spills of
// compiled code) otherwise cost one indirect jump each, which the host predicts poorly once the
// run is longer than its predictor remembers; a pair halves the jumps.
//
// The second op stays in the block as it was. The pair runs both only while that op still has
// its own handler, so a removed second op (which has the removed-op handler) or the single-step
// copy (followed by the step's sentinel) runs the first alone. A memory operand that its page
// entry cannot serve leaves for the general handler of its instruction before that instruction
// changed anything: of the first, or of the second once the first is done.

#include "emulation/cpu/normal/normal_pairs.h"

#include <array>
#include <tuple>
#include <utility>

#include "emulation/cpu/normal/normal_alu.h"
#include "emulation/cpu/normal/normal_move.h"
#include "emulation/cpu/normal/normal_shift.h"

void normal_movr32r32(CPU* cpu, DecodedOp* op);
void normal_movr32(CPU* cpu, DecodedOp* op);
void normal_addr32r32(CPU* cpu, DecodedOp* op);
void normal_subr32r32(CPU* cpu, DecodedOp* op);
void normal_andr32r32(CPU* cpu, DecodedOp* op);
void normal_orr32r32(CPU* cpu, DecodedOp* op);
void normal_xorr32r32(CPU* cpu, DecodedOp* op);
void normal_add32_reg(CPU* cpu, DecodedOp* op);
void normal_sub32_reg(CPU* cpu, DecodedOp* op);
void normal_and32_reg(CPU* cpu, DecodedOp* op);
void normal_rol32_reg_op(CPU* cpu, DecodedOp* op);
void normal_ror32_reg_op(CPU* cpu, DecodedOp* op);
void normal_shl32_reg_op(CPU* cpu, DecodedOp* op);
void normal_shr32_reg_op(CPU* cpu, DecodedOp* op);
void normal_pushEd_reg(CPU* cpu, DecodedOp* op);
void normal_popEd_reg(CPU* cpu, DecodedOp* op);

namespace {

using namespace normal_alu;
using namespace normal_move;
using namespace normal_shift;

// A kind of instruction that pairs: the handler it has alone, and its work without the chaining,
// which answers false, having changed nothing, where its memory cannot be served directly.
struct MoveRegister {
    static constexpr OpHandler single = normal_movr32r32;
    static bool run(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = cpu->reg[op->rm];
        return true;
    }
};

struct MoveImmediate {
    static constexpr OpHandler single = normal_movr32;
    static bool run(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = op->imm;
        return true;
    }
};

template <Alu O, OpHandler SINGLE>
struct AluRegister {
    static constexpr OpHandler single = SINGLE;
    static bool run(CPU* cpu, DecodedOp* op) {
        aluReg<O, U32>(cpu, op, cpu->reg[op->rm]);
        return true;
    }
};

template <Alu O, OpHandler SINGLE>
struct AluImmediate {
    static constexpr OpHandler single = SINGLE;
    static bool run(CPU* cpu, DecodedOp* op) {
        aluReg<O, U32>(cpu, op, op->imm);
        return true;
    }
};

template <Shift O, OpHandler SINGLE>
struct ShiftImmediate {
    static constexpr OpHandler single = SINGLE;
    static bool run(CPU* cpu, DecodedOp* op) {
        shiftFixed<O, U32, false>(cpu, op, op->reg, op->imm);
        return true;
    }
};

struct PushRegister {
    static constexpr OpHandler single = normal_pushEd_reg;
    static bool run(CPU* cpu, DecodedOp* op) {
        U8* slot;
        U32 newEsp;
        if (!normalPushSlot<U32>(cpu, slot, newEsp)) {
            return false;
        }
        normalHostStore<U32>(slot, cpu->reg[op->reg]);
        cpu->reg[4] = newEsp;
        return true;
    }
};

struct PopRegister {
    static constexpr OpHandler single = normal_popEd_reg;
    static bool run(CPU* cpu, DecodedOp* op) {
        U8* slot;
        U32 newEsp;
        if (!normalPopSlot<U32>(cpu, slot, newEsp)) {
            return false;
        }
        U32 value = normalHostLoad<U32>(slot);
        cpu->reg[4] = newEsp;
        cpu->reg[op->reg] = value;
        return true;
    }
};

template <Ea F>
struct Load {
    static constexpr OpHandler single = moveFromMemory<F, U32, U32, U32>;
    static bool run(CPU* cpu, DecodedOp* op) {
        U8* host;
        if (!normalDirect<U32, MMU::DIRECT_READ>(cpu, normalEa<F>(cpu, op), host)) {
            return false;
        }
        cpu->reg[op->reg] = normalHostLoad<U32>(host);
        return true;
    }
};

template <Ea F>
struct Store {
    static constexpr OpHandler single = moveToMemory<F, U32, false>;
    static bool run(CPU* cpu, DecodedOp* op) {
        U8* host;
        if (!normalDirect<U32, MMU::DIRECT_WRITE>(cpu, normalEa<F>(cpu, op), host)) {
            return false;
        }
        normalHostStore<U32>(host, cpu->reg[op->reg]);
        return true;
    }
};

template <Ea F>
struct LoadAddress {
    static constexpr OpHandler single = loadEffectiveAddress<F>;
    static bool run(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = normalEa<F>(cpu, op);
        return true;
    }
};

using Kinds = std::tuple<
    MoveRegister, MoveImmediate,
    AluRegister<Alu::Add, normal_addr32r32>, AluRegister<Alu::Sub, normal_subr32r32>,
    AluRegister<Alu::And, normal_andr32r32>, AluRegister<Alu::Or, normal_orr32r32>,
    AluRegister<Alu::Xor, normal_xorr32r32>,
    AluImmediate<Alu::Add, normal_add32_reg>, AluImmediate<Alu::Sub, normal_sub32_reg>,
    AluImmediate<Alu::And, normal_and32_reg>,
    ShiftImmediate<Shift::Rol, normal_rol32_reg_op>, ShiftImmediate<Shift::Ror, normal_ror32_reg_op>,
    ShiftImmediate<Shift::Shl, normal_shl32_reg_op>, ShiftImmediate<Shift::Shr, normal_shr32_reg_op>,
    PushRegister, PopRegister,
    Load<Ea::NoIndex>, Load<Ea::Indexed>, Store<Ea::NoIndex>, Store<Ea::Indexed>,
    LoadAddress<Ea::NoIndex>, LoadAddress<Ea::Indexed>>;

constexpr size_t KIND_COUNT = std::tuple_size_v<Kinds>;

template <class A, class B>
void pairHandler(CPU* cpu, DecodedOp* op) {
    DecodedOp* second = op + 1;
    if (second->handler() != B::single) [[unlikely]] {
        [[clang::musttail]] return A::single(cpu, op);
    }
    if (!A::run(cpu, op)) [[unlikely]] {
        OpHandler general = normalOps[static_cast<U32>(op->inst)];
        [[clang::musttail]] return general(cpu, op);
    }
    if (!B::run(cpu, second)) [[unlikely]] {
        OpHandler general = normalOps[static_cast<U32>(second->inst)];
        [[clang::musttail]] return general(cpu, second);
    }
    DecodedOp* next = op + 2;
    [[clang::musttail]] return next->handler()(cpu, next);
}

template <size_t A, size_t... B>
constexpr std::array<OpHandler, KIND_COUNT> pairsAfter(std::index_sequence<B...>) {
    return {pairHandler<std::tuple_element_t<A, Kinds>, std::tuple_element_t<B, Kinds>>...};
}

template <size_t... A>
constexpr std::array<std::array<OpHandler, KIND_COUNT>, KIND_COUNT> allPairs(std::index_sequence<A...>) {
    return {pairsAfter<A>(std::make_index_sequence<KIND_COUNT>())...};
}

template <size_t... K>
constexpr std::array<OpHandler, KIND_COUNT> allSingles(std::index_sequence<K...>) {
    return {std::tuple_element_t<K, Kinds>::single...};
}

constexpr std::array<std::array<OpHandler, KIND_COUNT>, KIND_COUNT> pairs =
    allPairs(std::make_index_sequence<KIND_COUNT>());
constexpr std::array<OpHandler, KIND_COUNT> singles = allSingles(std::make_index_sequence<KIND_COUNT>());

// The kind whose handler alone is the op's, or KIND_COUNT.
size_t kindOf(const DecodedOp* op) {
    OpHandler handler = op->handler();
    for (size_t k = 0; k < KIND_COUNT; k++) {
        if (singles[k] == handler) {
            return k;
        }
    }
    return KIND_COUNT;
}

}  // namespace

OpHandler normalPairHandler(const DecodedOp* first, const DecodedOp* second) {
    size_t a = kindOf(first);
    size_t b = a < KIND_COUNT ? kindOf(second) : KIND_COUNT;
    return b < KIND_COUNT ? pairs[a][b] : nullptr;
}
