/*
 * Carries out guest read-modify-write instructions so that other guest threads see them as one
 * step, then records the outcome in the CPU's registers and flags. The exported functions are thin
 * wrappers that pick an operand width and an operation for the templates above them. Those
 * templates ask atomicOperand for a host pointer: with one, a single host atomic or a
 * compare-exchange loop does the work; without one, the same change is made through guest memory
 * calls while lockMutex is held. Either way the value found in memory comes back, and flags and
 * registers are worked out from that value after the access has succeeded.
 */
#include "emulation/cpu/common/lock_helpers.h"

#include <atomic>

#include "emulation/cpu/common/integer_helpers.h"
#include "emulation/cpu/common/integer_operand.h"

std::recursive_mutex lockMutex;

namespace {

// A guest's locked instruction is a full barrier for its plain loads and stores too. On an x86
// host the host's own locked read-modify-write (and the mutex's) already is one; elsewhere the
// acquire/release pair of a host atomic lets plain accesses pass it, so fences close it off.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool hostAtomicsAreFullBarriers = true;
#else
constexpr bool hostAtomicsAreFullBarriers = false;
#endif

// Fences on entry and exit of one locked instruction, a fault's exit included.
class FullBarrier {
public:
    // The pair works by scope: an instance must be the first local of the operation, so that its
    // closing fence runs after everything declared later has been destroyed.
    FullBarrier() { fence(); }
    ~FullBarrier() { fence(); }
    FullBarrier(const FullBarrier&) = delete;
    FullBarrier& operator=(const FullBarrier&) = delete;

private:
    static void fence() {
        // The condition is a compile-time constant, so on an x86 host both ends of the scope do
        // nothing.
        if (!hostAtomicsAreFullBarriers) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
    }
};

// The host memory of an operand that takes the atomic path, or null for the locked path. A page
// that gives no host pointer raises the fault of the plain write; one that is writable all the
// same (no such page kind exists today) falls back to the locked path. The atomic write misses
// the write-breakpoint check of guest memory's writes, so it is made here: a hit only marks the
// trap, which follows the instruction.
template <typename T>
T* atomicOperand(CPU* cpu, U32 address) {
    // Sizes are powers of two, so size minus one masks the misaligned bits: a U32 at 0x1002 gives
    // 0x1002 & 3 = 2 and takes the locked path, while a U8 has mask 0 and never leaves here.
    // std::atomic_ref requires an aligned object, so this test has to come before any pointer is
    // handed out.
    if (address & (sizeof(T) - 1)) {
        return nullptr;
    }
    KMemory* memory = cpu->memory;
    U8* ram = memory->getRamPtr(address, sizeof(T), true, false);
    if (!ram) {
        // If this call returns instead of raising a fault, ram is still null and the caller goes
        // on to the locked path.
        memory->preflightWrite(address, sizeof(T));
    } else if (memory->debugWriteTrapActive.load(std::memory_order_relaxed)) {
        // Only the atomic path needs this call. Operands that end up on the locked path are
        // written through guest memory's own write, which makes the check itself.
        memory->checkDebugTrapOnMemoryWriteSlow(address, sizeof(T));
    }
    return reinterpret_cast<T*>(ram);
}

// One read-modify-write of the operand; answers the value it replaced. The atomic operation
// and the plain computation must agree.
template <typename T, typename AtomicOp, typename Compute>
T readModifyWrite(CPU* cpu, U32 address, AtomicOp atomicOp, Compute compute) {
    // Declared before the mutex guard so that it is destroyed after it: the closing fence runs
    // once lockMutex has been released, and also when a fault unwinds through here.
    FullBarrier barrier;
    if (T* host = atomicOperand<T>(cpu, address)) {
        // The atomics are called without a memory order, so they are sequentially consistent, and
        // they return the value from before the change, just as the locked path returns old.
        return atomicOp(std::atomic_ref<T>(*host));
    }
    std::scoped_lock guard(lockMutex);
    // The read and the write must stay under one hold of the mutex. Releasing it in between would
    // let another unaligned locked operation change the operand, and its update would be lost.
    T old = IntegerOperand<T>::read(cpu, address);
    IntegerOperand<T>::write(cpu, address, compute(old));
    return old;
}

// Operations that have no single host atomic retry a compare-exchange until no other thread
// changed the operand in between.
template <typename T, typename Compute>
T replace(CPU* cpu, U32 address, Compute compute) {
    auto exchangeLoop = [&compute](std::atomic_ref<T> operand) {
        T v = operand.load();
        // The body is empty because a failed compare_exchange_strong stores the current memory
        // value in v, and compute(v) is then evaluated afresh. With NOT on a byte, if v is 5 and
        // another thread stores 7 first, the exchange fails, v becomes 7 and the next try writes
        // 0xF8.
        while (!operand.compare_exchange_strong(v, compute(v))) {
        }
        // After success v still holds the value that was replaced, which is what readModifyWrite
        // has to return.
        return v;
    };
    return readModifyWrite<T>(cpu, address, exchangeLoop, compute);
}

enum class LockedAlu { Add, Or, Adc, Sbb, And, Sub, Xor };

// Gives the byte-sized evaluator index of an operation; lockedAlu passes it through
// IntegerOperand<T>::lazy to get the one for its own width. The default case stands for Xor.
template <LockedAlu O>
constexpr U8 lazy8() {
    switch (O) {
        case LockedAlu::Add: return lazyAdd8;
        case LockedAlu::Or: return lazyOr8;
        case LockedAlu::Adc: return lazyAdc8;
        case LockedAlu::Sbb: return lazySbb8;
        case LockedAlu::And: return lazyAnd8;
        case LockedAlu::Sub: return lazySub8;
        default: return lazyXor8;
    }
}

// ADC and SBB fold the carry into the operand, so they are one fetch-add or fetch-subtract.
template <LockedAlu O, typename T>
T aluCompute(T m, T operand) {
    // Sub and Sbb share the default case. The casts matter for U8 and U16, whose arithmetic is
    // done in int: 0xFF + 1 is 0x100 there and must wrap to 0, as the host atomic does.
    switch (O) {
        case LockedAlu::Add:
        case LockedAlu::Adc: return static_cast<T>(m + operand);
        case LockedAlu::Or: return static_cast<T>(m | operand);
        case LockedAlu::And: return static_cast<T>(m & operand);
        case LockedAlu::Xor: return static_cast<T>(m ^ operand);
        default: return static_cast<T>(m - operand);
    }
}

// Has to match aluCompute case by case, because lockedAlu derives the result for the flags from
// aluCompute even when memory was changed here.
template <LockedAlu O, typename T>
T aluAtomic(std::atomic_ref<T> memory, T operand) {
    switch (O) {
        case LockedAlu::Add:
        case LockedAlu::Adc: return memory.fetch_add(operand);
        case LockedAlu::Or: return memory.fetch_or(operand);
        case LockedAlu::And: return memory.fetch_and(operand);
        case LockedAlu::Xor: return memory.fetch_xor(operand);
        default: return memory.fetch_sub(operand);
    }
}

// Shared body of the two-operand arithmetic instructions. s is the plain source operand, already
// cut to the operand's width by the wrapper.
template <LockedAlu O, typename T>
void lockedAlu(CPU* cpu, U32 address, T s) {
    constexpr bool usesCarry = O == LockedAlu::Adc || O == LockedAlu::Sbb;
    // The carry may still exist only as lazy state, so it is fetched before src, dst and result
    // are overwritten below.
    U32 carry = usesCarry ? cpu->getCF() : 0;
    // The sum may wrap: for a byte, s = 0xFF with carry 1 gives operand 0 and memory keeps its
    // value. The flags could not be told from the folded operand alone, which is why src receives
    // s and oldCF receives the carry separately.
    T operand = static_cast<T>(s + carry);
    T m = readModifyWrite<T>(
        cpu, address, [operand](std::atomic_ref<T> memory) { return aluAtomic<O, T>(memory, operand); },
        [operand](T old) { return aluCompute<O, T>(old, operand); });
    if (usesCarry) {
        cpu->oldCF = carry;
    }
    cpu->src = s;
    cpu->dst = m;
    // Computed from the returned old value and not read back from memory, since another thread may
    // have changed the operand by now.
    cpu->result = aluCompute<O, T>(m, operand);
    cpu->lazyFlagsIndex = IntegerOperand<T>::lazy(lazy8<O>());
}

// INC and DEC keep CF through oldCF.
template <bool Increment, typename T>
void lockedStep(CPU* cpu, U32 address) {
    // Read before the lazy fields change, as the carry being kept may depend on them. For a byte
    // holding 0xFF, INC stores 0 and the carry stays what it was before.
    U32 carry = cpu->getCF();
    T m = readModifyWrite<T>(
        cpu, address,
        [](std::atomic_ref<T> memory) { return Increment ? memory.fetch_add(1) : memory.fetch_sub(1); },
        [](T old) { return static_cast<T>(Increment ? old + 1 : old - 1); });
    cpu->oldCF = carry;
    cpu->dst = m;
    cpu->result = static_cast<T>(Increment ? m + 1 : m - 1);
    cpu->lazyFlagsIndex = IntegerOperand<T>::lazy(Increment ? lazyInc8 : lazyDec8);
}

// The returned old value is dropped and no flag state is touched, because NOT leaves the flags
// alone.
template <typename T>
void lockedNot(CPU* cpu, U32 address) {
    replace<T>(cpu, address, [](T v) { return static_cast<T>(~v); });
}

// Flags are recorded as for the subtraction 0 - v, with v the value replaced in memory. A byte
// holding 1 becomes 0xFF, with dst 0, src 1 and result 0xFF.
template <typename T>
void lockedNeg(CPU* cpu, U32 address) {
    T v = replace<T>(cpu, address, [](T old) { return static_cast<T>(0 - old); });
    cpu->dst = 0;
    cpu->src = v;
    cpu->result = static_cast<T>(0 - v);
    cpu->lazyFlagsIndex = IntegerOperand<T>::lazy(lazyNeg8);
}

// The register is copied before the swap and overwritten only after it, so a fault on the access
// leaves it intact. The locked computation ignores the old value, and no flags change.
template <typename T>
void lockedExchange(CPU* cpu, U32 address, U32 reg) {
    T r = IntegerOperand<T>::reg(cpu, reg);
    T m = readModifyWrite<T>(
        cpu, address, [r](std::atomic_ref<T> memory) { return memory.exchange(r); }, [r](T) { return r; });
    IntegerOperand<T>::setReg(cpu, reg, m);
}

// Memory gets the sum and the register gets the old memory value: with 5 in memory and 3 in the
// register, memory ends as 8 and the register as 5. The flags are those of the addition 5 + 3.
template <typename T>
void lockedExchangeAdd(CPU* cpu, U32 address, U32 reg) {
    T s = IntegerOperand<T>::reg(cpu, reg);
    T m = readModifyWrite<T>(
        cpu, address, [s](std::atomic_ref<T> memory) { return memory.fetch_add(s); },
        [s](T old) { return static_cast<T>(old + s); });
    cpu->src = s;
    cpu->dst = m;
    cpu->result = static_cast<T>(m + s);
    cpu->lazyFlagsIndex = IntegerOperand<T>::lazy(lazyAdd8);
    IntegerOperand<T>::setReg(cpu, reg, m);
}

// The locked path is the unlocked helper run under lockMutex.
template <typename T>
void lockedCompareExchange(CPU* cpu, U32 address, U32 reg, void (*unlocked)(CPU*, U32, U32)) {
    // This function does not go through readModifyWrite, so it needs its own barrier, which covers
    // the locked path as well.
    FullBarrier barrier;
    T* host = atomicOperand<T>(cpu, address);
    if (!host) {
        std::scoped_lock guard(lockMutex);
        unlocked(cpu, address, reg);
        return;
    }
    T accumulator = IntegerOperand<T>::reg(cpu, 0);
    // compare_exchange_strong takes the expected value here and overwrites it with the memory
    // value only on failure. After a success found therefore still equals accumulator.
    T found = accumulator;
    if (!std::atomic_ref<T>(*host).compare_exchange_strong(found, IntegerOperand<T>::reg(cpu, reg))) {
        // Register 0 is the accumulator and is loaded only on a mismatch. With 5 in it and 7 in
        // memory, memory stays 7 and the register becomes 7.
        IntegerOperand<T>::setReg(cpu, 0, found);
    }
    // Uses the saved accumulator, because register 0 may just have been replaced.
    setCompareExchangeFlags<T>(cpu, accumulator, found);
}

enum class LockedBit { Set, Reset, Complement };

// mask selects the bit within the operand. The unlocked helper serves only the path without a host
// pointer and then sets the flags itself.
template <LockedBit O, typename T>
void lockedBit(CPU* cpu, U32 address, T mask, void (*unlocked)(CPU*, U32, U32, U32)) {
    FullBarrier barrier;
    T* host = atomicOperand<T>(cpu, address);
    if (!host) {
        std::scoped_lock guard(lockMutex);
        // The unlocked helper takes the mask before the address, the reverse of this function.
        // Both are integers, so swapping them would still compile.
        unlocked(cpu, mask, address, 0);
        return;
    }
    std::atomic_ref<T> memory(*host);
    T old;
    switch (O) {
        case LockedBit::Set: old = memory.fetch_or(mask); break;
        // The cast drops the upper bits that integer promotion adds for U16: mask 0x0008 becomes
        // 0xFFF7.
        case LockedBit::Reset: old = memory.fetch_and(static_cast<T>(~mask)); break;
        default: old = memory.fetch_xor(mask); break;
    }
    // The other flags must be settled from the earlier lazy operation before CF is set on its own.
    // With old 0x000A and mask 0x0008, CF becomes 1, and Complement leaves 0x0002 in memory.
    cpu->fillFlagsNoCF();
    cpu->setCF((old & mask) != 0);
}

}  // namespace

