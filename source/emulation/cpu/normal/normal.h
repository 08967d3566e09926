#ifndef ZEMBREL_CPU_NORMAL_NORMAL_H
#define ZEMBREL_CPU_NORMAL_NORMAL_H

// What every handler family file shares: the handler signature, operand access, effective
// addresses and the tail-called chaining.

#include <cstring>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/decodedop.h"
#include "emulation/cpu/common/integer_operand.h"
#include "emulation/cpu/normal/normalcpu.h"
#include "kernel/kmemory/kmemory.h"

// EIP as the op's own: its linear address less the CS base. Handlers that may let EIP be seen
// (helpers, system calls, traps, the memory slow paths that can fault) set it this way; the
// others leave it alone, so that no guest instruction waits for the one before it to store EIP.
__attribute__((always_inline)) inline void normalSyncEip(CPU* cpu, const DecodedOp* op) {
    cpu->eip = op->address - cpu->seg[CS].address;
}

// EIP after the op: where its fall-through continues and the base of its relative branch.
__attribute__((always_inline)) inline U32 normalEipAfter(CPU* cpu, const DecodedOp* op) {
    return op->address + op->len - cpu->seg[CS].address;
}

// A handler that may let EIP be seen: it begins by setting EIP to its op's. Flattened, so that
// the guest-memory fast paths inline into every handler.
#define NORMAL_HANDLER(name)                                                             \
    __attribute__((always_inline)) static inline void normalBody_##name(CPU* cpu, DecodedOp* op); \
    __attribute__((flatten)) void normal_##name(CPU* cpu, DecodedOp* op) {               \
        normalSyncEip(cpu, op);                                                          \
        [[clang::musttail]] return normalBody_##name(cpu, op);                           \
    }                                                                                    \
    static inline void normalBody_##name(CPU* cpu, DecodedOp* op)

// A handler that never lets EIP be seen but through the memory slow paths below, which set it
// themselves: plain register and memory work, and the near transfers, which set it when they
// leave the chain.
#define NORMAL_FAST_HANDLER(name) __attribute__((flatten)) void normal_##name(CPU* cpu, DecodedOp* op)

// The next op of the block is the next element of its array. Chaining is a guaranteed tail
// call, so a block of any length runs in constant host stack in every build type.
#define NORMAL_NEXT()                                                            \
    do {                                                                         \
        DecodedOp* chainedOp_ = op + 1;                                          \
        [[clang::musttail]] return chainedOp_->handler()(cpu, chainedOp_);       \
    } while (0)

// Continues with the op a control transfer leads to, in the same chain, unless CPU::yield asks
// for the run loop or there is no op there (the run loop fetches it, or raises the fetch fault).
// EIP already holds the target.
#define NORMAL_CONTINUE_AT(target)                                                         \
    do {                                                                                   \
        DecodedOp* targetOp_ = (target);                                                   \
        if (targetOp_ && !cpu->yield.load(std::memory_order_relaxed)) [[likely]] {         \
            [[clang::musttail]] return targetOp_->handler()(cpu, targetOp_);               \
        }                                                                                  \
        cpu->nextOp = targetOp_;                                                           \
        return;                                                                            \
    } while (0)

// Continues at CS:EIP, which an indirect transfer has just set, through the CPU's cache of
// indirect targets; a target the cache does not know yet, and a yield, go out of line.
void normalIndirectSlow(CPU* cpu, DecodedOp* op);
#define NORMAL_CONTINUE_INDIRECT()                                                         \
    do {                                                                                   \
        DecodedOp* targetOp_ = cpu->findIndirectTarget();                                  \
        if (targetOp_ && !cpu->yield.load(std::memory_order_relaxed)) [[likely]] {         \
            [[clang::musttail]] return targetOp_->handler()(cpu, targetOp_);               \
        }                                                                                  \
        [[clang::musttail]] return normalIndirectSlow(cpu, op);                            \
    } while (0)

// The slow paths of the two below, reached by a tail call so that the fast path saves no
// registers: they look the target up in the op cache, keep it in the op's link while the CPU is
// registered with the cache, and continue there or leave as the macros say.
void normalBranchSlow(CPU* cpu, DecodedOp* branchOp);
void normalLinkSlow(CPU* cpu, DecodedOp* linkOp);

