#include <gtest/gtest.h>

#include "buffercode.h"

namespace {

constexpr U32 CODE = 0x08048000;

struct OneOp {
    std::vector<U8> bytes;
    bool big;
    Instruction inst;
    U32 len;
    U32 imm;
    U8 opFlags;
};

// Single instructions whose decoding the rest of the emulator relies on.
TEST(Decoder, DecodesSingleInstructions) {
    const OneOp cases[] = {
        {{0x66, 0x66, 0x90}, true, Instruction::nop, 3, 0, 0},
        {{0x66, 0x0F, 0x10, 0xC1}, true, Instruction::movupdXmmXmm, 4, 0, 0},
        {{0xF2, 0x90}, true, Instruction::unassigned, 2, 0, OP_FLAG_REPNZ},
        {{0xF3, 0x90}, true, Instruction::pause, 2, 0, OP_FLAG_REPZ},
        {{0x90}, true, Instruction::nop, 1, 0, 0},
        {{0xC1, 0xE0, 0x00}, true, Instruction::nop, 3, 0, 0},          // SHL EAX, 0
        {{0xC0, 0xD0, 0x09}, true, Instruction::rcl8_reg_op, 3, 0, 0},  // RCL AL, 9: count 0, still RCL
        {{0x66, 0xC1, 0xD0, 0x13}, true, Instruction::rcl16_reg_op, 4, 2, 0},  // RCL AX, 19 -> 2
        {{0xC1, 0xD0, 0x13}, true, Instruction::rcl32_reg_op, 3, 19, 0},
        {{0xC1, 0xE0, 0x21}, true, Instruction::shl32_reg_op, 3, 1, 0},  // count masked to 5 bits
        {{0xD1, 0xE0}, true, Instruction::shl32_reg_op, 2, 1, 0},
        {{0x0F, 0xBA, 0xE0, 0x23}, true, Instruction::btr32, 4, 8, 0},  // BT EAX, 35 -> bit 3
        {{0x66, 0x0F, 0xBA, 0xE0, 0x13}, true, Instruction::btr16, 5, 8, 0},
        {{0xF0, 0x01, 0x18}, true, Instruction::adde32r32_lock, 3, 0, OP_FLAG_LOCK},
        {{0xF0, 0x39, 0x18}, true, Instruction::cmpe32r32, 3, 0, OP_FLAG_LOCK},
        {{0x87, 0x18}, true, Instruction::xchge32r32_lock, 2, 0, OP_FLAG_LOCK},
        {{0xF0, 0x01, 0xD8}, true, Instruction::addr32r32, 3, 0, OP_FLAG_LOCK},
        {{0xF0, 0x0F, 0xC7, 0x0E}, true, Instruction::cmpxchg8b_lock, 4, 0, OP_FLAG_LOCK},
        {{0xF0, 0x83, 0x00, 0x01}, true, Instruction::add32_mem_lock, 4, 1, OP_FLAG_LOCK},
        {{0xF0, 0x0F, 0xBA, 0x28, 0x05}, true, Instruction::btse32_lock, 5, 32, OP_FLAG_LOCK},
        {{0xCD, 0x99, 0x78, 0x56, 0x34, 0x12}, true, Instruction::int99, 6, 0x12345678, 0},
        {{0xCD, 0x21}, true, Instruction::intIb, 2, 0x21, 0},
        {{0xCD, 0x80}, true, Instruction::int80, 2, 0, 0},
        {{0x0F, 0x0B}, true, Instruction::ud2, 2, 0, 0},
        {{0x0F, 0x0B}, false, Instruction::invalid, 2, 0x10B, 0},
        {{0x6A, 0xFF}, true, Instruction::push32imm, 2, 0xFFFFFFFF, 0},
        {{0x6A, 0xFF}, false, Instruction::push16imm, 2, 0xFFFF, 0},
        {{0x83, 0xC0, 0xFF}, false, Instruction::add16_reg, 3, 0xFFFF, 0},
        {{0x80, 0xC0, 0xFF}, true, Instruction::add8_reg, 3, 0xFF, 0},
        {{0xEB, 0xFE}, true, Instruction::jmp8, 2, 0xFFFFFFFE, 0},
        {{0x0F, 0x0F}, true, Instruction::invalid, 2, 0x30F, 0},
        {{0xFE, 0xF8}, true, Instruction::invalid, 2, 0x2FE, 0},  // FE /7 at no planted site
        {{0xC8, 0x10, 0x00, 0x21}, true, Instruction::enter32, 4, 0x10, 0},
        {{0xF3, 0xA5}, true, Instruction::movsd_op, 2, 0, OP_FLAG_REPZ},
        {{0xF3, 0x0F, 0x10, 0xC1}, true, Instruction::movssXmmXmm, 4, 0, 0},  // the prefix chose the form
        {{0xF2, 0x0F, 0x58, 0xC1}, true, Instruction::addsdXmmXmm, 4, 0, OP_FLAG_REPNZ},
        {{0x8D, 0xC0}, true, Instruction::invalid, 2, 0x28D, 0},  // LEA with a register operand
        {{0x0F, 0xC7, 0xC8}, true, Instruction::invalid, 3, 0x3C7, 0},  // CMPXCHG8B with a register
        {{0x6C}, true, Instruction::insb, 1, 0, 0},  // INS has no ModRM byte
    };
    for (const OneOp& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.big ? " 32-bit" : " 16-bit"));
        std::vector<U8> bytes = c.bytes;
        bytes.push_back(0xC3);
        BufferCode code(CODE, bytes);
        DecodedBlock block(&code, CODE, c.big);
        ASSERT_NE(block.first, nullptr);
        DecodedOp* op = block.first;
        EXPECT_EQ(instructionName[static_cast<U32>(op->inst)], instructionName[static_cast<U32>(c.inst)]);
        EXPECT_EQ(op->len, c.len);
        EXPECT_EQ(op->imm, c.imm);
        EXPECT_EQ(op->opFlags & 7, c.opFlags);
        EXPECT_EQ(op->decodedBig, c.big ? 1 : 0);
    }
}

