// Segment loads, far transfers, descriptor instructions, fault delivery, processor identity and
// the system handlers, over a descriptor table that the test fills.

#include <algorithm>
#include <map>
#include <string>

#include "emulation/cpu/normal/normal_thread.h"
#include "interpreter_fixture.h"

namespace {

// The 2 << 1 sets the contents field to code; FailedSegmentLoadsRaiseTheirFaults relies on it to
// have a stack load refused.
constexpr U32 CODE32 = LDT_FLAG_32BIT | (2 << 1);  // 32-bit code
constexpr U32 DATA32 = LDT_FLAG_32BIT;
constexpr U32 DATA16 = 0;

// Replaces the kernel's descriptor lookup with a map that each test fills through describe. An
// index without a record makes the lookup return false, which is how the tests get a selector with
// no descriptor.
class ControlTest : public InterpreterTest {
public:
    ControlTest() {
        cpuKernel().getLDT = [this](KThread*, U32 index, LdtDescriptor& descriptor) {
            auto found = descriptors.find(index);
            if (found == descriptors.end()) {
                return false;
            }
            descriptor = found->second;
            return true;
        };
    }

    // The index is the selector shifted right by three, so index 2 is reached by 0x13 or 0x17.
    // Describing an index again replaces its record.
    void describe(U32 index, U32 base, U32 limit, U32 flags) { descriptors[index] = {index, base, limit, flags}; }

