#include "emulation/cpu/common/decodedop.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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

namespace {

// The bookkeeping in front of a block's array.
struct BlockHeader {
    BlockHeader* nextFree;
    U32 liveOps;  // ops stored in the cache and not yet given up
    U8 sizeClass;
};

constexpr size_t HEADER_BYTES = 16;
static_assert(sizeof(BlockHeader) <= HEADER_BYTES && HEADER_BYTES % alignof(DecodedOp) == 0);

// Class k holds arrays of 2 << k ops, the link op included; the longest block fits class 9.
constexpr U32 SIZE_CLASSES = 10;
static_assert((2u << (SIZE_CLASSES - 1)) >= 1001 + 1);
constexpr size_t CHUNK_BYTES = 256 * 1024;

size_t blockBytes(U32 sizeClass) {
    return HEADER_BYTES + (size_t{2} << sizeClass) * sizeof(DecodedOp);
}

U32 sizeClassOf(U32 elements) {
    U32 sizeClass = 0;
    while ((2u << sizeClass) < elements) {
        sizeClass++;
    }
    return sizeClass;
}

DecodedOp* firstOpOf(BlockHeader* header) {
    return reinterpret_cast<DecodedOp*>(reinterpret_cast<std::byte*>(header) + HEADER_BYTES);
}

BlockHeader* headerOf(DecodedOp* op) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<std::byte*>(op - op->blockIndex) - HEADER_BYTES);
}

// Arrays of ops by size class, carved from chunks that are kept until clearCache, with free
// lists threaded through the headers, so that giving a block back never allocates.
struct BlockPool {
    std::mutex mutex;
    BlockHeader* freeLists[SIZE_CLASSES] = {};            // guarded by mutex
    std::vector<std::unique_ptr<std::byte[]>> chunks;    // guarded by mutex
    U32 freeBlocks = 0;                                   // guarded by mutex

    BlockHeader* take(U32 sizeClass) {
        if (!freeLists[sizeClass]) {
            size_t bytes = blockBytes(sizeClass);
            size_t count = CHUNK_BYTES / bytes ? CHUNK_BYTES / bytes : 1;
            chunks.push_back(std::make_unique<std::byte[]>(bytes * count));
            std::byte* chunk = chunks.back().get();
            for (size_t i = 0; i < count; i++) {
                put(new (chunk + i * bytes) BlockHeader{nullptr, 0, static_cast<U8>(sizeClass)});
            }
        }
        BlockHeader* header = freeLists[sizeClass];
        freeLists[sizeClass] = header->nextFree;
        freeBlocks--;
        return header;
    }

    void put(BlockHeader* header) {
        header->nextFree = freeLists[header->sizeClass];
        freeLists[header->sizeClass] = header;
        freeBlocks++;
    }
};

// Never destroyed: guest threads may still run their ops while the host process exits.
BlockPool& pool() {
    alignas(BlockPool) static std::byte storage[sizeof(BlockPool)];
    static BlockPool* blocks = new (storage) BlockPool();
    return *blocks;
}

std::atomic<OpHandler> linkHandler{nullptr};
std::atomic<OpHandler> removedOpHandler{nullptr};

}  // namespace

DecodedOp& DecodedOp::operator=(const DecodedOp& other) {
    setHandler(other.handler());
    branchSlot = other.branchSlot;
    imm = other.imm;
    address = other.address;
    inst = other.inst;
    blockIndex = other.blockIndex;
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
    setHandler(nullptr);
    branchSlot = nullptr;
    imm = 0;
    address = 0;
    blockIndex = 0;
    reg = 0;
    rm = 0;
    base = 3;
    sibIndex = 0;
    sibScale = 0;
    len = 0;
    opFlags &= OP_FLAG_ADDRESS16;
    decodedBig = 0;
}

const char* DecodedOp::name() const {
    U32 value = static_cast<U32>(inst);
    return value < INSTRUCTION_COUNT ? instructionLog[value] : "Unknown";
}

DecodedOp* DecodedOp::allocBlock(U32 count) {
    BlockPool& blocks = pool();
    BlockHeader* header;
    {
        std::scoped_lock lock(blocks.mutex);
        header = blocks.take(sizeClassOf(count + 1));
    }
    header->liveOps = count;
    DecodedOp* first = firstOpOf(header);
    for (U32 i = 0; i <= count; i++) {
        DecodedOp* op = new (first + i) DecodedOp();
        op->blockIndex = static_cast<U16>(i);
    }
    first[count].inst = Instruction::done;
    first[count].setHandler(doneHandler());
    return first;
}

void DecodedOp::release(DecodedOp* op) {
    BlockPool& blocks = pool();
    BlockHeader* header = headerOf(op);
    std::scoped_lock lock(blocks.mutex);
    if (--header->liveOps == 0) {
        blocks.put(header);
    }
}

void DecodedOp::releaseBlock(DecodedOp* first) {
    BlockPool& blocks = pool();
    std::scoped_lock lock(blocks.mutex);
    blocks.put(headerOf(first));
}

void DecodedOp::setExitHandlers(OpHandler done, OpHandler removed) {
    linkHandler.store(done);
    removedOpHandler.store(removed);
}

OpHandler DecodedOp::doneHandler() {
    return linkHandler.load();
}

OpHandler DecodedOp::removedHandler() {
    return removedOpHandler.load();
}

void DecodedOp::clearCache() {
    BlockPool& blocks = pool();
    std::scoped_lock lock(blocks.mutex);
    for (BlockHeader*& list : blocks.freeLists) {
        list = nullptr;
    }
    blocks.chunks.clear();
    blocks.freeBlocks = 0;
}

U32 DecodedOp::freeBlockCount() {
    BlockPool& blocks = pool();
    std::scoped_lock lock(blocks.mutex);
    return blocks.freeBlocks;
}

U32 DecodedOp::chunkCount() {
    BlockPool& blocks = pool();
    std::scoped_lock lock(blocks.mutex);
    return static_cast<U32>(blocks.chunks.size());
}