TEST(Decoder, DecodesSixteenBitAddressing) {
    // MOV AX, [BP-2]: base BP, no index, stack segment.
    BufferCode code(CODE, {0x8B, 0x46, 0xFE, 0xC3});
    DecodedBlock block(&code, CODE, false);
    DecodedOp* op = block.first;
    EXPECT_EQ(op->inst, Instruction::movr16e16);
    EXPECT_EQ(op->rm, 5);
    EXPECT_EQ(op->sibIndex, 8);
    EXPECT_EQ(op->base, 2);
    EXPECT_EQ(op->disp, 0xFFFFFFFEu);
    EXPECT_EQ(op->opFlags & OP_FLAG_ADDRESS16, OP_FLAG_ADDRESS16);

    // A segment override reaches BP-based operands; 67 selects 32-bit addressing.
    BufferCode overridden(CODE, {0x26, 0x8B, 0x02, 0x67, 0x8B, 0x44, 0x8D, 0x10, 0xC3});
    DecodedBlock second(&overridden, CODE, false);
    auto ops = second.ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0]->base, 0);  // ES
    EXPECT_EQ(ops[0]->rm, 5);
    EXPECT_EQ(ops[0]->sibIndex, 6);
    EXPECT_EQ(ops[1]->opFlags & OP_FLAG_ADDRESS16, 0);
    EXPECT_EQ(ops[1]->rm, 5);
    EXPECT_EQ(ops[1]->sibIndex, 1);
    EXPECT_EQ(ops[1]->sibScale, 2);
    EXPECT_EQ(ops[1]->base, 2);
    EXPECT_EQ(ops[1]->disp, 0x10u);
    EXPECT_EQ(ops[1]->len, 5);
}

