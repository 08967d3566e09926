#ifndef ZEMBREL_CPU_DECODEDOP_H
#define ZEMBREL_CPU_DECODEDOP_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "emulation/cpu/common/decodeblockcallback.h"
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
constexpr U8 OP_FLAG_OP_LIMIT = 0x10;  // the block was cut after this op; next is the Done op

// One decoded guest instruction. Ops live in the pool's chunks for the life of the process
// and are recycled, never freed one by one.
class DecodedOp {
public:
    DecodedOp() : opFlags(0) {
        inst = Instruction::invalid;
        reset();
    }
    // Copies every field; the single-step path runs a copy of an op with its own successor.
    DecodedOp(const DecodedOp& other) { *this = other; }
    DecodedOp& operator=(const DecodedOp& other);

    // Next op of the block; null at an unlinked block end. Other threads follow and relink it
    // without a lock (acquire loads, release stores).
    std::atomic<DecodedOp*> next;
    union {
        // Memory-operand displacement (far pointers: the offset; ENTER: the nesting level).
        U32 disp;
        // For direct branches (instructionInfo bit 0): the cache slot of the branch target.
        DecodedOpSlot* branchSlot;
    };
    OpHandler pfn;
    U32 imm;
    Instruction inst;
    U8 reg;
    U8 rm;
    // Whole bytes rather than bit fields: every memory operand's address reads them.
    U8 base;      // segment index of the memory operand
    U8 sibIndex;  // index register, 8 = none
    U8 sibScale;  // shift applied to the index register
    U8 len;       // instruction length, 1 to 15
    U8 opFlags;
    U8 decodedBig : 1;  // decoded in 32-bit code

    // The constructed state: everything cleared, segment DS, opFlags bit 3 and inst untouched.
    void reset();
    // Returns the op to the pool; the Done op stays where it is.
    void dealloc();
    const char* name() const;

    static DecodedOp* alloc();
    // The one shared Done op, created on first use with the handler given to setDoneHandler.
    static DecodedOp* allocDone();
    // The interpreter names the Done op's handler when it fills its table; the CPU core does
    // not link against the interpreter.
    static void setDoneHandler(OpHandler handler);
    // Frees every chunk of the pool; only at system destruction.
    static void clearCache();
};

static_assert(sizeof(DecodedOp) == 40);

// A first-in first-out pool of ops, grown by chunks that it keeps until clearCache. The free
// list is threaded through DecodedOp::next, so returning an op never allocates.
class PtrPool {
public:
    static constexpr U32 CHUNK_SIZE = 10000;

    DecodedOp* get();
    void put(DecodedOp* op);
    void clear();
    // Number of ops on the free list and chunks held (for tests and diagnostics).
    U32 freeCount();
    U32 chunkCount();

private:
    friend class DecodedOp;
    std::recursive_mutex mutex;
    DecodedOp* head = nullptr;  // guarded by mutex
    DecodedOp* tail = nullptr;  // guarded by mutex
    U32 count = 0;              // guarded by mutex
    std::vector<std::unique_ptr<DecodedOp[]>> chunks;  // guarded by mutex
};

extern PtrPool freeOps;

#endif
