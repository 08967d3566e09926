#ifndef ZEMBREL_CPU_DECODEDOP_H
#define ZEMBREL_CPU_DECODEDOP_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "emulation/cpu/common/instructionlist.h"
#include "util/types.h"

class CPU;
class DecodedOp;

// An instruction handler: runs one op and, by convention, tail-calls the next one.
typedef void (*OpHandler)(CPU* cpu, DecodedOp* op);

// The number of a decoded instruction; indexes the interpreter's handler table.
enum class Instruction : U16 {
#define ZEMBREL_INSTRUCTION_ENUM(name, info, mnemonic) name,
    ZEMBREL_INSTRUCTION_LIST(ZEMBREL_INSTRUCTION_ENUM)
#undef ZEMBREL_INSTRUCTION_ENUM
};

constexpr U32 INSTRUCTION_COUNT = static_cast<U32>(Instruction::testEnd) + 1;
static_assert(INSTRUCTION_COUNT == 1365);

// Block-control bits of instructionInfo.
constexpr U8 INSTRUCTION_INFO_BRANCH = 1;       // direct branch: target slot linked, block ends
constexpr U8 INSTRUCTION_INFO_CONDITIONAL = 2;  // the branch may fall through
constexpr U8 INSTRUCTION_INFO_ENDS_BLOCK = 4;   // the block ends after the op

extern const U8 instructionInfo[INSTRUCTION_COUNT];
// Mnemonic of each value, as fatal messages print it.
extern const char* const instructionLog[INSTRUCTION_COUNT];
// The enumerator name of each value ("addr8r8"), for diagnostics and the handler table.
extern const char* const instructionName[INSTRUCTION_COUNT];

// DecodedOp::opFlags bits.
constexpr U8 OP_FLAG_LOCK = 0x01;
constexpr U8 OP_FLAG_REPZ = 0x02;
constexpr U8 OP_FLAG_REPNZ = 0x04;
constexpr U8 OP_FLAG_ADDRESS16 = 0x08;
constexpr U8 OP_FLAG_OP_LIMIT = 0x10;  // the block was cut after this op

// One decoded guest instruction. The ops of a block lie in one array in code order, so that an
// op's successor is the next element; the array ends with a link op (Instruction::done) that
// continues at the op cached at the block's end address. Arrays come from a pool and go back to
// it once none of their ops is cached or parked any more.
class DecodedOp {
public:
    DecodedOp() : opFlags(0) {
        inst = Instruction::invalid;
        reset();
    }
    // Copies every field; the single-step path runs a copy of an op followed by a sentinel.
    DecodedOp(const DecodedOp& other) { *this = other; }
    DecodedOp& operator=(const DecodedOp& other);

    // The handler. Other threads may run the op while the cache swaps it for the removed-op
    // handler, so it is read and written as a relaxed atomic.
    std::atomic<OpHandler> pfn;
    union {
        // Memory-operand displacement (far pointers: the offset; ENTER: the nesting level).
        U32 disp;
        // For direct branches (instructionInfo bit 0) and the link op: the op at the target as
        // last resolved, and the code epoch it was resolved in (see link()).
        U64 linkBits;
    };
    U32 imm;
    // Linear address of the instruction's first byte (the link op: the block's end). EIP is
    // this less the CS base; handlers write it only where it can be seen.
    U32 address;
    Instruction inst;
    U16 blockIndex;  // element of the block's array; finds the array's header
    U8 reg;
    U8 rm;
    // Whole bytes rather than bit fields: every memory operand's address reads them.
    U8 base;      // segment index of the memory operand
    U8 sibIndex;  // index register, 8 = none
    U8 sibScale;  // shift applied to the index register
    U8 len;       // instruction length, 1 to 15
    U8 opFlags;
    U8 decodedBig : 1;  // decoded in 32-bit code

    OpHandler handler() const { return pfn.load(std::memory_order_relaxed); }

