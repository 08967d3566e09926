/*
 * Keeps the register state of one guest x86 thread and supplies the steps that instruction
 * handlers share: stack access, segment and mode changes, flags, and code bytes for the decoder.
 * Arithmetic flags are lazy: lazyFlagsIndex picks an evaluator that derives them from the last
 * operation, and filling them writes real bits into flags and switches back to lazyNone. Stack
 * accesses go through the SS base and the two stack masks, so those must match the loaded stack
 * segment. Jump targets are cached under a key made of a generation and the code size, which is
 * rebuilt whenever either changes.
 */
#include "emulation/cpu/common/cpu.h"

#include <cstring>

#include "emulation/cpu/common/decodedop.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

namespace {

// The epoch of an address space that keeps no decoded code.
std::atomic<U32> noCodeEpoch{1};

}  // namespace

CPU::CPU(KMemory* memory)
    : flags(0),
      lazyFlagsIndex(lazyNone),
      lazyFlagsSavedIndex(lazyNone),
      oldCF(0),
      instructionCount(0),
      blockInstructionCount(0),
      cpl(0),
      cr0(0),
      stackNotMask(0),
      stackMask(0),
      singleStepPending(0),
      dataTrapPending(0),
      debugTrapActive(0),
      dataTrapCode(0),
      dataTrapStatus(0),
      thread(nullptr),
      memory(memory),
      pageTable(nullptr),
      nextOp(nullptr),
      hostThread(nullptr),
      codeEpoch(0),
      yield(0) {
    mxcsr = 0x1F80;
    // Entries 0 to 3 point at the low bytes of the first four registers and 4 to 7 at their second
    // bytes, which relies on a little-endian host.
    for (U32 i = 0; i < 4; i++) {
        reg8[i] = reinterpret_cast<U8*>(&reg[i]);
        reg8[i + 4] = reinterpret_cast<U8*>(&reg[i]) + 1;
    }
    reg8[8] = reinterpret_cast<U8*>(&reg[8]);
    fpu.reset();
    CPU::reset();
    KMemoryData* data = memory ? getMemData(memory) : nullptr;
    // Without a code cache the source points at a constant epoch, so readers need no null test.
    codeEpochSource = data && data->codeCache ? data->codeCache->getCodeEpoch() : &noCodeEpoch;
    updatePageTable();
}

void CPU::updatePageTable() {
    KMemoryData* data = memory ? getMemData(memory) : nullptr;
    pageTable = data ? data->entries : nullptr;
}

CPU::~CPU() = default;

// The interpreter defines the real factory; this stand-in only lets libraries and tests that run
// no guest code link without it.
__attribute__((weak)) CPU* CPU::allocCPU(KMemory*) {
    kpanic("CPU::allocCPU: no CPU kind is linked into this program");
}

// The indirect-target cache is dropped here too, since its ops may belong to the code that ran
// before the reset.
void CPU::reset() {
    flags = ID;
    eip = 0;
    instructionCount = 0;
    for (U32 i = 0; i < 7; i++) {
        setSeg(i, 0, 0);
    }
    std::memset(reg, 0, sizeof(reg));
    std::memset(xmm, 0, sizeof(xmm));
    lazyFlagsIndex = lazyNone;
    // Goes through setIsBig rather than a plain store, so that indirectKey carries the new mode.
    setIsBig(1);
    seg[CS].value = 0x0F;
    seg[SS].value = 0x17;
    seg[DS].value = 0x17;
    seg[ES].value = 0x17;
    cpl = 3;
    cr0 = 0x80000011;
    flags |= IF;
    fpu.FINIT();
    mxcsr = 0x1F80;
    stackNotMask = 0;
    stackMask = 0xFFFFFFFF;
    nextOp = nullptr;
    forgetIndirectTargets();
    updatePageTable();
    singleStepPending = 0;
    dataTrapPending = 0;
    debugTrapActive = 0;
    dataTrapCode = 0;
    dataTrapStatus = 0;
}

// The process is marked only for a non-zero base in one of the six real segments; SEG_ZERO and
// flat segments leave it alone.
void CPU::setSeg(U32 index, U32 address, U32 value) {
    seg[index].address = address;
    seg[index].value = value;
    if (address && index < 6 && thread && thread->process) {
        thread->process->hasSetSeg[index] = true;
    }
}

void CPU::setIsBig(U32 big) {
    isBig = big;
    updateIndirectKey();
}