// As NORMAL_CONTINUE_AT for a direct branch, to the op its link holds when the link was resolved
// in the CPU's code epoch (see DecodedOp::link): one load from the branch op instead of one
// through its target's cache slot. Otherwise the op cached at the target, when there is one of
// the branch's mode. EIP is only set, to targetEip, when the chain is left there.
#define NORMAL_BRANCH_TO(branchOp, targetEip)                                               \
    do {                                                                                    \
        DecodedOp* branch_ = (branchOp);                                                    \
        U64 link_ = branch_->link();                                                        \
        if (DecodedOp::linkEpoch(link_) == cpu->codeEpoch.load(std::memory_order_relaxed) && \
            !cpu->yield.load(std::memory_order_relaxed)) [[likely]] {                       \
            DecodedOp* targetOp_ = DecodedOp::linkedOp(link_);                              \
            [[clang::musttail]] return targetOp_->handler()(cpu, targetOp_);                \
        }                                                                                   \
        cpu->eip = (targetEip);                                                             \
        [[clang::musttail]] return normalBranchSlow(cpu, branch_);                          \
    } while (0)

// Continues through a link op (the one after a conditional branch that is not taken, or after
// the last op of a block) to the op cached at its address when there is one of the block's mode,
// through the link as for a branch; else leaves with EIP at that address for the run loop to
// fetch. The slow path leaves as well when a yield is asked for: the single-step copy's
// successor is a sentinel, and the step's yield stops a branch not taken there.
#define NORMAL_FOLLOW_LINK(linkOp)                                                          \
    do {                                                                                    \
        DecodedOp* linkOp_ = (linkOp);                                                      \
        U64 link_ = linkOp_->link();                                                        \
        if (DecodedOp::linkEpoch(link_) == cpu->codeEpoch.load(std::memory_order_relaxed)) \
            [[likely]] {                                                                    \
            DecodedOp* targetOp_ = DecodedOp::linkedOp(link_);                              \
            [[clang::musttail]] return targetOp_->handler()(cpu, targetOp_);                \
        }                                                                                   \
        [[clang::musttail]] return normalLinkSlow(cpu, linkOp_);                            \
    } while (0)

// Leaves the chain for the run loop, which continues with the op at CS:EIP.
#define NORMAL_LEAVE()                    \
    do {                                  \
        cpu->nextOp = cpu->getNextOp(0);  \
        return;                           \
    } while (0)

// The effective address of the op's memory operand: 16-bit addressing wraps within 64 KiB before
// the segment base is added; register 8 reads as 0.
inline U32 eaa(CPU* cpu, DecodedOp* op) {
    if (op->opFlags & OP_FLAG_ADDRESS16) {
        return cpu->seg[op->base].address +
               ((cpu->reg[op->rm] + cpu->reg[op->sibIndex] + op->disp) & 0xFFFF);
    }
    return cpu->seg[op->base].address + cpu->reg[op->rm] + (cpu->reg[op->sibIndex] << op->sibScale) +
           op->disp;
}

// Guest memory at one width, inline in every handler: an access inside one page whose entry
// allows direct host access is one entry load, one bit test and one host access; everything
// else (page ends, other page kinds, faults, pages under a write breakpoint, whose entries never
// allow direct writes) goes through KMemory out of line, which behaves exactly as the inline
// path would where both apply. The slow path sets
// EIP to the op's first, since a fault reports it.
template <typename T>
__attribute__((noinline)) T normalReadSlow(CPU* cpu, DecodedOp* op, U32 address) {
    normalSyncEip(cpu, op);
    return IntegerOperand<T>::read(cpu, address);
}

template <typename T>
__attribute__((noinline)) void normalWriteSlow(CPU* cpu, DecodedOp* op, U32 address, T value) {
    normalSyncEip(cpu, op);
    IntegerOperand<T>::write(cpu, address, value);
}

template <typename T>
__attribute__((always_inline)) inline T normalRead(CPU* cpu, DecodedOp* op, U32 address) {
    if ((address & K_PAGE_MASK) <= K_PAGE_SIZE - sizeof(T)) {
        U64 entry = cpu->pageTable[address >> 12].load();
        if (entry & MMU::DIRECT_READ) [[likely]] {
            T value;
            std::memcpy(&value, MMU::hostOf(entry) + (address & K_PAGE_MASK), sizeof(T));
            return value;
        }
    }
    return normalReadSlow<T>(cpu, op, address);
}