// The narrow register forms go through IntegerOperand to read their part of a register, and the
// narrow immediate forms truncate imm; the 32-bit forms use the value whole.
#define ZEMBREL_LOCKED_ALU_DEFINE(op, O)                                   \
    void common_##op##e8r8_lock(CPU* cpu, U32 address, U32 reg) {          \
        lockedAlu<O, U8>(cpu, address, IntegerOperand<U8>::reg(cpu, reg)); \
    }                                                                      \
    void common_##op##e16r16_lock(CPU* cpu, U32 address, U32 reg) {        \
        lockedAlu<O, U16>(cpu, address, IntegerOperand<U16>::reg(cpu, reg)); \
    }                                                                      \
    void common_##op##e32r32_lock(CPU* cpu, U32 address, U32 reg) {        \
        lockedAlu<O, U32>(cpu, address, cpu->reg[reg]);                    \
    }                                                                      \
    void common_##op##8_mem_lock(CPU* cpu, U32 address, U32 imm) {         \
        lockedAlu<O, U8>(cpu, address, static_cast<U8>(imm));              \
    }                                                                      \
    void common_##op##16_mem_lock(CPU* cpu, U32 address, U32 imm) {        \
        lockedAlu<O, U16>(cpu, address, static_cast<U16>(imm));            \
    }                                                                      \
    void common_##op##32_mem_lock(CPU* cpu, U32 address, U32 imm) {        \
        lockedAlu<O, U32>(cpu, address, imm);                              \
    }
