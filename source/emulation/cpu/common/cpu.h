#ifndef ZEMBREL_CPU_CPU_H
#define ZEMBREL_CPU_CPU_H

#include <atomic>

#include "emulation/cpu/common/decodeblockcallback.h"
#include "emulation/cpu/common/fpu.h"
#include "emulation/cpu/common/lazyflags.h"
#include "util/types.h"

class DecodedOp;
class KMemory;
class KThread;
class MMU;

// EFLAGS bits beyond the arithmetic ones of lazyflags.h.
enum : U32 {
    TF = 0x00000100,
    IF = 0x00000200,
    DF = 0x00000400,
    AC = 0x00040000,
    ID = 0x00200000,
};

// Segment register indexes of CPU::seg.
enum : U32 { ES = 0, CS = 1, SS = 2, DS = 3, FS = 4, GS = 5, SEG_ZERO = 6 };

struct Seg {
    U32 address;  // base
    U32 value;    // selector, in its internal form (see getSegValue)
};

union XMM {
    U8 ub[16];
    U16 uw[8];
    U32 ud[4];
    U64 uq[2];
    float f32[4];
    double f64[2];
};

// One guest thread's register file and control state. Only the thread that runs it touches it,
// except clone (read from the parent's own thread) and the atomics below.
class CPU : public DecodeBlockCallback {
public:
    explicit CPU(KMemory* memory);
    ~CPU() override;
    CPU(const CPU&) = delete;
    CPU& operator=(const CPU&) = delete;

    // The interpreting CPU kind; defined with it (a weak stand-in ends the emulator without it).
    static CPU* allocCPU(KMemory* memory);

    // Reads guest code for the decoder.
    U8 fetchByte(U32& address) override;
    bool shouldContinue(U32 address) override;

    virtual void reset();
    virtual void run() = 0;
    virtual void restart() {}
    virtual void setSeg(U32 index, U32 address, U32 value);
    virtual void setIsBig(U32 big);

    void clone(CPU* from);

    // Selectors 0x0B and 0x13 are kept as 0x0F and 0x17 inside the CPU.
    U32 getSegValue(U32 index) const { return selectorAsSeen(seg[index].value); }
    static U32 makeSegmentInternal(U32 selector);
    static U32 selectorAsSeen(U32 selector);

    // Stack, addressed as SS base + (ESP AND stackMask). Writes happen before ESP changes, so a
    // faulting push leaves ESP as it was.
    void push16(U16 value);
    void push32(U32 value);
    U32 push16_r(U32 esp, U16 value);
    U32 push32_r(U32 esp, U32 value);
    U16 pop16();
    U32 pop32();
    U16 peek16(U32 index);
    U32 peek32(U32 index);
    void enter(bool big, U32 bytes, U32 level);
    void leave(bool big);

    // Flags through the current lazy evaluator.
    // The carry of the common producers without the evaluator's indirect call: ADC, SBB, INC and
    // DEC read it before they change anything.
    U32 getCF() const {
        switch (lazyFlagsIndex) {
            case lazyNone: return flags & CF;
            case lazyInc8: case lazyInc16: case lazyInc32:
            case lazyDec8: case lazyDec16: case lazyDec32: return oldCF != 0;
            case lazyOr8: case lazyOr16: case lazyOr32: case lazyAnd8: case lazyAnd16: case lazyAnd32:
            case lazyXor8: case lazyXor16: case lazyXor32: case lazyTest8: case lazyTest16: case lazyTest32: return 0;
            case lazyAdd32: return result < dst;
            case lazySub32: case lazyCmp32: return dst < src;
            default: return lazyFlags[lazyFlagsIndex]->getCF(this);
        }
    }
    U32 getSF() const { return lazyFlags[lazyFlagsIndex]->getSF(this); }
    U32 getZF() const { return lazyFlags[lazyFlagsIndex]->getZF(this); }
    U32 getOF() const { return lazyFlags[lazyFlagsIndex]->getOF(this); }
    U32 getAF() const { return lazyFlags[lazyFlagsIndex]->getAF(this); }
    U32 getPF() const { return lazyFlags[lazyFlagsIndex]->getPF(this); }
    void fillFlags();
    void fillFlagsNoCF();
    void fillFlagsNoZF();
    // Keeps SF, ZF, AF and PF of the current evaluator while CF and OF are set directly.
    void lazyFlagsCFOF(bool keepCF) {
        if (lazyFlagsIndex == lazyCFOF) {
            return;
        }
        if (keepCF) {
            setCF(getCF());
        }
        lazyFlagsSavedIndex = lazyFlagsIndex;
        lazyFlagsIndex = lazyCFOF;
    }

    // Direct flag edits; meaningful once the flags are materialised.
    void setCF(U32 v) { setFlagBit(CF, v); }
    void setOF(U32 v) { setFlagBit(OF, v); }
    void setSF(U32 v) { setFlagBit(SF, v); }
    void setZF(U32 v) { setFlagBit(ZF, v); }
    void setPFonValue(U32 v) { flags = (flags & ~PF) | parity_lookup[v & 0xFF]; }
    void addFlag(U32 mask) { flags |= mask; }
    void removeFlag(U32 mask) { flags &= ~mask; }
    void addCF() { flags |= CF; }
    void removeCF() { flags &= ~CF; }
    void addZF() { flags |= ZF; }
    void removeZF() { flags &= ~ZF; }
    void addAF() { flags |= AF; }
    void removeAF() { flags &= ~AF; }
    void removeOF() { flags &= ~OF; }