// 66 and 67 select the size opposite to the code segment's, however often they appear and in
// whichever order, as the processor does.
TEST(Decoder, SizePrefixesSelectTheOtherSizeOnce) {
    struct Case {
        std::vector<U8> bytes;
        bool big;
        Instruction inst;
        U32 len;
        bool address16;
        U8 base;  // DecodedOp::rm
    } cases[] = {
        {{0x66, 0x66, 0xB8, 0x34, 0x12}, true, Instruction::movr16, 5, false, 0},
        {{0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, false, Instruction::movr32, 6, true, 0},
        {{0x66, 0x67, 0x8B, 0x04, 0x24}, false, Instruction::movr32e32, 5, false, 4},  // [ESP]
        {{0x66, 0x67, 0x8B, 0x07}, true, Instruction::movr16e16, 4, true, 3},         // [BX]
        {{0x67, 0x67, 0x8B, 0x07}, true, Instruction::movr32e32, 4, true, 3},
        {{0x67, 0x66, 0x8B, 0x07}, true, Instruction::movr16e16, 4, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::vector<U8> bytes = c.bytes;
        bytes.push_back(0xC3);
        BufferCode code(CODE, bytes);
        DecodedBlock block(&code, CODE, c.big);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.first->inst, c.inst);
        EXPECT_EQ(block.first->len, c.len);
        EXPECT_EQ((block.first->opFlags & OP_FLAG_ADDRESS16) != 0, c.address16);
        if (c.inst != Instruction::movr16 && c.inst != Instruction::movr32) {
            EXPECT_EQ(block.first->rm, c.base);
        }
    }
}

// F2 and F3 select an SSE form ahead of 66, whichever comes first, as on the processor; 66 still
// selects the SSE2 form where the repeat prefix has none of its own.
TEST(Decoder, RepeatPrefixesTakePrecedenceOverOperandSizeInSse) {
    struct Case {
        std::vector<U8> bytes;
        Instruction inst;
        U32 len;
    } cases[] = {
        {{0x66, 0xF2, 0x0F, 0x58, 0xC1}, Instruction::addsdXmmXmm, 5},
        {{0xF2, 0x66, 0x0F, 0x58, 0x03}, Instruction::addsdXmmE64, 5},
        {{0x66, 0xF3, 0x0F, 0x58, 0xC1}, Instruction::addssXmm, 5},
        {{0xF3, 0x66, 0x0F, 0x7E, 0xC1}, Instruction::movqXmmXmm, 5},
        {{0x66, 0xF3, 0x0F, 0x6F, 0xC1}, Instruction::movdquXmmXmm, 5},
        {{0x66, 0xF2, 0x0F, 0x70, 0xC1, 0x1B}, Instruction::pshuflwXmmXmm, 6},
        {{0x66, 0x0F, 0x58, 0xC1}, Instruction::addpdXmmXmm, 4},
        // F3 0F 28 is no form: the prefix is ignored, as without 66 (the processor raises SIGILL).
        {{0x66, 0xF3, 0x0F, 0x28, 0xC1}, Instruction::movapdXmmXmm, 5},
        {{0xF2, 0x66, 0xAB}, Instruction::stosw_op, 3},                   // not SSE: 66 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::vector<U8> bytes = c.bytes;
        bytes.push_back(0xC3);
        BufferCode code(CODE, bytes);
        DecodedBlock block(&code, CODE, true);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.first->inst, c.inst) << instructionName[static_cast<U32>(block.first->inst)];
        EXPECT_EQ(block.first->len, c.len);
    }
}

TEST(Decoder, SwapsOperandsOfRegisterForms) {
    // 01 D8 is ADD EAX, EBX and 03 C3 is ADD EAX, EBX: both put the destination in reg.
    BufferCode code(CODE, {0x01, 0xD8, 0x03, 0xC3, 0x0F, 0xC1, 0xD8, 0xC3});
    DecodedBlock block(&code, CODE, true);
    auto ops = block.ops();
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0]->reg, 0);
    EXPECT_EQ(ops[0]->rm, 3);
    EXPECT_EQ(ops[1]->reg, 0);
    EXPECT_EQ(ops[1]->rm, 3);
    // XADD EAX, EBX keeps its destination in rm.
    EXPECT_EQ(ops[2]->inst, Instruction::xaddr32r32);
    EXPECT_EQ(ops[2]->reg, 3);
    EXPECT_EQ(ops[2]->rm, 0);
}

