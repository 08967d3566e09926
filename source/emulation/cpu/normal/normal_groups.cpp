// Two to four simple instructions that follow one another in a block run as one handler: register
// moves and ALU operations, shifts and rotates by a constant, pushes and pops of a register,
// loads, stores and LEA. Long straight runs of such instructions (unrolled hashing, the spills of
// compiled code) otherwise cost one indirect jump each, which the host predicts poorly once the
// run is longer than its predictor remembers; a group of two to four halves to quarters the jumps.
//
// Every op of a run carries the group that starts at it, so a branch into the middle of a run
// (the head of a loop, most often) runs grouped too. A group does not look whether its later ops
// are still there (that look cost a tenth of a hashing loop's time): removing an op gives the
// three ops before it in its block their own handlers back, and a single step runs the op's own
// handler (normalAloneHandler). A memory operand that its page entry cannot serve leaves for the
// general handler of its instruction before that instruction changed anything, with the
// instructions before it in the group done.

#include "emulation/cpu/normal/normal_groups.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "emulation/cpu/normal/normal_alu.h"
#include "emulation/cpu/normal/normal_fused.h"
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

// What a kind does with the arithmetic flags: nothing, a whole new lazy state that owes nothing
// to the one before, or a change that keeps part of the one before (the rotates).
enum class FlagUse { None, Replace, Modify };

// A kind of instruction that groups: the handler it has alone, and its work without the chaining,
// which answers false, having changed nothing, where its memory cannot be served directly (only
// the kinds that can fail do). Kinds that use the flags also do their work without them (quiet),
// for when a later op of the group replaces the flags before anything can see them.
struct NoFlags {
    static constexpr FlagUse flags = FlagUse::None;
};

struct MoveRegister : NoFlags {
    static constexpr bool canFail = false;
    static constexpr OpHandler single = normal_movr32r32;
    static bool run(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = cpu->reg[op->rm];
        return true;
    }
};

struct MoveImmediate : NoFlags {
    static constexpr bool canFail = false;
    static constexpr OpHandler single = normal_movr32;
    static bool run(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = op->imm;
        return true;
    }
};

// ADD, SUB, AND, OR and XOR with a register or an immediate source read no flag and replace
// them all.
template <Alu O, bool Imm, OpHandler SINGLE>
struct AluOperation {
    static constexpr FlagUse flags = FlagUse::Replace;
    static constexpr bool canFail = false;
    static constexpr OpHandler single = SINGLE;
    static U32 source(CPU* cpu, DecodedOp* op) { return Imm ? op->imm : cpu->reg[op->rm]; }
    static bool run(CPU* cpu, DecodedOp* op) {
        aluReg<O, U32>(cpu, op, source(cpu, op));
        return true;
    }
    static void runQuiet(CPU* cpu, DecodedOp* op) {
        cpu->reg[op->reg] = compute<O, U32>(cpu->reg[op->reg], source(cpu, op), 0);
    }
};

template <Alu O, OpHandler SINGLE>
using AluRegister = AluOperation<O, false, SINGLE>;
template <Alu O, OpHandler SINGLE>
using AluImmediate = AluOperation<O, true, SINGLE>;

// The decoder never leaves a count of 0 here, so SHL and SHR replace the flags; the rotates set CF
// and OF and keep the rest of the flags before them.
template <Shift O, OpHandler SINGLE>
struct ShiftImmediate {
    static constexpr FlagUse flags = O == Shift::Shl || O == Shift::Shr ? FlagUse::Replace : FlagUse::Modify;
    static constexpr bool canFail = false;
    static constexpr OpHandler single = SINGLE;
    static bool run(CPU* cpu, DecodedOp* op) {
        shiftFixed<O, U32, false>(cpu, op, op->reg, op->imm);
        return true;
    }
    static void runQuiet(CPU* cpu, DecodedOp* op) {
        U32 v = cpu->reg[op->reg];
        U32 n = op->imm & 31;
        switch (O) {
            case Shift::Rol: v = (v << n) | (v >> ((32 - n) & 31)); break;
            case Shift::Ror: v = (v >> n) | (v << ((32 - n) & 31)); break;
            case Shift::Shl: v <<= n; break;
            default: v >>= n; break;
        }
        cpu->reg[op->reg] = v;
    }
};