// The names or, and and xor are operator tokens in C++. They work as arguments because op is only
// ever pasted into a longer identifier and never stands alone.
ZEMBREL_LOCKED_ALU_DEFINE(add, LockedAlu::Add)
ZEMBREL_LOCKED_ALU_DEFINE(or, LockedAlu::Or)
ZEMBREL_LOCKED_ALU_DEFINE(adc, LockedAlu::Adc)
ZEMBREL_LOCKED_ALU_DEFINE(sbb, LockedAlu::Sbb)
ZEMBREL_LOCKED_ALU_DEFINE(and, LockedAlu::And)
ZEMBREL_LOCKED_ALU_DEFINE(sub, LockedAlu::Sub)
ZEMBREL_LOCKED_ALU_DEFINE(xor, LockedAlu::Xor)
#undef ZEMBREL_LOCKED_ALU_DEFINE

void common_inc8_mem8_lock(CPU* cpu, U32 address) { lockedStep<true, U8>(cpu, address); }
void common_inc16_mem16_lock(CPU* cpu, U32 address) { lockedStep<true, U16>(cpu, address); }
void common_inc32_mem32_lock(CPU* cpu, U32 address) { lockedStep<true, U32>(cpu, address); }
void common_dec8_mem8_lock(CPU* cpu, U32 address) { lockedStep<false, U8>(cpu, address); }
void common_dec16_mem16_lock(CPU* cpu, U32 address) { lockedStep<false, U16>(cpu, address); }
void common_dec32_mem32_lock(CPU* cpu, U32 address) { lockedStep<false, U32>(cpu, address); }
void common_note8_lock(CPU* cpu, U32 address) { lockedNot<U8>(cpu, address); }
void common_note16_lock(CPU* cpu, U32 address) { lockedNot<U16>(cpu, address); }
void common_note32_lock(CPU* cpu, U32 address) { lockedNot<U32>(cpu, address); }
void common_nege8_lock(CPU* cpu, U32 address) { lockedNeg<U8>(cpu, address); }
void common_nege16_lock(CPU* cpu, U32 address) { lockedNeg<U16>(cpu, address); }
void common_nege32_lock(CPU* cpu, U32 address) { lockedNeg<U32>(cpu, address); }