    std::map<U32, LdtDescriptor> descriptors;
};

// Selector 0x13 is index 2 with privilege 3 and the table bit clear. The segment keeps it as 0x17,
// with the table bit (4) set, while getSegValue gives back the 0x13 that was loaded.
TEST_F(ControlTest, SegmentLoadsFollowTheDescriptors) {
    describe(2, 0x1000, 0xFFFFF, DATA32);
    describe(3, 0x2000, 0xFFFF, DATA16);
    ASSERT_TRUE(cpu->setSegment(DS, 0x13));
    EXPECT_EQ(cpu->seg[DS].value, 0x17u);
    EXPECT_EQ(cpu->seg[DS].address, 0x1000u);
    EXPECT_EQ(cpu->getSegValue(DS), 0x13u);

    // Index 3 lacks the 32-bit flag, so the stack masks must narrow to 16 bits and the process
    // must note that a stack mask was set.
    ASSERT_TRUE(cpu->setSegment(SS, 0x1B));
    EXPECT_EQ(cpu->stackMask, 0x0000FFFFu);
    EXPECT_EQ(cpu->stackNotMask, 0xFFFF0000u);
    EXPECT_TRUE(kernel.process->hasSetStackMask);

    ASSERT_TRUE(cpu->setSegment(SS, 0));
    EXPECT_EQ(cpu->seg[SS].address, 0u);
    EXPECT_TRUE(kernel.signals.empty());
}

TEST_F(ControlTest, PushPopCallAndReturnOnA16BitStackWrapSpInsideItsSegment) {
    // On a 16-bit stack SP wraps between 0 and 0xFFFF and ESP's high half stays as it was.
    const U32 base = 0x400000;
    kernel.map(base, 0x10000, PAGE_READ | PAGE_WRITE);
    describe(3, base, 0xFFFF, DATA16);
    struct Case {
        const char* name;
        std::vector<U8> code;
        U32 esp;
        U32 espAfter;
        U32 slot;  // the dword at base + 0xFFFC afterwards
    };
    // For the push, SP goes from 0 to 0xFFFC while the high half stays 1, giving 0x0001FFFC; plain
    // 32-bit arithmetic would give 0x0000FFFC. For the pop, SP goes from 0xFFFC to 0 without a
    // carry into the high half.
    const Case cases[] = {
        {"push eax", {0x50}, 0x00010000, 0x0001FFFC, 0x11223344},
        {"call to the next instruction", {0xE8, 0, 0, 0, 0}, 0x00010000, 0x0001FFFC, CODE + 5},
        {"pop ecx", {0x59}, 0x0000FFFC, 0x00000000, CODE + 1},
        {"ret", {0xC3}, 0x0000FFFC, 0x00000000, CODE + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cpu->setSegment(SS, 0x1B));
        memory->removeCode(CODE, 0x1000, false);
        // Written again in every pass because the push and the call overwrite this slot. Both pop
        // cases are one byte long, so for the ret this value is also the address where the run
        // ends.
        memory->writed(base + 0xFFFC, CODE + 1);  // what the pops take: the end of their piece
        cpu->reg[4] = c.esp;
        cpu->reg[0] = 0x11223344;
        cpu->nextOp = nullptr;
        ASSERT_TRUE(runCode(c.code));
        EXPECT_EQ(cpu->reg[4], c.espAfter);
        EXPECT_EQ(memory->readd(base + 0xFFFC), c.slot);
    }
    EXPECT_EQ(cpu->reg[1], CODE + 1);  // the pop's
}

// The error code is the selector without its two privilege bits: 0x3B becomes 0x38 and 0x27
// becomes 0x24. Selector 0x2F reaches the code descriptor at index 5, which cannot be a stack, and
// reports 0 instead. A refused load must leave the segment register as it was.
TEST_F(ControlTest, FailedSegmentLoadsRaiseTheirFaults) {
    describe(4, 0, 0, DATA32 | LDT_FLAG_NOT_PRESENT);
    describe(5, 0, 0, CODE32);
    struct Case {
        U32 index;
        U32 selector;
        U32 trap;
        U32 error;
    } cases[] = {
        {DS, 0x3B, 13, 0x38},  // no descriptor: #GP(selector)
        {DS, 0x27, 11, 0x24},  // not present: #NP
        {SS, 0x27, 12, 0x24},  // not present stack: #SS
        {SS, 0x2F, 13, 0},     // code as stack: #GP(0)
    };
    for (const Case& c : cases) {
        kernel.signals.clear();
        U32 before = cpu->seg[c.index].value;
        EXPECT_FALSE(cpu->setSegment(c.index, c.selector));
        ASSERT_EQ(kernel.signals.size(), 1u) << c.selector;
        EXPECT_EQ(kernel.signals[0].signal, 11u);
        EXPECT_EQ(kernel.signals[0].trapNumber, c.trap) << c.selector;
        EXPECT_EQ(kernel.signals[0].errorCode, c.error) << c.selector;
        EXPECT_EQ(cpu->seg[c.index].value, before);
    }
}

// The middle three bits of the second byte select the segment: 0xF0 gives 6, 0xF8 gives 7 and 0xC8
// gives 1, which is CS. EBX points at usable data, so the memory form can fail only for its
// segment number, and EIP must stay on the instruction.
TEST_F(ControlTest, MovWithSegmentIndexSixOrSevenOrToCsIsIllegal) {
    const std::vector<std::vector<U8>> encodings = {
        {0x8C, 0xF0},  // mov eax, seg 6
        {0x8C, 0xF8},  // mov eax, seg 7
        {0x8E, 0xF0},  // mov seg 6, eax
        {0x8E, 0xF8},  // mov seg 7, eax
        {0x8E, 0xC8},  // mov cs, eax
        {0x8C, 0x33},  // mov [ebx], seg 6
    };
    for (const std::vector<U8>& code : encodings) {
        kernel.signals.clear();
        signalEips.clear();
        cpu->reg[3] = DATA;
        cpu->nextOp = nullptr;
        EXPECT_FALSE(runCode(code));
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, 4u);
        EXPECT_EQ(signalEips[0], CODE);
        // The next encoding goes to the same address, so the old page is dropped first.
        kernel.unmap(CODE, 0x1000);
    }
}