struct PushRegister : NoFlags {
    static constexpr bool canFail = true;
    static constexpr OpHandler single = normal_pushEd_reg;
    static bool run(CPU* cpu, DecodedOp* op) { return normalPushRegisterDirect(cpu, op); }
};

struct PopRegister : NoFlags {
    static constexpr bool canFail = true;
    static constexpr OpHandler single = normal_popEd_reg;
    static bool run(CPU* cpu, DecodedOp* op) { return normalPopRegisterDirect(cpu, op); }
};

template <Ea F>
struct Load : NoFlags {
    static constexpr bool canFail = true;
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
struct Store : NoFlags {
    static constexpr bool canFail = true;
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
struct LoadAddress : NoFlags {
    static constexpr bool canFail = false;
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

// The kinds that also run three at a time: those of the long unrolled runs of hashing code.
using TripleKinds = std::tuple<
    MoveRegister, Load<Ea::NoIndex>, Store<Ea::NoIndex>, LoadAddress<Ea::Indexed>,
    AluRegister<Alu::Add, normal_addr32r32>, AluRegister<Alu::And, normal_andr32r32>,
    AluRegister<Alu::Or, normal_orr32r32>, AluRegister<Alu::Xor, normal_xorr32r32>,
    ShiftImmediate<Shift::Rol, normal_rol32_reg_op>, ShiftImmediate<Shift::Ror, normal_ror32_reg_op>,
    ShiftImmediate<Shift::Shr, normal_shr32_reg_op>>;

// The kinds that also run four at a time: the commonest of the hashing rounds (with ROL too, or
// the other triple kinds, the handlers double or more for no clear gain).
using QuadKinds = std::tuple<
    MoveRegister, Load<Ea::NoIndex>,
    AluRegister<Alu::Add, normal_addr32r32>, AluRegister<Alu::Xor, normal_xorr32r32>,
    ShiftImmediate<Shift::Ror, normal_ror32_reg_op>>;

// Whether the op at I of the group may leave the flags alone: a later op replaces them, and
// nothing between the two reads them or can leave the group (a memory operand that falls back to
// its general handler would see the flags at that point).
template <class... K>
constexpr bool quietAt(size_t i) {
    constexpr FlagUse uses[] = {K::flags...};
    constexpr bool fails[] = {K::canFail...};
    if (uses[i] == FlagUse::None) {
        return false;
    }
    for (size_t j = i + 1; j < sizeof...(K); j++) {
        if (fails[j] || uses[j] == FlagUse::Modify) {
            return false;
        }
        if (uses[j] == FlagUse::Replace) {
            return true;
        }
    }
    return false;
}

template <class K, bool QUIET>
__attribute__((always_inline)) inline bool runKind(CPU* cpu, DecodedOp* op) {
    if constexpr (QUIET) {
        K::runQuiet(cpu, op);
        return true;
    } else {
        return K::run(cpu, op);
    }
}

// Runs the ops of the group one after the other; answers the index of the first whose memory
// could not be served, or the group's size.
template <class... K, size_t... I>
__attribute__((always_inline)) inline size_t runGroup(CPU* cpu, DecodedOp* op, std::index_sequence<I...>) {
    size_t failed = sizeof...(K);
    (void)((runKind<K, quietAt<K...>(I)>(cpu, op + I) || (failed = I, false)) && ...);
    return failed;
}

template <class First, class... K>
void groupHandler(CPU* cpu, DecodedOp* op) {
    constexpr size_t N = 1 + sizeof...(K);
    static_assert(N <= DecodedOp::HANDLER_REACH + 1);
    size_t failed = runGroup<First, K...>(cpu, op, std::make_index_sequence<N>());
    if (failed < N) [[unlikely]] {
        DecodedOp* at = op + failed;
        OpHandler general = normalOps[static_cast<U32>(at->inst)];
        [[clang::musttail]] return general(cpu, at);
    }
    DecodedOp* next = op + N;
    [[clang::musttail]] return next->handler()(cpu, next);
}

template <class List, size_t... K>
constexpr auto singlesOf(std::index_sequence<K...>) {
    return std::array<OpHandler, std::tuple_size_v<List>>{std::tuple_element_t<K, List>::single...};
}

// The group handlers of DEPTH more kinds of the list after the chosen ones, by kind index.
template <class List, size_t DEPTH, class... Chosen>
struct GroupTable {
    static constexpr size_t count = std::tuple_size_v<List>;
    template <size_t... I>
    static constexpr auto make(std::index_sequence<I...>) {
        if constexpr (DEPTH == 1) {
            return std::array<OpHandler, count>{groupHandler<Chosen..., std::tuple_element_t<I, List>>...};
        } else {
            return std::array{
                GroupTable<List, DEPTH - 1, Chosen..., std::tuple_element_t<I, List>>::make(std::make_index_sequence<count>())...};
        }
    }
};

// Every group of SIZE kinds of the list, and the list's own handlers, by which an op's kind is known.
template <class List, size_t SIZE>
struct GroupsOf {
    static constexpr size_t count = std::tuple_size_v<List>;
    static constexpr auto groups = GroupTable<List, SIZE>::make(std::make_index_sequence<count>());
    static constexpr auto singles = singlesOf<List>(std::make_index_sequence<count>());
};

using Pairs = GroupsOf<Kinds, 2>;
using Triples = GroupsOf<TripleKinds, 3>;
using Quads = GroupsOf<QuadKinds, 4>;

// The index in the list of singles of the op's handler, or the list's size.
template <size_t N>
size_t kindOf(const std::array<OpHandler, N>& list, const DecodedOp* op) {
    OpHandler handler = op->handler();
    for (size_t k = 0; k < N; k++) {
        if (list[k] == handler) {
            return k;
        }
    }
    return N;
}

// The handler of the group of the ops from op on, one kind index per level of the table; null
// where an op is of no kind of the list.
template <class Table, size_t N>
OpHandler groupAt(const Table& table, const std::array<OpHandler, N>& singles, const DecodedOp* op) {
    size_t kind = kindOf(singles, op);
    if (kind == N) {
        return nullptr;
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(table[kind])>, OpHandler>) {
        return table[kind];
    } else {
        return groupAt(table[kind], singles, op + 1);
    }
}

// The instructions of the kinds above.
bool groupable(Instruction inst) {
    switch (inst) {
        case Instruction::movr32r32: case Instruction::movr32: case Instruction::addr32r32:
        case Instruction::subr32r32: case Instruction::andr32r32: case Instruction::orr32r32:
        case Instruction::xorr32r32: case Instruction::add32_reg: case Instruction::sub32_reg:
        case Instruction::and32_reg: case Instruction::rol32_reg_op: case Instruction::ror32_reg_op:
        case Instruction::shl32_reg_op: case Instruction::shr32_reg_op: case Instruction::pushEd_reg:
        case Instruction::popEd_reg: case Instruction::movr32e32: case Instruction::move32r32:
        case Instruction::leaR32:
            return true;
        default:
            return false;
    }
}

}  // namespace

// An op of a groupable instruction has its own handler, a group's or the removed-op handler; a
// compare, test or decrement its own, its pair's with the jump after it or the removed-op handler.
OpHandler normalAloneHandler(const DecodedOp* op, OpHandler handler) {
    if (!(groupable(op->inst) || normalLeadsFusedPair(op->inst)) || handler == normal_removed) {
        return nullptr;
    }
    return normalHandlerFor(op);
}

OpHandler normalGroupHandler(const DecodedOp* first, U32 available, U32& size) {
    size = 1;
    // Most ops are of no kind that groups; their instruction tells at once.
    if (!groupable(first->inst) || !groupable(first[1].inst)) {
        return nullptr;
    }
    if (available >= 4) {
        if (OpHandler group = groupAt(Quads::groups, Quads::singles, first)) {
            size = 4;
            return group;
        }
    }
    if (available >= 3) {
        if (OpHandler group = groupAt(Triples::groups, Triples::singles, first)) {
            size = 3;
            return group;
        }
    }
    if (OpHandler group = groupAt(Pairs::groups, Pairs::singles, first)) {
        size = 2;
        return group;
    }
    return nullptr;
}