// Instructions whose memory operand is implicit (string instructions, XLAT, and the masked
// stores to EDI, which have only register operands) take DS, or the segment of an override.
TEST(Decoder, ImplicitMemoryOperandsTakeTheDataSegment) {
    constexpr U8 ES = 0, SS = 2, DS = 3, FS = 4, GS = 5;
    struct Case {
        std::vector<U8> bytes;
        Instruction inst;
        U8 segment;
    } cases[] = {
        {{0xA4}, Instruction::movsb_op, DS},
        {{0x64, 0xA4}, Instruction::movsb_op, FS},
        {{0x26, 0xD7}, Instruction::xlat, ES},
        {{0x0F, 0xF7, 0xCA}, Instruction::maskmovqEDIMmxMmx, DS},  // MASKMOVQ mm1, mm2
        {{0x64, 0x0F, 0xF7, 0xCA}, Instruction::maskmovqEDIMmxMmx, FS},
        {{0x36, 0x0F, 0xF7, 0xCA}, Instruction::maskmovqEDIMmxMmx, SS},
        {{0x66, 0x0F, 0xF7, 0xCA}, Instruction::maskmovdquE128XmmXmm, DS},  // MASKMOVDQU xmm1, xmm2
        {{0x65, 0x66, 0x0F, 0xF7, 0xCA}, Instruction::maskmovdquE128XmmXmm, GS},
        {{0x66, 0x26, 0x0F, 0xF7, 0xCA}, Instruction::maskmovdquE128XmmXmm, ES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // A memory operand on SS first, so that a stale segment in a reused op shows.
        std::vector<U8> bytes = {0x8B, 0x45, 0x00};  // MOV EAX, [EBP]
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        bytes.push_back(0xC3);
        BufferCode code(CODE, bytes);
        DecodedBlock block(&code, CODE, true);
        auto ops = block.ops();
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(ops[1]->inst, c.inst);
        EXPECT_EQ(ops[1]->len, c.bytes.size());
        EXPECT_EQ(ops[1]->base, c.segment);
    }
    // The register operands of the masked stores: data in reg, mask in rm.
    BufferCode code(CODE, {0x0F, 0xF7, 0xCA, 0xC3});
    DecodedBlock block(&code, CODE, true);
    EXPECT_EQ(block.first->reg, 1);
    EXPECT_EQ(block.first->rm, 2);
}

TEST(Decoder, EndsBlocksAtBranchesAndLinksTargetSlots) {
    // NOP; JNZ +2; NOP; NOP; RET
    BufferCode code(CODE, {0x90, 0x75, 0x02, 0x90, 0x90, 0xC3});
    DecodedBlock block(&code, CODE, true);
    EXPECT_EQ(block.opCount, 2u);
    EXPECT_EQ(block.byteCount, 3u);
    auto ops = block.ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1]->inst, Instruction::jumpNZ);
    // Every op knows its address; the link op after the last one holds the block's end.
    EXPECT_EQ(ops[0]->address, CODE);
    EXPECT_EQ(ops[1]->address, CODE + 1);
    EXPECT_EQ(block.first[2].inst, Instruction::done);
    EXPECT_EQ(block.first[2].address, CODE + 3);
    // The branch is linked to its target only when it first runs.
    EXPECT_EQ(ops[1]->address + ops[1]->len + ops[1]->imm, CODE + 5);
    EXPECT_EQ(ops[1]->link(), DecodedOp::NO_LINK);

    // A block ends where decoded code already starts.
    BufferCode cached(CODE, {0x90, 0x90, 0x90, 0xC3});
    cached.cachedAt.insert(CODE + 2);
    DecodedBlock second(&cached, CODE, true);
    EXPECT_EQ(second.opCount, 2u);
    // CALL rel ends the block too; RDTSC knows its place in the block.
    BufferCode call(CODE, {0x90, 0x0F, 0x31, 0xE8, 0, 0, 0, 0, 0x90});
    DecodedBlock third(&call, CODE, true);
    auto callOps = third.ops();
    ASSERT_EQ(callOps.size(), 3u);
    EXPECT_EQ(callOps[1]->inst, Instruction::rdtsc);
    EXPECT_EQ(callOps[1]->imm, 1u);
    EXPECT_EQ(callOps[2]->inst, Instruction::callJd);
}

TEST(Decoder, CutsLongBlocksAfterTheOpLimit) {
    std::vector<U8> bytes(2000, 0x90);
    BufferCode code(CODE, bytes);
    DecodedBlock block(&code, CODE, true);
    EXPECT_EQ(block.opCount, 1001u);
    auto ops = block.ops();
    ASSERT_EQ(ops.size(), 1001u);
    EXPECT_EQ(ops.back()->opFlags & OP_FLAG_OP_LIMIT, OP_FLAG_OP_LIMIT);
    EXPECT_EQ(ops.back()->address, CODE + 1000);
    EXPECT_EQ(block.first[1001].inst, Instruction::done);
    EXPECT_EQ(block.first[1001].address, CODE + 1001);

    DecodedBlock bounded(&code, CODE, true, 5);
    EXPECT_EQ(bounded.opCount, 6u);
}

TEST(Decoder, HonoursExecutePermissionAtPageEnds) {
    // RET as the last byte of an executable page followed by a non-executable page.
    std::vector<U8> bytes(0x2000, 0x90);
    bytes[0xFFF] = 0xC3;
    BufferCode code(CODE, bytes);
    code.nonExecutablePages.insert((CODE >> 12) + 1);
    {
        DecodedBlock block(&code, CODE + 0xFFF, true);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.opCount, 1u);
    }
    // A first instruction that reaches into the non-executable page gives no block.
    bytes[0xFFE] = 0xB8;  // MOV EAX, imm32 crossing the page end
    BufferCode crossing(CODE, bytes);
    crossing.nonExecutablePages.insert((CODE >> 12) + 1);
    {
        DecodedBlock block(&crossing, CODE + 0xFFE, true);
        EXPECT_EQ(block.first, nullptr);
        EXPECT_EQ(block.opCount, 0u);
    }
    // A later one ends the block before it, so the instructions before it still run.
    {
        DecodedBlock block(&crossing, CODE + 0xFFC, true);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.opCount, 2u);
        EXPECT_EQ(block.byteCount, 2u);
        // The run leaves at the instruction that could not be decoded.
        EXPECT_EQ(block.first[2].inst, Instruction::done);
        EXPECT_EQ(block.first[2].address, CODE + 0xFFE);
    }
    // An instruction that starts exactly on the non-executable page ends the block too.
    {
        std::vector<U8> nops(0x2000, 0x90);
        BufferCode edge(CODE, nops);
        edge.nonExecutablePages.insert((CODE >> 12) + 1);
        DecodedBlock block(&edge, CODE + 0xFFC, true);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.opCount, 4u);
        EXPECT_EQ(block.byteCount, 4u);
    }
    // Not executable at the start: no block and nothing fetched.
    crossing.fetched = 0;
    DecodedBlock none(&crossing, CODE + 0x1000, true);
    EXPECT_EQ(none.first, nullptr);
    EXPECT_EQ(crossing.fetched, 0u);
}