TEST_F(ControlTest, FarCallAndReturnThroughACodeDescriptor) {
    // Selector 0x0F is index 1 with the table bit and privilege 3. The target is CODE + 14, after
    // the 7-byte call, the 5-byte mov and the 2-byte jmp; that jmp skips the 6 bytes of the target
    // routine to reach the end.
    describe(1, 0, 0xFFFFF, CODE32);
    // lcall $0x0f, $target; mov $1, %eax; jmp end; target: mov $2, %ecx; lret
    U32 target = CODE + 7 + 5 + 2;
    std::vector<U8> code = {0x9A, U8(target), U8(target >> 8), U8(target >> 16), U8(target >> 24), 0x0F, 0x00,
                            0xB8, 1, 0, 0, 0, 0xEB, 0x06, 0xB9, 2, 0, 0, 0, 0xCB};
    U32 esp = cpu->reg[4];
    ASSERT_TRUE(runCode(code));
    EXPECT_EQ(cpu->reg[0], 1u);
    EXPECT_EQ(cpu->reg[1], 2u);
    // Equal stack pointers show that the far return took off both dwords the call pushed, selector
    // and offset.
    EXPECT_EQ(cpu->reg[4], esp);
    EXPECT_EQ(cpu->seg[CS].value, 0x0Fu);
}

TEST_F(ControlTest, FarReturnUsesTheLowHalfOfTheStackedSelector) {
    describe(1, 0, 0xFFFFF, CODE32);
    load({0xCB, 0xB8, 9, 0, 0, 0});  // lret; mov $9, %eax
    // The selector is pushed first because the return pops the offset before it. The upper half,
    // 0xABCD, must be ignored, leaving 0x0F.
    cpu->push32(0xABCD000F);
    cpu->push32(CODE + 1);
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 9u);
    EXPECT_EQ(cpu->seg[CS].value, 0x0Fu);
}

TEST_F(ControlTest, IretAtTheSamePrivilegeRestoresEipCsAndFlags) {
    describe(1, 0, 0xFFFFF, CODE32);
    load({0xCF, 0xB8, 9, 0, 0, 0});  // iret; mov $9, %eax
    U32 esp = cpu->reg[4];
    // Pushed in reverse of the order iret pops: EIP, then CS, then the flags. All twelve bytes
    // must be gone afterwards for ESP to match.
    cpu->push32(0x2008D5);  // ID, OF, SF, ZF, AF, PF, CF
    cpu->push32(0x0F);
    cpu->push32(CODE + 1);
    ASSERT_TRUE(run());
    EXPECT_EQ(cpu->reg[0], 9u);
    EXPECT_EQ(cpu->reg[4], esp);
    EXPECT_EQ(cpu->flags & 0x2008D5, 0x2008D5u);
    EXPECT_EQ(cpu->flags & IF, IF);  // IOPL 0 is below CPL 3: the popped clear IF is not taken
}

TEST_F(ControlTest, FarJumpToSelectorZeroRaisesGeneralProtection) {
    load({0xEA, 0, 0, 0, 0, 0, 0});  // ljmp $0, $0
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);
    EXPECT_EQ(kernel.signals[0].trapNumber, 13u);
    // The check comes before the jump takes effect, so EIP still names the ljmp and not offset 0.
    EXPECT_EQ(signalEips[0], CODE);
}

// The second argument of lar and lsl is the old destination, returned unchanged with ZF clear when
// the selector has no usable record: selector 4 means index 0 and 0x43 means index 8, neither
// described. Selector 0x3B reaches the read-only record at index 7, so verr accepts it and verw
// refuses it, while 0x33 reaches a writable one at index 6.
TEST_F(ControlTest, DescriptorInstructions) {
    describe(6, 0, 0x1234, DATA32);
    describe(7, 0, 0x10, DATA32 | LDT_FLAG_READ_EXEC_ONLY);
    EXPECT_EQ(cpu->lar(4, 0x55), 0x55u);
    EXPECT_FALSE(cpu->getZF());
    EXPECT_EQ(cpu->lar(0x33, 0), 0x8F00u);
    EXPECT_TRUE(cpu->getZF());
    EXPECT_EQ(cpu->lsl(0x33, 0), 0x1234u);
    EXPECT_TRUE(cpu->getZF());
    EXPECT_EQ(cpu->lsl(0x43, 7), 7u);  // no record
    EXPECT_FALSE(cpu->getZF());
    cpu->verr(0x3B);
    EXPECT_TRUE(cpu->getZF());
    cpu->verw(0x3B);
    EXPECT_FALSE(cpu->getZF());
    cpu->verw(0x33);
    EXPECT_TRUE(cpu->getZF());
}

