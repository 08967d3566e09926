#ifndef ZEMBREL_CPU_NORMAL_NORMALCPU_H
#define ZEMBREL_CPU_NORMAL_NORMALCPU_H

#include "emulation/cpu/common/cpu.h"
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
};

// The process-wide handler table, indexed by Instruction; filled once by the first NormalCPU.
extern OpHandler normalOps[INSTRUCTION_COUNT];
void fillNormalOps();
// True when the value is bound to a handler of its own rather than to normal_invalid.
bool normalHasOwnHandler(Instruction inst);

void normal_invalid(CPU* cpu, DecodedOp* op);
void normal_done(CPU* cpu, DecodedOp* op);
void onTestEnd(CPU* cpu, DecodedOp* op);

#endif
