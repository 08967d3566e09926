#include "emulation/cpu/normal/normalcpu.h"

#include <mutex>

#include "emulation/cpu/common/cpukernel.h"
#include "emulation/cpu/common/decoder.h"
#include "emulation/cpu/normal/normal.h"
#include "emulation/cpu/normal/normal_fused.h"
#include "emulation/cpu/normal/normal_groups.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "util/log.h"

CPU* CPU::allocCPU(KMemory* memory) {
    return new NormalCPU(memory);
}

NormalCPU::NormalCPU(KMemory* memory) : CPU(memory) {
    fillNormalOps();
}

NormalCPU::~NormalCPU() = default;

OpHandler NormalCPU::getFunctionForOp(DecodedOp* op) {
    return normalOps[static_cast<U32>(op->inst)];
}

bool NormalCPU::isValidExecutableAddress(U32 address) {
    return (memory->getPageFlags(address >> 12) & PAGE_EXEC) != 0;
}

namespace {

// Gives every op of a fresh block its handler, and the link op after them the link handler.
// Callback ops keep theirs only when the kernel registered it, so guest bytes can never reach
// other host code. A compare, test or decrement followed by a conditional jump gets the handler
// that runs the two; then each op that starts a run of simple ops gets the handler that runs it
// and the next one to three, so that a group starts wherever a branch enters the run.
void bindBlock(DecodedOp* block, U32 count) {
    for (U32 i = 0; i < count; i++) {
        DecodedOp* op = &block[i];
        if (op->inst == Instruction::callback) {
            if (!op->handler() || !isRegisteredCallback(op->handler())) {
                op->setHandler(normal_invalid);
            }
        } else if (!op->handler()) {
            op->setHandler(normalHandlerFor(op));
        }
        if (i + 1 < count) {
            if (OpHandler fused = normalFusedHandler(op, op + 1)) {
                op->setHandler(fused);
            }
        }
    }
    // In address order: the group of an op reads the own handlers of the ops after it.
    for (U32 i = 0; i + 1 < count; i++) {
        U32 size;
        if (OpHandler group = normalGroupHandler(&block[i], count - i, size)) {
            block[i].setHandler(group);
        }
    }
    block[count].setHandler(normal_done);
}

}  // namespace

DecodedOp* NormalCPU::getOp(U32 address, U32) {
    if (!thread || !thread->process) {
        return nullptr;
    }
    DecodedOp* op = memory->getDecodedOp(address);
    if (op && op->decodedBig == (isBig ? 1 : 0)) [[likely]] {
        return op;
    }
    return decodeOp(address);
}

// The cached op is missing or of the other mode: drop the other mode's, then decode under the
// address-space lock unless another thread has decoded meanwhile.
__attribute__((noinline)) DecodedOp* NormalCPU::decodeOp(U32 address) {
    for (;;) {
        DecodedOp* op = memory->getDecodedOp(address);
        if (op) {
            if (op->decodedBig == (isBig ? 1 : 0)) {
                return op;
            }
            memory->removeCode(address, 1, false);
            continue;
        }
        std::scoped_lock lock(*memory);
        if (memory->getDecodedOp(address)) {
            continue;
        }
        U32 opCount = 0;
        U32 byteCount = 0;
        DecodedOp* block = decodeBlock(this, address, isBig != 0, opCount, byteCount, 0xFFFFFFFF);
        if (!block) {
            return nullptr;
        }
        bindBlock(block, opCount);
        memory->addCode_nolock(address, byteCount, block, opCount);
        return block;
    }
}

// A pass whose CPU must first follow a new code epoch or has no op: drops the op on an epoch
// change, fetches the op at CS:EIP (raising the fetch fault where there is none) and answers it;
// null for a terminating thread that has none.
__attribute__((noinline)) DecodedOp* NormalCPU::synchronizeAndFetch(U32 epoch) {
    if (epoch != codeEpoch.load(std::memory_order_relaxed)) {
        nextOp = nullptr;
        forgetIndirectTargets();
        memory->synchronizeDecodedOpCache(this, epoch);
        updatePageTable();
    }
    if (!nextOp) {
        if (thread->terminating.load(std::memory_order_acquire) & 1) {
            return nullptr;
        }
        nextOp = getNextOp(0);
        if (!nextOp) {
            thread->seg_instructionFetch(getEipAddress(), false);
            nextOp = getNextOp(0);
            if (!nextOp) {
                kpanic_fmt("Failed to get op for thread %d of process %d at address %x", thread->id,
                           thread->process ? thread->process->id : 0, getEipAddress());
            }
        }
    }
    return nextOp;
}

// The link op at a block's end: on to the op cached at its address.
void normal_done(CPU* cpu, DecodedOp* op) {
    NORMAL_FOLLOW_LINK(op);
}

// A removed op, reached from the op before it in its block or from a cached target: the run
// loop continues at its address with whatever is cached there by then.
void normal_removed(CPU* cpu, DecodedOp* op) {
    normalSyncEip(cpu, op);
    cpu->nextOp = nullptr;
}

void onTestEnd(CPU* cpu, DecodedOp* op) {
    normalSyncEip(cpu, op);
    cpu->nextOp = op;
}
