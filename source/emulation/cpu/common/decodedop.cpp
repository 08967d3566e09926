#include "emulation/cpu/common/decodedop.h"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <new>

#include "util/log.h"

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
// Handles count 8-byte units, so 32 bits of them span 32 GiB. The region is reserved without
// access and made writable as chunks are carved, so only the carved part is committed.
constexpr size_t REGION_BYTES = size_t{32} << 30;
constexpr size_t CHUNK_ALIGN = 64;
constexpr size_t COMMIT_STEP = 1024 * 1024;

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

// Arrays of ops by size class, carved from chunks of one reserved region that are kept until
// clearCache, with free lists threaded through the headers, so that giving a block back never
// allocates.
struct BlockPool {
    std::mutex mutex;
    BlockHeader* freeLists[SIZE_CLASSES] = {};  // guarded by mutex
    size_t carved = CHUNK_ALIGN;                // guarded by mutex; the first line holds no op
    size_t committed = 0;                       // guarded by mutex; writable bytes of the region
    U32 chunks = 0;                             // guarded by mutex
    U32 freeBlocks = 0;                         // guarded by mutex

    std::byte* carve(size_t bytes) {
        if (!DecodedOp::region) {
            void* region = mmap(nullptr, REGION_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED) {
                kpanic("DecodedOp: cannot reserve the region of the op pool");
            }
            DecodedOp::region = static_cast<std::byte*>(region);
        }
        bytes = (bytes + CHUNK_ALIGN - 1) & ~(CHUNK_ALIGN - 1);
        if (bytes > REGION_BYTES - carved) {
            kpanic("DecodedOp: the region of the op pool is full");
        }
        if (carved + bytes > committed) {
            size_t end = (carved + bytes + COMMIT_STEP - 1) & ~(COMMIT_STEP - 1);
            if (mprotect(DecodedOp::region + committed, end - committed, PROT_READ | PROT_WRITE) != 0) {
                throw std::bad_alloc();
            }
            committed = end;
        }
        std::byte* chunk = DecodedOp::region + carved;
        carved += bytes;
        chunks++;
        return chunk;
    }

    BlockHeader* take(U32 sizeClass) {
        if (!freeLists[sizeClass]) {
            size_t bytes = blockBytes(sizeClass);
            size_t count = CHUNK_BYTES / bytes ? CHUNK_BYTES / bytes : 1;
            std::byte* chunk = carve(bytes * count);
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
std::atomic<OpHandler (*)(const DecodedOp*, OpHandler)> aloneHandlerOf{nullptr};

}  // namespace

DecodedOp& DecodedOp::operator=(const DecodedOp& other) {
    setHandler(other.handler());
    linkBits = other.link();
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
    linkBits = NO_LINK;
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

void DecodedOp::setAloneHandlers(OpHandler (*aloneOf)(const DecodedOp* op, OpHandler handler)) {
    aloneHandlerOf.store(aloneOf);
}

OpHandler DecodedOp::aloneHandler(const DecodedOp* op, OpHandler handler) {
    OpHandler (*aloneOf)(const DecodedOp*, OpHandler) = aloneHandlerOf.load();
    return aloneOf ? aloneOf(op, handler) : nullptr;
}

void DecodedOp::clearCache() {
    BlockPool& blocks = pool();
    std::scoped_lock lock(blocks.mutex);
    for (BlockHeader*& list : blocks.freeLists) {
        list = nullptr;
    }
    // The region stays reserved, without access, so that handles keep their base.
    if (blocks.committed && mmap(DecodedOp::region, blocks.committed, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
        kpanic("DecodedOp: cannot release the region of the op pool");
    }
    blocks.carved = CHUNK_ALIGN;
    blocks.committed = 0;
    blocks.chunks = 0;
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
    return blocks.chunks;
}