    // A direct branch or link op caches the op it leads to as one word, (epoch << 32) | handle,
    // which CPUs running the op store and read concurrently. The cached op is good for a CPU
    // whose code epoch is the word's: an array goes back to the pool only once every registered
    // CPU has synchronised past the epoch of its removal, and the target was in its slot, so not
    // yet removed, when the word was stored; a removed but not yet freed target has the
    // removed-op handler. Epochs are assumed not to wrap within the life of a stale word, as for
    // the CPU's cache of indirect targets. NO_LINK's epoch is never a registered CPU's (0 is an
    // unregistered one's).
    static constexpr U64 NO_LINK = U64{0xFFFFFFFF} << 32;
    U64 link() const {
        return std::atomic_ref<U64>(const_cast<U64&>(linkBits)).load(std::memory_order_acquire);
    }
    void setLink(U32 epoch, const DecodedOp* target) {
        std::atomic_ref<U64>(linkBits).store((U64{epoch} << 32) | target->handle(), std::memory_order_release);
    }
    static U32 linkEpoch(U64 link) { return static_cast<U32>(link >> 32); }
    // Ops of the pool have 32-bit handles: their offset in the pool's region in 8-byte units, so
    // that the op of a handle is one add away. 0 is never an op.
    U32 handle() const { return static_cast<U32>((reinterpret_cast<const std::byte*>(this) - region) >> 3); }
    static DecodedOp* fromHandle(U32 handle) {
        return reinterpret_cast<DecodedOp*>(region + (static_cast<uintptr_t>(handle) << 3));
    }
    static DecodedOp* linkedOp(U64 link) { return fromHandle(static_cast<U32>(link)); }
    void setHandler(OpHandler handler) { pfn.store(handler, std::memory_order_relaxed); }
    // Swaps the handler from one to another, unless it changed meanwhile (another removal won).
    void replaceHandler(OpHandler from, OpHandler to) {
        pfn.compare_exchange_strong(from, to, std::memory_order_relaxed);
    }
    // The constructed state: everything cleared, segment DS, opFlags bit 3 and inst untouched.
    void reset();
    const char* name() const;

    // An array of count ops followed by the block's link op, from the pool. The ops are in
    // their constructed state; the link op is Instruction::done with the done handler.
    static DecodedOp* allocBlock(U32 count);
    // Gives up one op of a block that was stored in the cache; the block goes back to the pool
    // when each of its ops has been given up.
    static void release(DecodedOp* op);
    // Returns a block that was never stored in the cache, all of it at once.
    static void releaseBlock(DecodedOp* first);
    // The interpreter names the handlers of the link op and of a removed op when it fills its
    // table; the CPU core does not link against the interpreter.
    static void setExitHandlers(OpHandler done, OpHandler removed);
    static OpHandler doneHandler();
    static OpHandler removedHandler();
    // How many ops after its own one handler may run. Such a handler does not look whether the
    // later ops are still there: removing an op gives the ops up to this far before it in its
    // block the handler that runs them alone, and a single step runs that one.
    static constexpr U32 HANDLER_REACH = 3;
    // The interpreter names, for an op and its handler, the handler that runs the op alone when
    // that one runs later ops too (null otherwise).
    static void setAloneHandlers(OpHandler (*aloneOf)(const DecodedOp* op, OpHandler handler));
    static OpHandler aloneHandler(const DecodedOp* op, OpHandler handler);
    // Frees every chunk of the pool; only at system destruction.
    static void clearCache();
    // Blocks on the free lists and chunks held (for tests and diagnostics).
    static U32 freeBlockCount();
    static U32 chunkCount();

    // The virtual region the pool carves its chunks from; reserved with the first chunk, before
    // any op has a handle, and kept for the life of the process.
    static inline std::byte* region = nullptr;
};

static_assert(sizeof(DecodedOp) == 40);

#endif