// The six bytes in memory are a dword offset and a word selector. The selector has to be loaded
// before ESI is written, or the fault would leave 0x11112222 in ESI and the instruction could not
// be restarted.
TEST_F(ControlTest, LoadFarPointerWithABadSelectorChangesNothing) {
    memory->writed(DATA, 0x11112222);
    memory->writew(DATA + 4, 0x3B);  // no descriptor
    cpu->reg[3] = DATA;
    cpu->reg[6] = 0x55;
    load({0xC5, 0x33});  // lds (%ebx), %esi
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].trapNumber, 13u);
    EXPECT_EQ(cpu->reg[6], 0x55u);
    EXPECT_EQ(signalEips[0], CODE);
}

// With a null DS, the form that addresses through EBX reads from base 0, while the form with the
// address in the instruction raises a general protection fault.
TEST_F(ControlTest, DirectOffsetMoveChecksForANullSelector) {
    cpu->setSegment(DS, 0);
    memory->writeb(DATA, 0x5A);
    cpu->reg[3] = DATA;
    ASSERT_TRUE(runCode({0x8A, 0x03}));  // mov (%ebx), %al reads from base 0
    EXPECT_EQ(cpu->reg[0] & 0xFF, 0x5Au);
    kernel.unmap(CODE, 0x1000);
    load({0xA0, 0x00, 0x00, 0x20, 0x00});  // mov 0x200000, %al
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].trapNumber, 13u);
    EXPECT_EQ(signalEips[0], CODE);
}

// Faults to signals.

TEST_F(ControlTest, DivideErrorBecomesSigfpeWithItsCode) {
    // The second argument picks the kind of divide error: 0 gives trap 0 with code 1 (integer
    // divide by zero), 1 gives trap 4 with code 2 (integer overflow).
    cpu->prepareException(0, 0);
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 8u);
    EXPECT_EQ(kernel.signals[0].trapNumber, 0u);
    EXPECT_EQ(kernel.signals[0].code, 1u);
    cpu->prepareException(0, 1);
    ASSERT_EQ(kernel.signals.size(), 2u);
    EXPECT_EQ(kernel.signals[1].trapNumber, 4u);
    EXPECT_EQ(kernel.signals[1].code, 2u);
}

using ControlDeathTest = ControlTest;

TEST_F(ControlDeathTest, FaultsWithoutAHandlerEndTheEmulator) {
    // The death check runs the call in a child process, so this test goes on with its own state
    // intact.
    EXPECT_DEATH(cpu->prepareException(5, 0), "unhandled exception: code=5 error=0");
    // Clearing the action for signal 8 makes the divide error, which otherwise becomes a signal,
    // end the process too.
    kernel.process->setSigAction(8, KSigAction{});
    EXPECT_DEATH(cpu->prepareException(0, 0), "unhandled exception: code=0 error=0");
}

// The bounds 1 and 5 are both inclusive, so 5 passes and 0 fails. The failing run reuses the code
// already loaded, so EIP and the cached next op are reset by hand.
TEST_F(ControlDeathTest, BoundOutsideItsRangeEndsTheEmulator) {
    memory->writed(DATA, 1);
    memory->writed(DATA + 4, 5);
    cpu->reg[3] = DATA;
    cpu->reg[0] = 5;
    ASSERT_TRUE(runCode({0x62, 0x03}));  // bound %eax, (%ebx): equal to the upper bound
    cpu->reg[0] = 0;
    cpu->eip = CODE;
    cpu->nextOp = nullptr;
    EXPECT_DEATH(run(), "unhandled exception: code=5 error=0");
}