// Slow path of getIndirectTarget. A null op is not cached, so the next lookup tries again. The
// slot folds higher address bits in: 0x1234 gives (0x1234 ^ 0x12) & 0x3FF = 0x226, and a newer
// target with the same slot replaces the older one.
DecodedOp* CPU::fillIndirectTarget(U32 address) {
    DecodedOp* op = getOp(address, 4);
    if (op) {
        IndirectTarget& entry = indirectTargets[indirectSlot(address)];
        entry.address = address;
        entry.key = indirectKey;
        entry.op = op;
    }
    return op;
}

// Threads and forked processes start with the parent's whole user state; Linux copies the SSE
// registers and MXCSR too, so they are copied here as well.
void CPU::clone(CPU* from) {
    // reg8 is not copied: its pointers refer to this object's own reg and stay valid. thread and
    // memory also remain this CPU's own.
    std::memcpy(reg, from->reg, sizeof(reg));
    std::memcpy(seg, from->seg, sizeof(seg));
    flags = from->flags;
    eip = from->eip;
    setIsBig(from->isBig ? 1 : 0);
    src = from->src;
    dst = from->dst;
    result = from->result;
    lazyFlagsIndex = from->lazyFlagsIndex;
    lazyFlagsSavedIndex = from->lazyFlagsSavedIndex;
    oldCF = from->oldCF;
    fpu = from->fpu;
    std::memcpy(xmm, from->xmm, sizeof(xmm));
    mxcsr = from->mxcsr;
    cpl = from->cpl;
    cr0 = from->cr0;
    stackMask = from->stackMask;
    stackNotMask = from->stackNotMask;
    singleStepPending = from->singleStepPending;
    dataTrapPending = from->dataTrapPending;
    dataTrapCode = from->dataTrapCode;
    dataTrapStatus = from->dataTrapStatus;
    // Recomputed instead of copied, because the answer depends on this CPU's own thread and its
    // debug registers.
    updateDebugTrapActive();
}

// Only the table bit changes, so selector >> 3 still finds the same entry: 0x0B and 0x0F both give
// 1, 0x13 and 0x17 both give 2.
U32 CPU::makeSegmentInternal(U32 selector) {
    if (selector == 0x0B) {
        return 0x0F;
    }
    if (selector == 0x13) {
        return 0x17;
    }
    return selector;
}

U32 CPU::selectorAsSeen(U32 selector) {
    if (selector == 0x0F) {
        return 0x0B;
    }
    if (selector == 0x17) {
        return 0x13;
    }
    return selector;
}

// Stack.

U32 CPU::push16_r(U32 esp, U16 value) {
    U32 newEsp = stepEsp(esp, -2);
    memory->writew(seg[SS].address + (newEsp & stackMask), value);
    return newEsp;
}

U32 CPU::push32_r(U32 esp, U32 value) {
    U32 newEsp = stepEsp(esp, -4);
    memory->writed(seg[SS].address + (newEsp & stackMask), value);
    return newEsp;
}

void CPU::push16(U16 value) {
    reg[4] = push16_r(reg[4], value);
}

void CPU::push32(U32 value) {
    reg[4] = push32_r(reg[4], value);
}

// The read comes before ESP moves, so a faulting pop can be run again from the same ESP.
U16 CPU::pop16() {
    U16 value = memory->readw(seg[SS].address + (reg[4] & stackMask));
    reg[4] = stepEsp(reg[4], 2);
    return value;
}

U32 CPU::pop32() {
    U32 value = memory->readd(seg[SS].address + (reg[4] & stackMask));
    reg[4] = stepEsp(reg[4], 4);
    return value;
}

// The index counts words from the top of the stack, 0 being the next one to pop; ESP stays put.
U16 CPU::peek16(U32 index) {
    return memory->readw(seg[SS].address + ((reg[4] + 2 * index) & stackMask));
}

U32 CPU::peek32(U32 index) {
    return memory->readd(seg[SS].address + ((reg[4] + 4 * index) & stackMask));
}

