#ifndef ZEMBREL_CPU_NORMAL_NORMALCPU_H
#define ZEMBREL_CPU_NORMAL_NORMALCPU_H

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/common/decodedop.h"

// The interpreting CPU: binds decoded blocks to the handler table and runs one thread's code.
class NormalCPU final : public CPU {
public:
    explicit NormalCPU(KMemory* memory);
    ~NormalCPU() override;

    DecodedOp* getOp(U32 address, U32 flags) override;
    bool isValidExecutableAddress(U32 address) override;
    void run() override;

    static OpHandler getFunctionForOp(DecodedOp* op);

private:
    // The parts of a pass and of a look-up that are not taken on most passes, out of line so
    // that the common path saves no registers.
    DecodedOp* synchronizeAndFetch(U32 epoch);
    DecodedOp* decodeOp(U32 address);
};

// One interpreter pass, inline so that the thread loop runs it without a call: synchronise with
// the code epoch and fetch the op at CS:EIP when needed, deliver a pending signal, single-step
// under a debug trap, else run the chain from CPU::nextOp. Branches chain straight into their
// targets, so a pass lasts until a handler leaves for the run loop or CPU::yield asks for it.
// A pass that finds a request to yield takes it and runs nothing, so that the thread loop looks
// at the thread's end and stop again first: an end or a stop (raised, then its yield) may come
// after the loop's look, and a request cleared here and run past would leave a thread in a loop
// spinning on, ended or stopped. A request made after the clear stays raised for the next branch.
inline void NormalCPU::run() {
    if (yield.load(std::memory_order_relaxed)) [[unlikely]] {
        yield.exchange(0, std::memory_order_seq_cst);
        return;
    }
    U32 epoch = codeEpochSource->load(std::memory_order_acquire);
    DecodedOp* op = nextOp;
    if (epoch != codeEpoch.load(std::memory_order_relaxed) || !op) [[unlikely]] {
        op = synchronizeAndFetch(epoch);
        if (!op) {
            return;
        }
    }
    CPUKernel& kernel = cpuKernel();
    if (kernel.runSignals && kernel.runSignals(thread)) [[unlikely]] {
        nextOp = getNextOp(0);
        return;
    }
    if (debugTrapActive) [[unlikely]] {
        runNextSingleOp();
        return;
    }
    op->handler()(this, op);
}

// The process-wide handler table, indexed by Instruction; filled once by the first NormalCPU.
extern OpHandler normalOps[INSTRUCTION_COUNT];

// The handlers of a memory-operand instruction specialised by the form of its 32-bit address:
// without an index register and with one. Null for an instruction that has only its general
// handler, which 16-bit addressing always gets.
struct NormalForms {
    OpHandler noIndex;
    OpHandler indexed;
};
struct NormalFormEntry {
    Instruction inst;
    NormalForms forms;
};
extern NormalForms normalForms[INSTRUCTION_COUNT];
// The handler bindBlock gives a fresh op of the instruction: a specialised form where there is
// one, else the table's.
OpHandler normalHandlerFor(const DecodedOp* op);
void fillNormalOps();
// True when the value is bound to a handler of its own rather than to normal_invalid.
bool normalHasOwnHandler(Instruction inst);

void normal_invalid(CPU* cpu, DecodedOp* op);
void normal_done(CPU* cpu, DecodedOp* op);
void normal_removed(CPU* cpu, DecodedOp* op);
void onTestEnd(CPU* cpu, DecodedOp* op);

#endif
