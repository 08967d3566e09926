#include "emulation/cpu/common/decodedop.h"

const U8 instructionInfo[INSTRUCTION_COUNT] = {
#define ZEMBREL_INSTRUCTION_INFO(name, info, mnemonic) info,
    ZEMBREL_INSTRUCTION_LIST(ZEMBREL_INSTRUCTION_INFO)
#undef ZEMBREL_INSTRUCTION_INFO
};

const char* const instructionLog[INSTRUCTION_COUNT] = {
#define ZEMBREL_INSTRUCTION_LOG(name, info, mnemonic) mnemonic,
    ZEMBREL_INSTRUCTION_LIST(ZEMBREL_INSTRUCTION_LOG)
#undef ZEMBREL_INSTRUCTION_LOG
};

const char* const instructionName[INSTRUCTION_COUNT] = {
#define ZEMBREL_INSTRUCTION_NAME(name, info, mnemonic) #name,
    ZEMBREL_INSTRUCTION_LIST(ZEMBREL_INSTRUCTION_NAME)
#undef ZEMBREL_INSTRUCTION_NAME
};

PtrPool freeOps;

namespace {
// Both created and read under the pool mutex: creators run in different address spaces.
DecodedOp* doneOp = nullptr;
OpHandler doneHandler = nullptr;
}  // namespace

DecodedOp& DecodedOp::operator=(const DecodedOp& other) {
    next.store(other.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    branchSlot = other.branchSlot;
    pfn = other.pfn;
    imm = other.imm;
    inst = other.inst;
    reg = other.reg;
    rm = other.rm;
    base = other.base;
    sibIndex = other.sibIndex;
    sibScale = other.sibScale;
    len = other.len;
    opFlags = other.opFlags;
    decodedBig = other.decodedBig;
    return *this;
}

void DecodedOp::reset() {
    next.store(nullptr, std::memory_order_relaxed);
    branchSlot = nullptr;
    pfn = nullptr;
    imm = 0;
    reg = 0;
    rm = 0;
    base = 3;
    sibIndex = 0;
    sibScale = 0;
    len = 0;
    opFlags &= OP_FLAG_ADDRESS16;
    decodedBig = 0;
}

void DecodedOp::dealloc() {
    freeOps.put(this);
}

const char* DecodedOp::name() const {
    U32 value = static_cast<U32>(inst);
    return value < INSTRUCTION_COUNT ? instructionLog[value] : "Unknown";
}

DecodedOp* DecodedOp::alloc() {
    return freeOps.get();
}

DecodedOp* DecodedOp::allocDone() {
    std::scoped_lock lock(freeOps.mutex);
    if (!doneOp) {
        doneOp = freeOps.get();
        doneOp->inst = Instruction::done;
        doneOp->pfn = doneHandler;
    }
    return doneOp;
}

void DecodedOp::setDoneHandler(OpHandler handler) {
    std::scoped_lock lock(freeOps.mutex);
    doneHandler = handler;
    if (doneOp) {
        doneOp->pfn = handler;
    }
}

void DecodedOp::clearCache() {
    freeOps.clear();
}

DecodedOp* PtrPool::get() {
    std::scoped_lock lock(mutex);
    if (!head) {
        chunks.push_back(std::make_unique<DecodedOp[]>(CHUNK_SIZE));
        DecodedOp* chunk = chunks.back().get();
        for (U32 i = 1; i < CHUNK_SIZE; i++) {
            DecodedOp* op = &chunk[i];
            op->next.store(i + 1 < CHUNK_SIZE ? &chunk[i + 1] : nullptr, std::memory_order_relaxed);
        }
        head = &chunk[1];
        tail = &chunk[CHUNK_SIZE - 1];
        count = CHUNK_SIZE - 1;
        return &chunk[0];
    }
    DecodedOp* op = head;
    head = op->next.load(std::memory_order_relaxed);
    if (!head) {
        tail = nullptr;
    }
    count--;
    op->next.store(nullptr, std::memory_order_relaxed);
    return op;
}

void PtrPool::put(DecodedOp* op) {
    std::scoped_lock lock(mutex);
    if (op == doneOp) {
        return;
    }
    op->reset();
    if (tail) {
        tail->next.store(op, std::memory_order_relaxed);
    } else {
        head = op;
    }
    tail = op;
    count++;
}

void PtrPool::clear() {
    std::scoped_lock lock(mutex);
    head = nullptr;
    tail = nullptr;
    count = 0;
    doneOp = nullptr;
    chunks.clear();
}

U32 PtrPool::freeCount() {
    std::scoped_lock lock(mutex);
    return count;
}

U32 PtrPool::chunkCount() {
    std::scoped_lock lock(mutex);
    return static_cast<U32>(chunks.size());
}