// Each frame holds the caller's EBP and, four bytes above it, the return address. A saved EBP of 0
// ends the chain after two lines.
TEST_F(ControlTest, StackWalkFollowsFramePointersAndStopsOnALoop) {
    memory->writed(DATA, DATA + 0x10);  // frame 1: saved EBP, return address
    memory->writed(DATA + 4, CODE + 0x20);
    memory->writed(DATA + 0x10, 0);  // frame 2 ends the chain
    memory->writed(DATA + 0x14, CODE + 0x30);
    testing::internal::CaptureStdout();
    cpu->walkStack(CODE, DATA, 2);
    std::string chain = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(chain.begin(), chain.end(), '\n'), 2) << chain;
    EXPECT_NE(chain.find("00010020"), std::string::npos) << chain;

    memory->writed(DATA + 0x20, DATA + 0x20);  // a frame that names itself
    testing::internal::CaptureStdout();
    cpu->walkStack(CODE, DATA + 0x20, 2);
    std::string loop = testing::internal::GetCapturedStdout();
    // A frame that points at itself would never end, so the walk has to stop at 64 lines.
    EXPECT_EQ(std::count(loop.begin(), loop.end(), '\n'), 64);
}

// Processor identity and system instructions.

TEST_F(ControlTest, CpuidAnswersEveryLeaf) {
    // The fields follow the order EAX, EBX, ECX, EDX, but the register array holds them at 0, 3, 1
    // and 2, hence the mixed indexes in the checks.
    struct Leaf {
        U32 level;
        U32 leaf;
        U32 eax, ebx, ecx, edx;
    } leaves[] = {
        {4, 0, 2, 0x756E6547, 0x6C65746E, 0x49656E69},
        {2, 1, 0x633, 0, 0, 0x0080A131},
        {3, 1, 0x686, 0, 0, 0x0380A131},
        {4, 1, 0xF07, 0x00010800, 0, 0x0788A131},  // CLFLUSH: 64-byte lines, one logical processor
        {7, 1, 1, 0, 0, 0x0080A131},
        {4, 2, 0x03020101, 0, 0, 0x0C040843},
        {4, 0x80000002, 0x626D655A, 0x006C6572, 0, 0},
        {4, 0x80000004, 0, 0, 0, 0},
        {4, 7, 0, 0, 0, 0},
    };
    for (const Leaf& l : leaves) {
        cpuKernel().pentiumLevel = l.level;
        cpu->reg[0] = l.leaf;
        // A nonzero filler shows whether a leaf really writes a zero or merely leaves the register
        // alone.
        cpu->reg[1] = cpu->reg[2] = cpu->reg[3] = 0x99;
        cpu->cpuid();
        EXPECT_EQ(cpu->reg[0], l.eax) << std::hex << l.leaf;
        EXPECT_EQ(cpu->reg[3], l.ebx) << std::hex << l.leaf;
        EXPECT_EQ(cpu->reg[1], l.ecx) << std::hex << l.leaf;
        EXPECT_EQ(cpu->reg[2], l.edx) << std::hex << l.leaf;
    }
    cpu->reg[0] = 0x80000000;
    cpu->reg[3] = 0x99;
    cpu->cpuid();
    EXPECT_EQ(cpu->reg[0], 0x80000004u);
    // This leaf sets EAX but must leave EBX untouched, so the filler is still there.
    EXPECT_EQ(cpu->reg[3], 0x99u);
}

TEST_F(ControlTest, RdtscAdvancesWithHostTime) {
    // rdtsc; mov %eax,%esi; mov %edx,%edi; (spin) ; rdtsc
    std::vector<U8> code = {0x0F, 0x31, 0x89, 0xC6, 0x89, 0xD7};
    // The 200 NOPs let some host time pass between the two reads, since the check below asks for a
    // strictly larger value.
    for (int i = 0; i < 200; i++) {
        code.push_back(0x90);
    }
    code.push_back(0x0F);
    code.push_back(0x31);
    ASSERT_TRUE(runCode(code));
    // The first reading was copied to EDI:ESI because the second rdtsc overwrites EDX:EAX. The
    // cast comes before the shift so that the high half is not lost.
    U64 first = (static_cast<U64>(cpu->reg[7]) << 32) | cpu->reg[6];
    U64 second = (static_cast<U64>(cpu->reg[2]) << 32) | cpu->reg[0];
    EXPECT_GT(second, first);
}