    U32 getEipAddress() const { return seg[CS].address + (isBig ? eip : (eip & 0xFFFF)); }
    DecodedOp* getNextOp(U32 flags) { return getOp(getEipAddress(), flags); }
    // The op at CS:EIP after a return or an indirect jump, through a small cache of recent
    // targets. An entry answers only in the mode it was filled in and only until the CPU next
    // follows a code epoch, so rewritten or removed code misses; between the removal and that
    // point the removal's epoch has asked the thread to yield, as for every chained op.
    DecodedOp* getIndirectTarget() {
        DecodedOp* op = findIndirectTarget();
        return op ? op : fillIndirectTarget(getEipAddress());
    }
    // The cached op at CS:EIP, or null where the cache does not know it.
    DecodedOp* findIndirectTarget() const {
        U32 address = getEipAddress();
        const IndirectTarget& entry = indirectTargets[indirectSlot(address)];
        return entry.address == address && entry.key == indirectKey ? entry.op : nullptr;
    }
    // Forgets every cached indirect target (a new code epoch, a new address space).
    void forgetIndirectTargets() {
        indirectGeneration = indirectGeneration + 1 ? indirectGeneration + 1 : 1;
        updateIndirectKey();
    }

    void setMxcsr(U32 value) { mxcsr = value; }
    void updateDebugTrapActive();

    // Segments, far transfers and descriptor instructions (cpu_control.cpp). The operations that
    // can fault return false (or change nothing more) after prepareException.
    bool setSegment(U32 index, U32 selector);
    bool checkSegmentAccess(U32 index);
    void setFlags(U32 value, U32 mask);
    bool readCrx(U32 which, U32 reg);
    bool writeCrx(U32 which, U32 value);
    void call(bool big, U32 selector, U32 offset, U32 oldEip);
    void jmp(bool big, U32 selector, U32 offset);
    void ret(bool big, U32 bytes);
    void iret(bool big, U32 oldEip);
    U32 lar(U32 selector, U32 current);
    U32 lsl(U32 selector, U32 current);
    void verr(U32 selector);
    void verw(U32 selector);

    // Faults to signals, the stack walk and processor identity (cpu_exceptions.cpp, cpuid.cpp).
    void prepareException(U32 code, U32 error);
    void prepareFpuException(U32 code, U32 trapNumber, U32 error);
    void walkStack(U32 eip, U32 ebp, U32 indent);
    void cpuid();

    // Debug traps and single-stepping (cpu_exceptions.cpp).
    bool startDebugInstruction();
    bool finishDebugInstruction();
    bool runNextSingleOp();

    U32 reg[9];
    Seg seg[7];
    U32 flags;
    U32 src;
    U32 dst;
    U32 result;
    U32 eip;
    U8* reg8[9];
    alignas(16) XMM xmm[8];
    U32 mxcsr;
    U8 lazyFlagsIndex;
    U8 lazyFlagsSavedIndex;
    U32 oldCF;
    FPU fpu;
    U64 instructionCount;
    U32 blockInstructionCount;
    U32 cpl;
    U32 cr0;
    U32 stackNotMask;
    U32 stackMask;
    U8 singleStepPending;
    U8 dataTrapPending;
    U8 debugTrapActive;
    U32 dataTrapCode;
    U32 dataTrapStatus;
    KThread* thread;
    KMemory* memory;
    // The page table of memory's data, so that a guest access in a handler does not go through
    // memory and its data first. Set at construction and reset and again by every pass that
    // must follow a new code epoch: the data of an address space is only replaced at exec, which
    // resets the CPU and leaves its code epoch behind. Null while memory has no data.
    MMU* pageTable;
    // Reads the page table of memory's data again.
    void updatePageTable();
    DecodedOp* nextOp;
    void* hostThread;
    U32 isBig;
    // The code epoch of this address space's decoded-op cache, read with acquire ordering.
    std::atomic<U32>* codeEpochSource;
    // The epoch this CPU last synchronised to; 0 while not registered with the cache.
    std::atomic<U32> codeEpoch;
    // Set to 1 by whatever needs the thread back in the run loop (a signal for it or its
    // process, its end, a new code epoch, an armed debug trap): chained ops leave at the next
    // branch that tests it. The run loop clears it before it looks at what may have set it.
    std::atomic<U8> yield;
    void requestYield() { yield.store(1, std::memory_order_seq_cst); }

private:
    struct IndirectTarget {
        U32 address = 0;
        U32 key = 0;  // generation and mode; never 0 once filled
        DecodedOp* op = nullptr;
    };
    // Large enough for the call sites and jump tables of a big interpreter loop (with 256,
    // Python's json and re work spent 2% of its time refilling entries, with 1024 0.7%).
    static constexpr U32 INDIRECT_TARGETS = 1024;
    static U32 indirectSlot(U32 address) { return (address ^ (address >> 8)) & (INDIRECT_TARGETS - 1); }
    // The generation and the mode, as cache entries filled now carry it; never 0.
    void updateIndirectKey() { indirectKey = (indirectGeneration << 1) | (isBig ? 1 : 0); }
    DecodedOp* fillIndirectTarget(U32 address);
    U32 indirectGeneration = 1;
    U32 indirectKey = 2;
    IndirectTarget indirectTargets[INDIRECT_TARGETS];

    void setFlagBit(U32 bit, U32 v) { flags = v ? (flags | bit) : (flags & ~bit); }
    // ESP moved by delta within the stack mask; the bits outside it stay.
    U32 stepEsp(U32 esp, U32 delta) const { return (esp & stackNotMask) | ((esp + delta) & stackMask); }
    void writeFlags(U32 keepMask);
};

#endif
