/*
 * Pins the numbering, flag bits and log texts of the instruction list, the null pattern of the
 * decoder table, and the pooling and layout of decoded ops. The instruction list tests use an
 * instruction's numeric value as an index, so a value inserted in the middle of the list shifts
 * the literals they hold. The table tests index decoder by page plus opcode byte, with pages at
 * 0x000, 0x100, 0x200 and 0x300. The pool tests work on DecodedOp's shared free list, so its count
 * is compared with an earlier reading rather than with a fixed number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>
#include <set>
#include <string>

#include "emulation/cpu/common/decodeclasses.h"
#include "emulation/cpu/common/decodedop.h"

namespace {

U32 value(Instruction inst) {
    return static_cast<U32>(inst);
}

TEST(InstructionList, HasOneDistinctNameForEveryValue) {
    std::set<std::string> names;
    for (U32 i = 0; i < INSTRUCTION_COUNT; i++) {
        // An ASSERT is needed here because the next statement builds a std::string, which must not
        // be given a null pointer.
        ASSERT_NE(instructionName[i], nullptr);
        names.insert(instructionName[i]);
    }
    // The set drops duplicates, so two values sharing a name would leave it smaller. 1365 is one
    // more than testEnd, the last value at 1364.
    EXPECT_EQ(names.size(), 1365u);
    // Fixed points of the numbering that other tables rely on.
    EXPECT_EQ(value(Instruction::addr8e8), 0u);
    EXPECT_EQ(value(Instruction::adde8r8), 1u);
    EXPECT_EQ(value(Instruction::addr16e16), 5u);
    EXPECT_EQ(value(Instruction::cmp32_mem), 119u);
    EXPECT_EQ(value(Instruction::jumpO), 296u);
    EXPECT_EQ(value(Instruction::invalid), 371u);
    EXPECT_EQ(value(Instruction::FADD_ST0_STj), 499u);
    EXPECT_EQ(value(Instruction::loopnz), 632u);
    EXPECT_EQ(value(Instruction::pause), 1283u);
    EXPECT_EQ(value(Instruction::cmpxchg8b_lock), 1284u);
    EXPECT_EQ(value(Instruction::btce32_lock), 1359u);
    EXPECT_EQ(value(Instruction::unassigned), 1360u);
    EXPECT_EQ(value(Instruction::callback), 1361u);
    EXPECT_EQ(value(Instruction::done), 1362u);
    EXPECT_EQ(value(Instruction::lastOpMarker), 1363u);
    EXPECT_EQ(value(Instruction::testEnd), 1364u);
}

TEST(InstructionList, InfoBitsMarkBranchesAndBlockEnds) {
    std::set<U32> branch, conditional, ends;
    // 296 is jumpO, so this range covers the sixteen condition codes of Jcc. The second range
    // starts at 632, which is loopnz.
    for (U32 i = 296; i <= 311; i++) conditional.insert(i);
    for (U32 i = 632; i <= 635; i++) conditional.insert(i);
    branch = conditional;
    // These five are branches without being conditional, which is why they are added after the
    // copy.
    for (U32 i = 648; i <= 652; i++) branch.insert(i);
    for (U32 i : {357, 358, 359, 360, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374, 378, 379, 380, 381, 383, 384,
                  1361, 1362}) {
        ends.insert(i);
    }
    for (U32 i = 653; i <= 664; i++) ends.insert(i);
    for (U32 i = 0; i < INSTRUCTION_COUNT; i++) {
        SCOPED_TRACE(instructionName[i]);
        // Comparing both sides as booleans catches a stray bit as well as a missing one, for every
        // value in the list.
        EXPECT_EQ((instructionInfo[i] & INSTRUCTION_INFO_BRANCH) != 0, branch.count(i) == 1);
        EXPECT_EQ((instructionInfo[i] & INSTRUCTION_INFO_CONDITIONAL) != 0, conditional.count(i) == 1);
        EXPECT_EQ((instructionInfo[i] & INSTRUCTION_INFO_ENDS_BLOCK) != 0, ends.count(i) == 1);
    }
    // The emulator's own interrupts continue the block.
    EXPECT_EQ(instructionInfo[value(Instruction::int99)], 0);
    EXPECT_EQ(instructionInfo[value(Instruction::int9B)], 0);
}

TEST(InstructionList, MnemonicsAreTotal) {
    struct Case {
        Instruction inst;
        const char* mnemonic;
    } cases[] = {
        {Instruction::addr8e8, "Add"},      {Instruction::cmp32_mem, "Cmp"},         {Instruction::movAlOb, "Mov Al,"},
        {Instruction::int80, "Int80 Syscall"}, {Instruction::FNSTSW_AX, "FNSTSW_AX"}, {Instruction::porXmmXmmE128, "PorXmm"},
        {Instruction::btce32_lock, "L Btc"}, {Instruction::unassigned, "Unassigned"}, {Instruction::testEnd, "TestEnd"},
    };
    for (const Case& c : cases) {
        DecodedOp op;
        op.inst = c.inst;
        EXPECT_STREQ(op.name(), c.mnemonic);
    }
    for (U32 i = 0; i < INSTRUCTION_COUNT; i++) {
        DecodedOp op;
        op.inst = static_cast<Instruction>(i);
        // The index is printed on failure because the op's text, being empty, would not tell which
        // value is at fault.
        EXPECT_GT(strlen(op.name()), 0u) << i;
    }
}

TEST(DecoderTable, EscapePagesLackExactlyTheUndefinedOpcodes) {
    struct Range {
        U32 first, last;
    };
    const std::vector<Range> absent16 = {{0x01, 0x01}, {0x04, 0x0F}, {0x18, 0x1E}, {0x21, 0x21}, {0x23, 0x27},
                                         {0x30, 0x30}, {0x32, 0x3F}, {0x52, 0x53}, {0x77, 0x7D}, {0xA6, 0xA7},
                                         {0xAA, 0xAA}, {0xAE, 0xAE}, {0xB8, 0xB9}, {0xBF, 0xBF}, {0xC3, 0xC3},
                                         {0xC7, 0xD0}, {0xF0, 0xF0}, {0xFF, 0xFF}};
    const std::vector<Range> absent32 = {{0x02, 0x02}, {0x04, 0x0A}, {0x0C, 0x0F}, {0x21, 0x21}, {0x23, 0x27},
                                         {0x30, 0x30}, {0x32, 0x3F}, {0x6C, 0x6D}, {0x78, 0x7D}, {0xA6, 0xA7},
                                         {0xAA, 0xAA}, {0xB8, 0xB9}, {0xD0, 0xD0}, {0xF0, 0xF0}, {0xFF, 0xFF}};
    // The page is added to the opcode byte to form the table index: opcode 0x6C with a 32-bit
    // operand size is entry 0x36C, which has to be null.
    for (const auto& [page, ranges] : {std::pair{0x100u, absent16}, std::pair{0x300u, absent32}}) {
        for (U32 opcode = 0; opcode < 256; opcode++) {
            bool expectAbsent = false;
            for (const Range& range : ranges) {
                expectAbsent |= opcode >= range.first && opcode <= range.last;
            }
            EXPECT_EQ(decoder[page + opcode] == nullptr, expectAbsent) << std::hex << page + opcode;
        }
    }
}

TEST(DecoderTable, AbsentEntriesOnlyInTheEscapePages) {
    for (U32 i = 0; i < 256; i++) {
        EXPECT_NE(decoder[i], nullptr) << std::hex << i;
        EXPECT_NE(decoder[0x200 + i], nullptr) << std::hex << i;
    }
    // NOP hints 0F 19-1E exist with 32-bit operand size only; 0F 1F in both.
    for (U32 i = 0x19; i <= 0x1E; i++) {
        EXPECT_EQ(decoder[0x100 + i], nullptr) << std::hex << i;
        EXPECT_NE(decoder[0x300 + i], nullptr) << std::hex << i;
    }
    EXPECT_NE(decoder[0x11F], nullptr);
    EXPECT_NE(decoder[0x31F], nullptr);
    // LAR only in the 16-bit page, the descriptor-table group only in the 32-bit one.
    EXPECT_NE(decoder[0x102], nullptr);
    EXPECT_EQ(decoder[0x302], nullptr);
    EXPECT_EQ(decoder[0x101], nullptr);
    EXPECT_NE(decoder[0x301], nullptr);
    // Pages 0x000 and 0x200 share the size-independent objects.
    EXPECT_EQ(decoder[0x000], decoder[0x200]);
    // Opcode 01 works on a word or a doubleword depending on the operand size, so its two pages
    // need different objects, unlike the byte-sized opcode 00.
    EXPECT_NE(decoder[0x001], decoder[0x201]);
    // 0F C0 has a byte operand, so the two escape pages can share one object as well.
    EXPECT_EQ(decoder[0x3C0], decoder[0x1C0]);
}

// A block is one array: its ops, then the link op at its end. The array goes back to the pool
// only once every op of it has been given up, and comes out again in the constructed state.
TEST(DecodedOpPool, ABlockReturnsAfterItsLastOp) {
    // Asking for 3 ops yields four usable elements: indexes 0 to 2 for instructions and index 3
    // for the link op.
    DecodedOp* block = DecodedOp::allocBlock(3);
    for (U32 i = 0; i < 3; i++) {
        EXPECT_EQ(block[i].blockIndex, i);
        EXPECT_EQ(block[i].inst, Instruction::invalid);
    }
    EXPECT_EQ(block[3].inst, Instruction::done);
    EXPECT_EQ(block[3].link(), DecodedOp::NO_LINK);
    // The fields are dirtied on purpose, so that the checks after the second allocation show they
    // were reset and not merely untouched.
    block[3].setLink(7, &block[0]);
    block[1].inst = Instruction::nop;
    block[1].len = 3;
    block[1].address = 0x1234;
    block[1].opFlags = OP_FLAG_LOCK | OP_FLAG_ADDRESS16;
    // Read while the block is still in use, so the later expectations hold whatever earlier tests
    // left in the pool.
    U32 before = DecodedOp::freeBlockCount();
    // The ops are given up out of order, leaving the middle one for last, to show that the count
    // of released ops matters and not which op goes last.
    DecodedOp::release(&block[2]);
    DecodedOp::release(&block[0]);
    EXPECT_EQ(DecodedOp::freeBlockCount(), before);
    DecodedOp::release(&block[1]);
    EXPECT_EQ(DecodedOp::freeBlockCount(), before + 1);
    // The free list hands out the block returned last first, for the same size.
    DecodedOp* again = DecodedOp::allocBlock(3);
    EXPECT_EQ(again, block);
    EXPECT_EQ(again[1].inst, Instruction::invalid);
    EXPECT_EQ(again[1].len, 0);
    EXPECT_EQ(again[1].address, 0u);
    EXPECT_EQ(again[1].base, 3);
    EXPECT_EQ(again[1].opFlags, 0);
    EXPECT_EQ(again[3].link(), DecodedOp::NO_LINK);
    EXPECT_EQ(DecodedOp::freeBlockCount(), before);
    // One call gives the whole block back, with the same effect on the free count as the three
    // single releases above.
    DecodedOp::releaseBlock(again);
    EXPECT_EQ(DecodedOp::freeBlockCount(), before + 1);
}

TEST(DecodedOpPool, BlocksOfEveryLengthHoldTheirOpsAndLinkApart) {
    std::vector<DecodedOp*> blocks;
    for (U32 count : {1u, 2u, 3u, 7u, 8u, 100u, 1001u}) {
        DecodedOp* block = DecodedOp::allocBlock(count);
        for (U32 i = 0; i < count; i++) {
            // The op count doubles as a marker that identifies the block; the check loop below
            // reads it back from the first op to learn how long the block is.
            block[i].imm = count;
        }
        EXPECT_EQ(block[count].inst, Instruction::done);
        blocks.push_back(block);
    }
    // Writing all of one block never touches another.
    for (DecodedOp* block : blocks) {
        U32 count = block[0].imm;
        for (U32 i = 0; i < count; i++) {
            ASSERT_EQ(block[i].imm, count);
        }
        // Each op's handle, the link op's too, leads back to it; 0 is never an op's.
        for (U32 i = 0; i <= count; i++) {
            ASSERT_NE(block[i].handle(), 0u);
            ASSERT_EQ(DecodedOp::fromHandle(block[i].handle()), &block[i]);
        }
        EXPECT_EQ(block[count].inst, Instruction::done);
        DecodedOp::releaseBlock(block);
    }
}

TEST(DecodedOp, HasTheCompactLayout) {
    // A new or widened field that changes the size fails here, so growth of the op has to be a
    // conscious decision.
    EXPECT_EQ(sizeof(DecodedOp), 40u);
    DecodedOp op;
    EXPECT_EQ(op.link(), DecodedOp::NO_LINK);
    EXPECT_EQ(op.disp, 0u);
    // 3 is DS in the segment numbering ES, CS, SS, DS, the default segment for most memory
    // operands.
    EXPECT_EQ(op.base, 3);
    EXPECT_EQ(op.sibIndex, 0);
    EXPECT_EQ(op.decodedBig, 0);
}

}  // namespace