TEST_F(ControlTest, ReservedInterruptsOnlyAdvanceEip) {
    // int $0x99 with its 32-bit operand; int $0x9a; wait; sidt (%ebx)
    cpu->reg[3] = DATA;
    // The first interrupt is six bytes with its operand; if only two were skipped, the bytes 1 2 3
    // 4 would run as instructions. The sidt at the end shows that execution got through, storing
    // limit 0x3FF and base 0.
    ASSERT_TRUE(runCode({0xCD, 0x99, 1, 2, 3, 4, 0xCD, 0x9A, 0x9B, 0x0F, 0x01, 0x0B}));
    EXPECT_EQ(memory->readw(DATA), 0x3FFu);
    EXPECT_EQ(memory->readd(DATA + 2), 0u);
}

TEST_F(ControlTest, Int21IsGeneralProtection) {
    load({0xCD, 0x21});
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    // The vector times eight plus 2, the bit that marks an interrupt table entry: 0x21 * 8 + 2 =
    // 0x10A.
    EXPECT_EQ(kernel.signals[0].errorCode, 0x10Au);
}

TEST_F(ControlTest, IntoTrapsOnlyWhenOverflowIsSet) {
    // add %ecx,%eax (overflows when EAX is 0x7FFFFFFF); into; mov $1,%edx
    const std::vector<U8> code = {0x01, 0xC8, 0xCE, 0xBA, 1, 0, 0, 0};
    // 1 + 1 leaves OF clear, so the into does nothing and the mov runs.
    cpu->reg[0] = 1;
    cpu->reg[1] = 1;
    ASSERT_TRUE(runCode(code));
    EXPECT_EQ(cpu->reg[2], 1u);
    EXPECT_TRUE(kernel.signals.empty());

    // The same code is loaded a second time, so the old page and the cached op from the first run
    // are dropped.
    kernel.unmap(CODE, 0x1000);
    cpu->nextOp = nullptr;
    cpu->reg[0] = 0x7FFFFFFF;
    cpu->reg[2] = 0;
    load(code);
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 11u);  // the overflow trap, as Linux delivers it
    EXPECT_EQ(kernel.signals[0].trapNumber, 4u);
    EXPECT_EQ(signalEips[0], CODE + 3);        // after the INTO
    // The mov after the into must not have run.
    EXPECT_EQ(cpu->reg[2], 0u);
}

// The trap comes after the instruction that follows popf, not after popf itself. The first three
// instructions take 1 + 7 + 1 bytes, so that NOP is at CODE + 9 and the reported EIP is CODE + 10.
// TF is clear again once the signal has been raised.
TEST_F(ControlTest, PopfSettingTrapFlagSingleStepsTheNextInstruction) {
    // pushf; orl $0x100,(%esp); popf; nop; nop
    load({0x9C, 0x81, 0x0C, 0x24, 0x00, 0x01, 0x00, 0x00, 0x9D, 0x90, 0x90});
    EXPECT_FALSE(run());
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 5u);
    EXPECT_EQ(kernel.signals[0].code, 2u);
    EXPECT_EQ(signalEips[0], CODE + 10);  // after the first NOP
    EXPECT_FALSE(cpu->flags & TF);
}

// A breakpoint is a trap, so EIP is past it: CODE + 2 for the one-byte form after the NOP, CODE +
// 3 for the two-byte form.
TEST_F(ControlTest, BreakpointsInBothEncodingsReportEipAfterTheInstruction) {
    for (const std::vector<U8>& code : {std::vector<U8>{0x90, 0xCC}, std::vector<U8>{0x90, 0xCD, 0x03}}) {
        kernel.signals.clear();
        signalEips.clear();
        cpu->nextOp = nullptr;
        load(code);
        EXPECT_FALSE(run());
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, 5u);
        EXPECT_EQ(signalEips[0], CODE + static_cast<U32>(code.size()));
        kernel.unmap(CODE, 0x1000);
    }
}

}  // namespace
