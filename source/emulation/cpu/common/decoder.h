#ifndef ZEMBREL_CPU_DECODER_H
#define ZEMBREL_CPU_DECODER_H

#include <array>

#include "emulation/cpu/common/decodeblockcallback.h"
#include "emulation/cpu/common/decodedop.h"
#include "util/types.h"

// Table-driven decoder: guest bytes at one linear address become a block of DecodedOps.
// The table `decoder` has 1024 entries, index = page + opcode byte, where page 0x000 holds
// one-byte opcodes with 16-bit operand size, 0x100 the 0F opcodes with 16-bit operand size,
// 0x200 and 0x300 the same with 32-bit operand size.

constexpr U32 DECODER_PAGE_16 = 0x000;
constexpr U32 DECODER_PAGE_32 = 0x200;
constexpr U32 DECODER_PAGE_0F = 0x100;

// A block is cut after this many ops; its link op continues after the last.
constexpr U32 DECODER_BLOCK_OP_LIMIT = 1001;
constexpr U32 MAX_INSTRUCTION_LENGTH = 15;

// The state of decoding one instruction.
struct DecodeData {
    DecodeData(DecodeBlockCallback* callback, U32 address, bool big, U32 opCountSoFar);

    U8 ds = 3;  // default data segment of memory operands
    U8 ss = 2;  // default segment of EBP/ESP-based operands
    U8 ea16;    // 1: 16-bit ModRM addressing
    U32 page;
    U32 opCode = 0;  // page + opcode byte of the entry being decoded
    DecodeBlockCallback* callback;
    U32 start;  // linear address of the instruction's first byte
    U32 address;  // linear address of the next byte to fetch
    U32 opCountSoFar;
    U32 length = 0;  // bytes consumed so far
    bool big;  // the code segment is 32-bit

    U8 fetch8();
    U16 fetch16();
    U32 fetch32();
    // Decodes the next byte through the table entry at page + byte.
    void decodeNext(DecodedOp* op);
};

// Base of the table's entries.
class Decode {
public:
    constexpr Decode(U32 immWidth = 0, U32 immExtend = 0) : immWidth(immWidth), immExtend(immExtend) {}
    virtual void decode(DecodeData* data, DecodedOp* op) const = 0;
    // Whether the entry decodes a form of its own for the repeat prefixes among the op flags.
    virtual bool hasRepeatPrefixForm(U8) const { return false; }
    // Reads the immediate described by the two widths into DecodedOp::imm.
    void fetchImm(DecodeData* data, DecodedOp* op) const;

    U32 immWidth;   // 0, 8, 16 or 32 bits
    U32 immExtend;  // 0 (zero-extend), 16 or 32: sign extension of a narrower immediate
};

// Decodes the memory operand of a ModRM byte (mod 0 to 2) with 16- or 32-bit addressing.
void decodeEa(DecodeData* data, DecodedOp* op, U8 modrm);

extern const Decode* const decoder[1024];

// Decodes the block at the linear address into one array from the op pool: its ops in code
// order, then the link op at the block's end address (see DecodedOp). Returns the first op, or
// null when the code there is not executable. opCount and byteCount receive the number of ops
// (the link op not counted) and the bytes covered.
DecodedOp* decodeBlock(DecodeBlockCallback* callback, U32 address, bool big, U32& opCount,
                       U32& byteCount, U32 maxOpCount);

// The LOCK-prefixed twin of a value, or the value itself when it has none.
Instruction lockedTwin(Instruction inst);

// Host callbacks planted by the kernel: the bytes FE 38 and an 8-byte identity at a fixed guest
// address. Only a registered site with its registered identity decodes as a callback op, whose
// handler is the one registered with it; any other FE /7 is invalid, so guest code cannot reach
// other host code. The kernel registers each record it plants.
void registerCallbackSite(U32 address, U64 identity, OpHandler handler);
void unregisterCallbackSites();
bool isRegisteredCallback(OpHandler handler);

#endif