void common_xchge8r8_lock(CPU* cpu, U32 address, U32 reg) { lockedExchange<U8>(cpu, address, reg); }
void common_xchge16r16_lock(CPU* cpu, U32 address, U32 reg) { lockedExchange<U16>(cpu, address, reg); }
void common_xchge32r32_lock(CPU* cpu, U32 address, U32 reg) { lockedExchange<U32>(cpu, address, reg); }
void common_xaddr8e8_lock(CPU* cpu, U32 address, U32 reg) { lockedExchangeAdd<U8>(cpu, address, reg); }
void common_xaddr16e16_lock(CPU* cpu, U32 address, U32 reg) { lockedExchangeAdd<U16>(cpu, address, reg); }
void common_xaddr32e32_lock(CPU* cpu, U32 address, U32 reg) { lockedExchangeAdd<U32>(cpu, address, reg); }

// Each width passes the unlocked helper of the same width. A mismatch would compile, since the
// three share one signature, but would access the wrong number of bytes on the locked path.
void common_cmpxchge8r8_lock(CPU* cpu, U32 address, U32 reg) {
    lockedCompareExchange<U8>(cpu, address, reg, common_cmpxchge8r8);
}
void common_cmpxchge16r16_lock(CPU* cpu, U32 address, U32 reg) {
    lockedCompareExchange<U16>(cpu, address, reg, common_cmpxchge16r16);
}
void common_cmpxchge32r32_lock(CPU* cpu, U32 address, U32 reg) {
    lockedCompareExchange<U32>(cpu, address, reg, common_cmpxchge32r32);
}