// ENTER: every stack write happens before ESP and EBP change, so a fault leaves both intact.
void CPU::enter(bool big, U32 bytes, U32 level) {
    U32 ss = seg[SS].address;
    U32 esp = reg[4];
    U32 ebp = reg[5];
    U32 size = big ? 4 : 2;
    auto write = [this, big](U32 address, U32 value) {
        if (big) {
            memory->writed(address, value);
        } else {
            memory->writew(address, static_cast<U16>(value));
        }
    };
    auto read = [this, big](U32 address) -> U32 {
        return big ? memory->readd(address) : memory->readw(address);
    };
    // A 16-bit stack wraps inside its 64 KiB: every stack address is taken through the mask.
    U32 slot = (esp & stackMask) - size;
    write(ss + (slot & stackMask), ebp);
    U32 frame = esp - size;
    // Level 1 pushes just the new frame pointer; level n first copies n - 1 enclosing frame
    // pointers from below the old EBP.
    if (level > 0) {
        for (U32 i = 1; i < level; i++) {
            slot -= size;
            write(ss + (slot & stackMask), read(ss + (((ebp & stackMask) - size * i) & stackMask)));
        }
        slot -= size;
        write(ss + (slot & stackMask), big ? frame : (frame & 0xFFFF));
    }
    // With a 32-bit stack, ESP 0x1000, level 0 and 0x20 bytes, EBP is saved at 0xFFC, EBP becomes
    // 0xFFC and ESP 0xFDC.
    reg[4] = (esp & stackNotMask) | ((slot - bytes) & stackMask);
    reg[5] = big ? frame : ((ebp & 0xFFFF0000) | (frame & 0xFFFF));
}

// LEAVE: the stack pointer takes the frame pointer, then the saved frame pointer is popped.
void CPU::leave(bool big) {
    U32 esp = (reg[4] & stackNotMask) | (reg[5] & stackMask);
    U32 address = seg[SS].address + (esp & stackMask);
    if (big) {
        U32 value = memory->readd(address);
        reg[4] = stepEsp(esp, 4);
        reg[5] = value;
    } else {
        U16 value = memory->readw(address);
        reg[4] = stepEsp(esp, 2);
        reg[5] = (reg[5] & 0xFFFF0000) | value;
    }
}

// Flags.

void CPU::writeFlags(U32 keepMask) {
    if (lazyFlagsIndex == lazyNone) {
        return;
    }
    const LazyFlags* lazy = lazyFlags[lazyFlagsIndex];
    // All six bits are worked out before flags or the index change, since evaluators read the
    // CPU's current state.
    U32 computed = (lazy->getAF(this) ? AF : 0) | (lazy->getZF(this) ? ZF : 0) |
                   (lazy->getPF(this) ? PF : 0) | (lazy->getSF(this) ? SF : 0) |
                   (lazy->getCF(this) ? CF : 0) | (lazy->getOF(this) ? OF : 0);
    flags = (flags & ~ARITHMETIC_FLAGS) | (computed & keepMask);
    lazyFlagsIndex = lazyNone;
}

void CPU::fillFlags() {
    writeFlags(ARITHMETIC_FLAGS);
}

void CPU::fillFlagsNoCF() {
    writeFlags(ARITHMETIC_FLAGS & ~CF);
    // Needed even after writeFlags, which returns early and leaves CF alone when the flags are
    // already materialised.
    flags &= ~CF;
}

void CPU::fillFlagsNoZF() {
    writeFlags(ARITHMETIC_FLAGS & ~ZF);
    flags &= ~ZF;
}

// Call after a change to TF, a pending trap or the debug registers. Debug registers count only
// outside a signal handler, and only through the low byte of DR7, its breakpoint enable bits.
void CPU::updateDebugTrapActive() {
    if (singleStepPending || dataTrapPending || (flags & TF)) {
        debugTrapActive = 1;
    } else if (!thread || thread->inSignal) {
        debugTrapActive = 0;
    } else {
        debugTrapActive = (thread->debugRegisters[7] & 0xFF) ? 1 : 0;
    }
    if (debugTrapActive) {
        requestYield();  // the run loop single-steps from the next branch on
    }
}

// Reading guest code for the decoder.

U8 CPU::fetchByte(U32& address) {
    if (!isBig && address - seg[CS].address == 0xFFFF) {
        kpanic("eip wrapped around.");
    }
    return memory->readb(address++);
}

// False stops the decoder at an op already decoded for the current code size. An op decoded for
// the other size is removed first, because the same bytes mean different instructions there.
bool CPU::shouldContinue(U32 address) {
    DecodedOp* op = memory->getDecodedOp(address);
    if (!op) {
        return true;
    }
    if (op->decodedBig == isBig) {
        return false;
    }
    memory->removeCode(address, 1, false);
    return true;
}