template <typename T>
__attribute__((always_inline)) inline void normalWrite(CPU* cpu, DecodedOp* op, U32 address, T value) {
    if ((address & K_PAGE_MASK) <= K_PAGE_SIZE - sizeof(T)) {
        U64 entry = cpu->pageTable[address >> 12].load();
        if (entry & MMU::DIRECT_WRITE) [[likely]] {
            std::memcpy(MMU::hostOf(entry) + (address & K_PAGE_MASK), &value, sizeof(T));
            return;
        }
    }
    normalWriteSlow<T>(cpu, op, address, value);
}

// The address forms a memory-operand handler is specialised for when its block is bound: 32-bit
// addressing without an index register, with one, and the general handler (16-bit addressing,
// and the one the specialised forms leave for when the access cannot be served directly).
enum class Ea : U8 { General, NoIndex, Indexed };

template <Ea F>
__attribute__((always_inline)) inline U32 normalEa(CPU* cpu, DecodedOp* op) {
    if constexpr (F == Ea::NoIndex) {
        return cpu->seg[op->base].address + cpu->reg[op->rm] + op->disp;
    } else if constexpr (F == Ea::Indexed) {
        return cpu->seg[op->base].address + cpu->reg[op->rm] + (cpu->reg[op->sibIndex] << op->sibScale) +
               op->disp;
    } else {
        return eaa(cpu, op);
    }
}

// The form an op's memory operand takes.
inline Ea normalEaForm(const DecodedOp* op) {
    if (op->opFlags & OP_FLAG_ADDRESS16) {
        return Ea::General;
    }
    return op->sibIndex == 8 ? Ea::NoIndex : Ea::Indexed;
}

// The host address of a T at the guest address, when its page entry allows the access (the
// DIRECT bits in ACCESS) and it lies inside one page.
template <typename T, U64 ACCESS>
__attribute__((always_inline)) inline bool normalDirect(CPU* cpu, U32 address, U8*& host) {
    if ((address & K_PAGE_MASK) > K_PAGE_SIZE - sizeof(T)) {
        return false;
    }
    U64 entry = cpu->pageTable[address >> 12].load();
    if ((entry & ACCESS) != ACCESS) {
        return false;
    }
    host = MMU::hostOf(entry) + (address & K_PAGE_MASK);
    return true;
}

// In a handler specialised by address form F: the host address of the memory operand in host,
// or, where its entry does not allow the access, a tail call to the instruction's general
// handler, which starts it afresh (nothing may have changed before). The call goes through the
// handler table so that it stays a jump and the fast path saves no registers for it. The
// general form leaves host null and reaches memory through Operand.
#define NORMAL_HOST(F, T, host, address, access)                                           \
    U8* host = nullptr;                                                                    \
    if constexpr (F != Ea::General) {                                                      \
        if (!normalDirect<T, access>(cpu, address, host)) [[unlikely]] {                   \
            OpHandler general_ = normalOps[static_cast<U32>(op->inst)];                    \
            [[clang::musttail]] return general_(cpu, op);                                  \
        }                                                                                  \
    }

// The host side of a direct guest access. A guest's threads race on the guest's memory by design;
// sanitizer builds tell those accesses from the emulator's own by these names.
template <typename T>
__attribute__((always_inline)) inline T normalHostLoad(const U8* host) {
    T value;
    std::memcpy(&value, host, sizeof(T));
    return value;
}

template <typename T>
__attribute__((always_inline)) inline void normalHostStore(U8* host, T value) {
    std::memcpy(host, &value, sizeof(T));
}

template <Ea F, typename T>
__attribute__((always_inline)) inline T normalLoad(CPU* cpu, DecodedOp* op, U8* host, U32 address);
template <Ea F, typename T>
__attribute__((always_inline)) inline void normalStore(CPU* cpu, DecodedOp* op, U8* host, U32 address, T value);

// Operand access at one width: registers by number, guest memory by linear address on behalf of
// the op (whose EIP a fault reports).
template <typename T>
struct Operand;

