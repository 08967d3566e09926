/*
 * Checks an emulated x86 CPU object: its initial state, segment and byte registers, stack
 * operations, faults, cloning and debug-trap switch. The tests set registers and masks directly,
 * call one CPU method and compare registers and guest memory, which the test kernel maps on
 * request. ENTER and LEAVE are also compared with real hardware: a helper program prints its
 * results as text, runNativeEnter parses them, and the test replays the same inputs on the
 * emulated CPU. GoogleTest builds a new fixture for each test, so register changes do not carry
 * over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostcommand/hostcommand.h"
#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

namespace {

class CPUTest : public ::testing::Test {
protected:
    TestKernel kernel;
    // Declared after kernel because members are initialised in declaration order and this
    // reference is taken from it.
    CPU& cpu = *kernel.cpu;
};

TEST_F(CPUTest, ConstructionGivesThePowerOnState) {
    EXPECT_EQ(cpu.flags, ID | IF);
    EXPECT_EQ(cpu.eip, 0u);
    EXPECT_EQ(cpu.seg[CS].value, 0x0Fu);
    for (U32 s : {SS, DS, ES}) {
        EXPECT_EQ(cpu.seg[s].value, 0x17u);
    }
    for (U32 s : {FS, GS, SEG_ZERO}) {
        EXPECT_EQ(cpu.seg[s].value, 0u);
    }
    for (const Seg& s : cpu.seg) {
        EXPECT_EQ(s.address, 0u);
    }
    EXPECT_EQ(cpu.isBig, 1u);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(cpu.cr0, 0x80000011u);
    EXPECT_EQ(cpu.mxcsr, 0x1F80u);
    EXPECT_EQ(cpu.stackMask, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.stackNotMask, 0u);
    EXPECT_EQ(cpu.fpu.cw, 0x37Fu);
    EXPECT_EQ(cpu.fpu.top, 0u);
    for (U32 i = 0; i < 8; i++) {
        EXPECT_EQ(cpu.fpu.tags[i], FPU::TAG_Empty);
    }
    EXPECT_EQ(cpu.lazyFlagsIndex, lazyNone);
    EXPECT_EQ(cpu.thread, kernel.thread.get());
    EXPECT_EQ(cpu.memory, kernel.memory);
    EXPECT_EQ(cpu.codeEpoch.load(), 0u);
    EXPECT_NE(cpu.codeEpochSource, nullptr);
}

// getSegValue undoes makeSegmentInternal: guest selectors 0x0B and 0x13 are held as 0x0F and 0x17,
// with bit 2, the table indicator, set. 0x2B passes through unchanged, so the mapping is not
// applied to every selector.
TEST_F(CPUTest, SelectorsShowInTheirGuestForm) {
    EXPECT_EQ(cpu.getSegValue(CS), 0x0Bu);
    EXPECT_EQ(cpu.getSegValue(SS), 0x13u);
    EXPECT_EQ(cpu.getSegValue(DS), 0x13u);
    EXPECT_EQ(CPU::makeSegmentInternal(0x0B), 0x0Fu);
    EXPECT_EQ(CPU::makeSegmentInternal(0x13), 0x17u);
    EXPECT_EQ(CPU::makeSegmentInternal(0x2B), 0x2Bu);
}

TEST_F(CPUTest, SetSegRecordsNonZeroBasesInTheProcess) {
    // Cleared first so that the result does not depend on what the setup has already recorded.
    kernel.process->hasSetSeg[DS] = false;
    cpu.setSeg(DS, 0, 0x17);
    EXPECT_FALSE(kernel.process->hasSetSeg[DS]);
    cpu.setSeg(DS, 0x1000, 0x17);
    EXPECT_TRUE(kernel.process->hasSetSeg[DS]);
    EXPECT_EQ(cpu.seg[DS].address, 0x1000u);
}

// Indexes 0 to 3 are the low bytes of registers 0 to 3, and 4 to 7 are their second bytes. Index 7
// is therefore byte 1 of reg[3], 0xCC in 0xAABBCCDD, and writing 0x99 through index 5 gives 0x9900
// in reg[1].
TEST_F(CPUTest, EightBitRegistersAliasTheLowWords) {
    cpu.reg[0] = 0x11223344;
    cpu.reg[3] = 0xAABBCCDD;
    EXPECT_EQ(*cpu.reg8[0], 0x44);  // AL
    EXPECT_EQ(*cpu.reg8[4], 0x33);  // AH
    EXPECT_EQ(*cpu.reg8[3], 0xDD);  // BL
    EXPECT_EQ(*cpu.reg8[7], 0xCC);  // BH
    *cpu.reg8[5] = 0x99;            // CH
    EXPECT_EQ(cpu.reg[1] & 0xFF00, 0x9900u);
    EXPECT_EQ(*cpu.reg8[8], 0);
}

// A reset clears the general and SSE registers but leaves src, oldCF and the saved lazy index as
// they were.
TEST_F(CPUTest, ResetKeepsTheLazyOperands) {
    cpu.src = 5;
    cpu.oldCF = 1;
    cpu.lazyFlagsSavedIndex = lazyAdd8;
    cpu.reg[2] = 7;
    cpu.xmm[3].ud[1] = 9;
    cpu.reset();
    EXPECT_EQ(cpu.src, 5u);
    EXPECT_EQ(cpu.oldCF, 1u);
    EXPECT_EQ(cpu.lazyFlagsSavedIndex, lazyAdd8);
    EXPECT_EQ(cpu.reg[2], 0u);
    EXPECT_EQ(cpu.xmm[3].ud[1], 0u);
}

struct StackCase {
    const char* name;
    // mask selects the ESP bits that address the stack, and notMask, its complement, the bits that
    // a push or pop must preserve.
    U32 notMask, mask;
    U32 ssBase;
    U32 esp;
};

const StackCase stackCases[] = {
    {"32-bit stack", 0, 0xFFFFFFFF, 0, 0x200100},
    {"16-bit stack", 0xFFFF0000, 0xFFFF, 0x200000, 0x12340100},
    {"16-bit stack wrapping", 0xFFFF0000, 0xFFFF, 0x200000, 0x56780000},
};

TEST_F(CPUTest, PushPopAndPeekFollowTheStackMasks) {
    // The mapping spans exactly 64 KB from the 16-bit segment's base, so wrapped offsets near
    // 0xFFFF still land in it.
    kernel.map(0x200000, 0x10000, PAGE_READ | PAGE_WRITE);
    for (const StackCase& c : stackCases) {
        cpu.stackNotMask = c.notMask;
        cpu.stackMask = c.mask;
        cpu.seg[SS].address = c.ssBase;
        cpu.reg[4] = c.esp;
        // For ESP 0x56780000 on a 16-bit stack this gives 0x56780000 | 0xFFFC = 0x5678FFFC, and
        // the value is stored at 0x20FFFC.
        U32 expectedEsp = (c.esp & c.notMask) | ((c.esp - 4) & c.mask);
        cpu.push32(0xCAFEBABE);
        EXPECT_EQ(cpu.reg[4], expectedEsp) << c.name;
        EXPECT_EQ(kernel.memory->readd(c.ssBase + (expectedEsp & c.mask)), 0xCAFEBABEu) << c.name;
        cpu.push16(0x1234);
        EXPECT_EQ(cpu.peek16(0), 0x1234) << c.name;
        // The dword at the top now holds the pushed word in its low half and the low half of
        // 0xCAFEBABE above it.
        EXPECT_EQ(cpu.peek32(0) >> 16, 0xBABEu) << c.name;
        EXPECT_EQ(cpu.pop16(), 0x1234) << c.name;
        EXPECT_EQ(cpu.pop32(), 0xCAFEBABEu) << c.name;
        EXPECT_EQ(cpu.reg[4], c.esp) << c.name;
    }
    // With a 16-bit stack and SP 0, a word push lands at SS base + 0xFFFE and keeps ESP's top.
    cpu.reg[4] = 0xABCD0000;
    // The masks and SS base are still those of the last table row, so that row has to stay a
    // 16-bit one.
    cpu.push16(0x5A5A);
    EXPECT_EQ(cpu.reg[4], 0xABCDFFFEu);
    EXPECT_EQ(kernel.memory->readw(0x200000 + 0xFFFE), 0x5A5A);
}

TEST_F(CPUTest, Peek32ReadsAboveTheTopWithoutPopping) {
    kernel.mapStack();
    U32 esp = cpu.reg[4];
    kernel.memory->writed(esp + 8, 0x600D600D);
    // The index counts dwords from the top of the stack, so 2 reads at ESP + 8.
    EXPECT_EQ(cpu.peek32(2), 0x600D600Du);
    EXPECT_EQ(cpu.reg[4], esp);
}

// The store has to succeed before ESP is updated, or restarting the instruction after the fault
// would push from the wrong place. The fault address is 0x300800 - 4 = 0x3007FC.
TEST_F(CPUTest, FaultingPushLeavesEspUnchanged) {
    kernel.map(0x300000, 0x1000, PAGE_READ);
    cpu.reg[4] = 0x300800;
    EXPECT_TRUE(kernel.faults([&] { cpu.push32(1); }));
    EXPECT_EQ(cpu.reg[4], 0x300800u);
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(kernel.signals[0].code, 2u);  // SEGV_ACCERR
    EXPECT_EQ(kernel.signals[0].address, 0x3007FCu);
    EXPECT_EQ(kernel.signals[0].errorCode, 3u);  // protection, write
    EXPECT_EQ(kernel.signals[0].trapNumber, 14u);
}

TEST_F(CPUTest, CloneCopiesTheUserStateIncludingSse) {
    cpu.reg[0] = 1;
    cpu.reg[7] = 8;
    cpu.seg[FS] = {0x1000, 0x33};
    cpu.flags = ID | IF | DF;
    cpu.eip = 0x8048000;
    cpu.src = 2;
    cpu.dst = 3;
    cpu.result = 4;
    cpu.oldCF = 1;
    cpu.lazyFlagsIndex = lazySub32;
    cpu.lazyFlagsSavedIndex = lazyAdd16;
    cpu.fpu.cw = 0x27F;
    cpu.fpu.top = 5;
    cpu.xmm[7].uq[1] = 0x0123456789ABCDEFull;
    cpu.mxcsr = 0x9FC0;
    cpu.stackMask = 0xFFFF;
    cpu.stackNotMask = 0xFFFF0000;
    cpu.setIsBig(0);

    TestCPU copy(kernel.memory);
    copy.clone(&cpu);
    EXPECT_EQ(copy.reg[0], 1u);
    EXPECT_EQ(copy.reg[7], 8u);
    EXPECT_EQ(copy.seg[FS].address, 0x1000u);
    EXPECT_EQ(copy.seg[FS].value, 0x33u);
    EXPECT_EQ(copy.flags, ID | IF | DF);
    EXPECT_EQ(copy.eip, 0x8048000u);
    EXPECT_EQ(copy.isBig, 0u);
    EXPECT_EQ(copy.src, 2u);
    EXPECT_EQ(copy.dst, 3u);
    EXPECT_EQ(copy.result, 4u);
    EXPECT_EQ(copy.oldCF, 1u);
    EXPECT_EQ(copy.lazyFlagsIndex, lazySub32);
    EXPECT_EQ(copy.lazyFlagsSavedIndex, lazyAdd16);
    EXPECT_EQ(copy.fpu.cw, 0x27Fu);
    EXPECT_EQ(copy.fpu.top, 5u);
    EXPECT_EQ(copy.stackMask, 0xFFFFu);
    EXPECT_EQ(copy.stackNotMask, 0xFFFF0000u);
    // Linux gives a new thread or process the parent's SSE registers and MXCSR.
    EXPECT_EQ(copy.xmm[7].uq[1], 0x0123456789ABCDEFull);
    EXPECT_EQ(copy.mxcsr, 0x9FC0u);
    EXPECT_EQ(copy.debugTrapActive, 0);
}

// The switch is a cached value, so updateDebugTrapActive must run after each change to its inputs.
// The breakpoint bit stays set in the last step, which shows that inSignal overrides it.
TEST_F(CPUTest, DebugTrapSwitchFollowsTrapFlagAndBreakpoints) {
    cpu.flags |= TF;
    cpu.updateDebugTrapActive();
    EXPECT_EQ(cpu.debugTrapActive, 1);
    cpu.flags &= ~TF;
    cpu.updateDebugTrapActive();
    EXPECT_EQ(cpu.debugTrapActive, 0);
    kernel.thread->debugRegisters[7] = 0x1;
    cpu.updateDebugTrapActive();
    EXPECT_EQ(cpu.debugTrapActive, 1);
    kernel.thread->inSignal = 1;
    cpu.updateDebugTrapActive();
    EXPECT_EQ(cpu.debugTrapActive, 0);
}

// ENTER and LEAVE against the processor: the native helper runs every nesting level with both
// operand sizes, on a flat stack and on a 16-bit stack segment, over patterned buffers, and
// prints the registers and every byte that changed.
struct NativeEnter {
    U32 big, level, inEsp, inEbp, outEsp, outEbp, leaveEsp, leaveEbp;
    // A byte rewritten with its old value does not appear here; the emulated side is compared by
    // the same rule.
    std::map<U32, U8> changed;  // buffer offset to new byte
};

struct NativeStack {
    std::string name;
    U32 base = 0, size = 0, frame = 0;
    std::vector<NativeEnter> cases;
};

// Since 7 is odd, the pattern repeats only after 256 bytes, so a frame pointer copied from the
// wrong nearby slot shows up.
U8 patternAt(U32 i) {
    return static_cast<U8>(i * 7 + 1);
}

std::vector<NativeStack> runNativeEnter() {
    std::string path = std::string(ZEMBREL_BINARY_DIR) + "/guest/enterleave";
    std::vector<NativeStack> stacks;
    std::istringstream printed(runHostCommand(path).output);
    for (std::string line; std::getline(printed, line);) {
        char name[16];
        NativeStack stack;
        // The width 15 leaves room for the terminating zero in the 16-byte buffer.
        if (sscanf(line.c_str(), "stack %15s base %x size %x frame %x", name, &stack.base, &stack.size,
                   &stack.frame) == 4) {
            stack.name = name;
            stacks.push_back(stack);
            continue;
        }
        NativeEnter c;
        // A case takes two lines: its registers, then its changed bytes, read into the same string
        // once sscanf is done with it. A case before any stack, a malformed line or a missing
        // second line ends the reading, and the count check in the test then notices absent cases.
        if (stacks.empty() ||
            sscanf(line.c_str(), "case %u %u %x %x %x %x %x %x", &c.big, &c.level, &c.inEsp, &c.inEbp,
                   &c.outEsp, &c.outEbp, &c.leaveEsp, &c.leaveEbp) != 8 ||
            !std::getline(printed, line)) {
            break;
        }
        std::istringstream changes(line);
        std::string change;
        while (changes >> change) {
            // A change is four hex digits of offset, one separator that is skipped, and two hex
            // digits of value.
            c.changed[std::stoul(change.substr(0, 4), nullptr, 16)] =
                static_cast<U8>(std::stoul(change.substr(5, 2), nullptr, 16));
        }
        stacks.back().cases.push_back(std::move(c));
    }
    return stacks;
}

TEST_F(CPUTest, EnterAndLeaveMatchTheProcessor) {
    std::vector<NativeStack> stacks = runNativeEnter();
    ASSERT_GE(stacks.size(), 1u) << "the native helper did not run";
    for (const NativeStack& stack : stacks) {
        // 32 nesting levels, each with two operand sizes.
        ASSERT_EQ(stack.cases.size(), 64u) << stack.name;
        bool small = stack.name == "small";  // a 16-bit stack segment at the buffer
        kernel.map(stack.base, stack.size, PAGE_READ | PAGE_WRITE);
        cpu.seg[SS].address = small ? stack.base : 0;
        cpu.stackNotMask = small ? 0xFFFF0000 : 0;
        cpu.stackMask = small ? 0xFFFF : 0xFFFFFFFF;
        std::vector<U8> pattern(stack.size);
        for (U32 i = 0; i < stack.size; i++) {
            pattern[i] = patternAt(i);
        }
        for (const NativeEnter& c : stack.cases) {
            std::string what = stack.name + " big " + std::to_string(c.big) + " level " + std::to_string(c.level);
            // Restores the pattern, since the previous case wrote its frame into the buffer.
            kernel.memory->memcpy(stack.base, pattern.data(), stack.size);
            cpu.reg[4] = c.inEsp;
            cpu.reg[5] = c.inEbp;
            cpu.enter(c.big != 0, stack.frame, c.level);
            EXPECT_EQ(cpu.reg[4], c.outEsp) << what;
            EXPECT_EQ(cpu.reg[5], c.outEbp) << what;
            std::vector<U8> after(stack.size);
            kernel.memory->memcpy(after.data(), stack.base, stack.size);
            std::map<U32, U8> changed;
            for (U32 i = 0; i < stack.size; i++) {
                if (after[i] != pattern[i]) {
                    changed[i] = after[i];
                }
            }
            EXPECT_EQ(changed, c.changed) << what;
            // LEAVE works on the frame that ENTER has just built, so a wrong ENTER can make these
            // two checks fail as well.
            cpu.leave(c.big != 0);
            EXPECT_EQ(cpu.reg[4], c.leaveEsp) << what;
            EXPECT_EQ(cpu.reg[5], c.leaveEbp) << what;
        }
        kernel.unmap(stack.base, stack.size);
    }
    if (stacks.size() < 2) {
        GTEST_SKIP() << "this host refused the 16-bit stack segment; only the flat stack was compared";
    }
}

TEST_F(CPUTest, EnterWithASixteenBitStackWrapsInsideTheSegment) {
    kernel.map(0x400000, 0x10000, PAGE_READ | PAGE_WRITE);
    cpu.seg[SS].address = 0x400000;
    cpu.stackNotMask = 0xFFFF0000;
    cpu.stackMask = 0xFFFF;
    cpu.reg[4] = 0x00010002;  // SP 2: the pushes wrap to the top of the segment
    cpu.reg[5] = 0x00020010;
    kernel.memory->writew(0x400000 + 0x10 - 2, 0xBEEF);  // the outer frame pointer to copy
    cpu.enter(false, 4, 2);
    // Old BP at SP-2 = 0x0000, copied word at 0xFFFE, new frame pointer at 0xFFFC.
    EXPECT_EQ(kernel.memory->readw(0x400000), 0x0010);
    EXPECT_EQ(kernel.memory->readw(0x40FFFE), 0xBEEF);
    EXPECT_EQ(kernel.memory->readw(0x40FFFC), 0x0000);
    // SP ends at 0xFFFC less 4 bytes of locals, 0xFFF8. The upper halves of ESP and EBP survive
    // because stack and operand size are both 16 bits.
    EXPECT_EQ(cpu.reg[4], 0x0001FFF8u);
    EXPECT_EQ(cpu.reg[5], 0x00020000u);
}

// ENTER makes several stores before it is done, so it must keep its new ESP and EBP aside until
// the last one has succeeded.
TEST_F(CPUTest, FaultingEnterChangesNoRegister) {
    kernel.map(0x500000, 0x1000, PAGE_READ);
    cpu.reg[4] = 0x500800;
    cpu.reg[5] = 0x500900;
    EXPECT_TRUE(kernel.faults([&] { cpu.enter(true, 16, 3); }));
    EXPECT_EQ(cpu.reg[4], 0x500800u);
    EXPECT_EQ(cpu.reg[5], 0x500900u);
}

}  // namespace