TEST(Decoder, ReturnsOpsToThePoolWhenAFetchFaults) {
    // The executable range ends inside the second instruction: guest memory throws.
    BufferCode code(CODE, {0x90, 0xB8, 0x01});
    code.bytes.resize(3);
    // Make sure the pool has a chunk so that the counts are comparable.
    DecodedOp::releaseBlock(DecodedOp::allocBlock(1));
    U32 freeBefore = DecodedOp::freeBlockCount();
    U32 chunksBefore = DecodedOp::chunkCount();
    U32 ops = 0, bytes = 0;
    EXPECT_THROW(decodeBlock(&code, CODE, true, ops, bytes, 0xFFFFFFFF), int);
    EXPECT_EQ(DecodedOp::freeBlockCount(), freeBefore);
    EXPECT_EQ(DecodedOp::chunkCount(), chunksBefore);
}

TEST(Decoder, CapsRunsOfPrefixes) {
    std::vector<U8> bytes(4096, 0x66);
    BufferCode code(CODE, bytes);
    DecodedBlock block(&code, CODE, true);
    ASSERT_NE(block.first, nullptr);
    EXPECT_EQ(block.first->inst, Instruction::invalid);
    EXPECT_EQ(block.first->len, 15);
    EXPECT_LE(code.fetched, 16u);
}

void plantedHandler(CPU*, DecodedOp*) {}
void otherHandler(CPU*, DecodedOp*) {}

std::vector<U8> callbackRecord(U64 identity) {
    std::vector<U8> bytes = {0xFE, 0x38};
    for (int i = 0; i < 8; i++) {
        bytes.push_back(static_cast<U8>(identity >> (8 * i)));
    }
    return bytes;
}

TEST(Decoder, AcceptsOnlyPlantedCallbacks) {
    constexpr U32 PAGE = 0xFFFF0000;
    constexpr U64 IDENTITY = 0x5A5A000000000001;
    registerCallbackSite(PAGE, IDENTITY, plantedHandler);
    std::vector<U8> bytes = callbackRecord(IDENTITY);
    std::vector<U8> forged = callbackRecord(IDENTITY + 1);
    bytes.insert(bytes.end(), forged.begin(), forged.end());
    std::vector<U8> copied = callbackRecord(IDENTITY);
    bytes.insert(bytes.end(), copied.begin(), copied.end());
    BufferCode code(PAGE, bytes);
    {
        DecodedBlock block(&code, PAGE, true);
        ASSERT_NE(block.first, nullptr);
        EXPECT_EQ(block.first->inst, Instruction::callback);
        EXPECT_EQ(block.first->pfn, &plantedHandler);
        EXPECT_EQ(block.first->len, 10);
        EXPECT_EQ(block.opCount, 1u);
    }
    // A copy of a planted record elsewhere, and a foreign identity at a planted address, are
    // invalid.
    {
        DecodedBlock block(&code, PAGE + 20, true);
        EXPECT_EQ(block.first->inst, Instruction::invalid);
        EXPECT_EQ(block.first->pfn, nullptr);
    }
    registerCallbackSite(PAGE + 10, IDENTITY + 2, plantedHandler);
    {
        DecodedBlock block(&code, PAGE + 10, true);
        EXPECT_EQ(block.first->inst, Instruction::invalid);
    }
    EXPECT_TRUE(isRegisteredCallback(plantedHandler));
    EXPECT_FALSE(isRegisteredCallback(otherHandler));
    unregisterCallbackSites();
    {
        DecodedBlock block(&code, PAGE, true);
        EXPECT_EQ(block.first->inst, Instruction::invalid);
    }
}

}  // namespace