template <>
struct Operand<U8> {
    static U8 reg(CPU* cpu, U32 r) { return *cpu->reg8[r]; }
    static void setReg(CPU* cpu, U32 r, U8 v) { *cpu->reg8[r] = v; }
    static U8 read(CPU* cpu, DecodedOp* op, U32 address) { return normalRead<U8>(cpu, op, address); }
    static void write(CPU* cpu, DecodedOp* op, U32 address, U8 v) { normalWrite<U8>(cpu, op, address, v); }
};

template <>
struct Operand<U16> {
    static U16 reg(CPU* cpu, U32 r) { return static_cast<U16>(cpu->reg[r]); }
    static void setReg(CPU* cpu, U32 r, U16 v) { cpu->reg[r] = (cpu->reg[r] & 0xFFFF0000) | v; }
    static U16 read(CPU* cpu, DecodedOp* op, U32 address) { return normalRead<U16>(cpu, op, address); }
    static void write(CPU* cpu, DecodedOp* op, U32 address, U16 v) { normalWrite<U16>(cpu, op, address, v); }
};

template <>
struct Operand<U32> {
    static U32 reg(CPU* cpu, U32 r) { return cpu->reg[r]; }
    static void setReg(CPU* cpu, U32 r, U32 v) { cpu->reg[r] = v; }
    static U32 read(CPU* cpu, DecodedOp* op, U32 address) { return normalRead<U32>(cpu, op, address); }
    static void write(CPU* cpu, DecodedOp* op, U32 address, U32 v) { normalWrite<U32>(cpu, op, address, v); }
};

template <Ea F, typename T>
inline T normalLoad(CPU* cpu, DecodedOp* op, U8* host, U32 address) {
    if constexpr (F == Ea::General) {
        return Operand<T>::read(cpu, op, address);
    } else {
        return normalHostLoad<T>(host);
    }
}

template <Ea F, typename T>
inline void normalStore(CPU* cpu, DecodedOp* op, U8* host, U32 address, T value) {
    if constexpr (F == Ea::General) {
        Operand<T>::write(cpu, op, address, value);
    } else {
        normalHostStore<T>(host, value);
    }
}

// The stack at one width, as CPU::push16/push32/pop16/pop32 (SS base plus ESP within the stack
// mask; the slot is written before ESP drops and read before it rises), with the memory fast
// path inline.
template <typename T>
__attribute__((always_inline)) inline void stackPush(CPU* cpu, DecodedOp* op, T value) {
    U32 esp = cpu->reg[4];
    U32 newEsp = (esp & cpu->stackNotMask) | ((esp - sizeof(T)) & cpu->stackMask);
    normalWrite<T>(cpu, op, cpu->seg[SS].address + (newEsp & cpu->stackMask), value);
    cpu->reg[4] = newEsp;
}

template <typename T>
__attribute__((always_inline)) inline T stackPop(CPU* cpu, DecodedOp* op) {
    U32 esp = cpu->reg[4];
    T value = normalRead<T>(cpu, op, cpu->seg[SS].address + (esp & cpu->stackMask));
    cpu->reg[4] = (esp & cpu->stackNotMask) | ((esp + sizeof(T)) & cpu->stackMask);
    return value;
}

// The stack slot a push of T writes and ESP after it, when the slot's entry allows a direct
// write; the slot a pop of T reads and ESP after it, when it allows a direct read. ESP is not
// changed here. On a 32-bit stack, the usual one, ESP moves without the masks of a 16-bit one:
// a chain of pushes and pops waits on ESP from one to the next, so the branch, which the host
// predicts, beats the masking.
template <typename T>
__attribute__((always_inline)) inline bool normalPushSlot(CPU* cpu, U8*& host, U32& newEsp) {
    U32 esp = cpu->reg[4];
    U32 offset;
    if (cpu->stackMask == 0xFFFFFFFF) [[likely]] {
        newEsp = esp - sizeof(T);
        offset = newEsp;
    } else {
        newEsp = (esp & cpu->stackNotMask) | ((esp - sizeof(T)) & cpu->stackMask);
        offset = newEsp & cpu->stackMask;
    }
    return normalDirect<T, MMU::DIRECT_WRITE>(cpu, cpu->seg[SS].address + offset, host);
}