// Needs 8-byte alignment for the atomic path; an operand at 0x1004 goes through the mutex even
// though it is aligned for 32-bit access.
void common_cmpxchg8b_lock(CPU* cpu, U32 address) {
    FullBarrier barrier;
    U64* host = atomicOperand<U64>(cpu, address);
    if (!host) {
        std::scoped_lock guard(lockMutex);
        common_cmpxchg8b(cpu, address);
        return;
    }
    // The expected value is EDX:EAX and the replacement ECX:EBX, by x86 register number 2:0 and
    // 1:3. The widening cast must precede the shift, as a 32-bit value cannot be shifted by 32.
    // EDX = 1 and EAX = 2 give 0x0000000100000002.
    U64 found = (static_cast<U64>(cpu->reg[2]) << 32) | cpu->reg[0];
    U64 desired = (static_cast<U64>(cpu->reg[1]) << 32) | cpu->reg[3];
    // On failure found holds what memory contained, so the finishing step gets both the outcome
    // and that value without a second read.
    bool exchanged = std::atomic_ref<U64>(*host).compare_exchange_strong(found, desired);
    finishCompareExchange8B(cpu, exchanged, found);
}

// The immediate and register-offset forms differ only in how the handler found the word.
#define ZEMBREL_LOCKED_BIT_DEFINE(op, O)                                                \
    void common_##op##e16_lock(CPU* cpu, U32 address, U32 mask) {                       \
        lockedBit<O, U16>(cpu, address, static_cast<U16>(mask), common_##op##e16);      \
    }                                                                                   \
    void common_##op##e32_lock(CPU* cpu, U32 address, U32 mask) {                       \
        lockedBit<O, U32>(cpu, address, mask, common_##op##e32);                        \
    }                                                                                   \
    void common_##op##e16r16_lock(CPU* cpu, U32 address, U32 mask) {                    \
        common_##op##e16_lock(cpu, address, mask);                                      \
    }                                                                                   \
    void common_##op##e32r32_lock(CPU* cpu, U32 address, U32 mask) {                    \
        common_##op##e32_lock(cpu, address, mask);                                      \
    }
// The last parameter of these functions is a ready mask and not a bit number: bit 5 arrives as
// 0x20. Reset also takes the mask uninverted, as lockedBit inverts it.
ZEMBREL_LOCKED_BIT_DEFINE(bts, LockedBit::Set)
ZEMBREL_LOCKED_BIT_DEFINE(btr, LockedBit::Reset)
ZEMBREL_LOCKED_BIT_DEFINE(btc, LockedBit::Complement)
#undef ZEMBREL_LOCKED_BIT_DEFINE