template <typename T>
__attribute__((always_inline)) inline bool normalPopSlot(CPU* cpu, U8*& host, U32& newEsp) {
    U32 esp = cpu->reg[4];
    U32 offset;
    if (cpu->stackMask == 0xFFFFFFFF) [[likely]] {
        newEsp = esp + sizeof(T);
        offset = esp;
    } else {
        newEsp = (esp & cpu->stackNotMask) | ((esp + sizeof(T)) & cpu->stackMask);
        offset = esp & cpu->stackMask;
    }
    return normalDirect<T, MMU::DIRECT_READ>(cpu, cpu->seg[SS].address + offset, host);
}

// PUSH and POP of a 32-bit register through a stack slot its entry serves directly; false, with
// nothing changed, where it cannot. POP ESP leaves the popped value in ESP.
__attribute__((always_inline)) inline bool normalPushRegisterDirect(CPU* cpu, DecodedOp* op) {
    U8* slot;
    U32 newEsp;
    if (!normalPushSlot<U32>(cpu, slot, newEsp)) {
        return false;
    }
    normalHostStore<U32>(slot, cpu->reg[op->reg]);
    cpu->reg[4] = newEsp;
    return true;
}

__attribute__((always_inline)) inline bool normalPopRegisterDirect(CPU* cpu, DecodedOp* op) {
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

// In a handler that pushes or pops a dword: the stack slot and ESP after it, or, where the slot's
// entry cannot serve the access, a tail call to the handler's general twin.
#define NORMAL_STACK_SLOT(slotOf, slot, newEsp, twin)                                     \
    U8* slot;                                                                             \
    U32 newEsp;                                                                           \
    if (!slotOf<U32>(cpu, slot, newEsp)) [[unlikely]] {                                   \
        [[clang::musttail]] return twin(cpu, op);                                         \
    }
#define NORMAL_PUSH_SLOT(slot, newEsp, twin) NORMAL_STACK_SLOT(normalPushSlot, slot, newEsp, twin)
#define NORMAL_POP_SLOT(slot, newEsp, twin) NORMAL_STACK_SLOT(normalPopSlot, slot, newEsp, twin)

// The general twin of a handler whose fast path takes its memory directly: the fast path
// tail-calls it, from the start of the instruction, where an access cannot be served directly.
// Never inlined, so that its out-of-line calls cost the fast path no register saves.
#define NORMAL_SLOW_TWIN(name) __attribute__((noinline)) static void name(CPU* cpu, DecodedOp* op)

// Lazy-flag value of an operation at the width of T, from its 8-bit value (widths are adjacent).
template <typename T>
constexpr U8 lazyAt(U8 lazy8) {
    return static_cast<U8>(lazy8 + (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2));
}

// The sixteen x86 conditions, read through the lazy flags without materialising them. After a
// compare, subtraction or logical operation, the usual state before a branch, the condition
// comes straight from the operands instead of through the evaluators.
inline bool conditionFromEvaluators(CPU* cpu, U32 code) {
    switch (code) {
        case 0: return cpu->getOF();
        case 1: return !cpu->getOF();
        case 2: return cpu->getCF();
        case 3: return !cpu->getCF();
        case 4: return cpu->getZF();
        case 5: return !cpu->getZF();
        case 6: return cpu->getZF() || cpu->getCF();
        case 7: return !cpu->getZF() && !cpu->getCF();
        case 8: return cpu->getSF();
        case 9: return !cpu->getSF();
        case 10: return cpu->getPF();
        case 11: return !cpu->getPF();
        case 12: return cpu->getSF() != cpu->getOF();
        case 13: return cpu->getSF() == cpu->getOF();
        case 14: return cpu->getZF() || cpu->getSF() != cpu->getOF();
        default: return !cpu->getZF() && cpu->getSF() == cpu->getOF();
    }
}

// The sixteen conditions from an operation's own flags: its CF and OF, and ZF, SF and PF from
// its result at the width of T (S signed).
template <typename T, typename S>
__attribute__((always_inline)) inline bool conditionOf(U32 code, U32 cf, U32 of, T r) {
    bool zf = r == 0;
    bool sf = static_cast<S>(r) < 0;
    switch (code) {
        case 0: return of;
        case 1: return !of;
        case 2: return cf;
        case 3: return !cf;
        case 4: return zf;
        case 5: return !zf;
        case 6: return cf || zf;
        case 7: return !cf && !zf;
        case 8: return sf;
        case 9: return !sf;
        case 10: return parity_lookup[r & 0xFF] != 0;
        case 11: return parity_lookup[r & 0xFF] == 0;
        case 12: return sf != static_cast<bool>(of);
        case 13: return sf == static_cast<bool>(of);
        case 14: return zf || sf != static_cast<bool>(of);
        default: return !zf && sf == static_cast<bool>(of);
    }
}

constexpr U64 lazyBit(U8 lazy) {
    return U64{1} << lazy;
}

template <typename T, typename S>
__attribute__((always_inline)) inline bool conditionAfterSubtraction(CPU* cpu, U32 code) {
    T d = static_cast<T>(cpu->dst);
    T s = static_cast<T>(cpu->src);
    T r = static_cast<T>(cpu->result);
    return conditionOf<T, S>(code, d < s, static_cast<T>((d ^ s) & (d ^ r)) >> (sizeof(T) * 8 - 1), r);
}

// The condition after the common flag producers, straight from their lazy operands: a
// subtraction or compare and a logical operation at every width, a 32-bit addition, increment
// or decrement. known is false after any other producer; tests of the lazy index by bit mask
// keep this free of calls and jump tables.
__attribute__((always_inline)) inline bool quickCondition(CPU* cpu, U32 code, bool& known) {
    U64 bit = lazyBit(cpu->lazyFlagsIndex);
    known = true;
    if (bit & (lazyBit(lazySub32) | lazyBit(lazyCmp32))) {
        return conditionAfterSubtraction<U32, S32>(cpu, code);
    }
    if (bit & (lazyBit(lazyAnd32) | lazyBit(lazyOr32) | lazyBit(lazyXor32) | lazyBit(lazyTest32))) {
        return conditionOf<U32, S32>(code, 0, 0, cpu->result);
    }
    if (bit & (lazyBit(lazyInc32) | lazyBit(lazyDec32))) {
        U32 r = cpu->result;
        U32 of = cpu->lazyFlagsIndex == lazyInc32 ? r == 0x80000000 : r == 0x7FFFFFFF;
        return conditionOf<U32, S32>(code, cpu->oldCF, of, r);
    }
    if (bit & lazyBit(lazyAdd32)) {
        U32 d = cpu->dst;
        U32 r = cpu->result;
        return conditionOf<U32, S32>(code, r < d, ((d ^ r) & (cpu->src ^ r)) >> 31, r);
    }
    if (bit & (lazyBit(lazySub8) | lazyBit(lazyCmp8))) {
        return conditionAfterSubtraction<U8, S8>(cpu, code);
    }
    if (bit & (lazyBit(lazyAnd8) | lazyBit(lazyOr8) | lazyBit(lazyXor8) | lazyBit(lazyTest8))) {
        return conditionOf<U8, S8>(code, 0, 0, static_cast<U8>(cpu->result));
    }
    if (bit & (lazyBit(lazySub16) | lazyBit(lazyCmp16))) {
        return conditionAfterSubtraction<U16, S16>(cpu, code);
    }
    if (bit & (lazyBit(lazyAnd16) | lazyBit(lazyOr16) | lazyBit(lazyXor16) | lazyBit(lazyTest16))) {
        return conditionOf<U16, S16>(code, 0, 0, static_cast<U16>(cpu->result));
    }
    known = false;
    return false;
}

__attribute__((always_inline)) inline bool condition(CPU* cpu, U32 code) {
    bool known;
    bool taken = quickCondition(cpu, code, known);
    return known ? taken : conditionFromEvaluators(cpu, code);
}

// Expands X(name, code) for the sixteen conditions in condition-code order.
#define NORMAL_CONDITIONS(X) \
    X(O, 0) X(NO, 1) X(B, 2) X(NB, 3) X(Z, 4) X(NZ, 5) X(BE, 6) X(NBE, 7) \
    X(S, 8) X(NS, 9) X(P, 10) X(NP, 11) X(L, 12) X(NL, 13) X(LE, 14) X(NLE, 15)

#endif
