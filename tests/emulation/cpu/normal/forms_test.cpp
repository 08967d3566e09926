// Memory-operand handlers are specialised by the form of their address when a block is bound,
// and take their memory straight from the page entry. Where the entry does not allow that (an
// operand across a page end, a page that only allows reading, a page under a write breakpoint)
// they leave for the general handler, which must find the instruction not begun.

#include "interpreter_fixture.h"

namespace {

using FormTest = InterpreterTest;

constexpr U32 PAGE_END = InterpreterTest::DATA + 0x1000;

struct FormCase {
    const char* name;
    std::vector<U8> code;  // EBX points at the operand; ECX is 0 for the indexed forms
    bool target = false;   // the operand holds the address of the piece's end
};

// Each reads, writes or both at [EBX]; a jump or call through memory lands on the end of the piece.
const FormCase FORMS[] = {
    {"add eax,[ebx]", {0x03, 0x03}},
    {"add eax,[ebx+ecx*4]", {0x03, 0x04, 0x8B}},
    {"add [ebx],eax", {0x01, 0x03}},
    {"sub [ebx+ecx*4],eax", {0x29, 0x04, 0x8B}},
    {"xor dword [ebx],0x1234567", {0x81, 0x33, 0x67, 0x45, 0x23, 0x01}},
    {"and byte [ebx],0x5A", {0x80, 0x23, 0x5A}},
    {"cmp [ebx],eax; jb +1; inc edx", {0x39, 0x03, 0x72, 0x01, 0x42}},
    {"cmp byte [ebx+ecx],0x80; jae +1; inc edx", {0x80, 0x3C, 0x0B, 0x80, 0x73, 0x01, 0x42}},
    {"test [ebx],eax", {0x85, 0x03}},
    {"inc dword [ebx]", {0xFF, 0x03}},
    {"dec dword [ebx+ecx*4]", {0xFF, 0x0C, 0x8B}},
    {"mov eax,[ebx]", {0x8B, 0x03}},
    {"mov al,[ebx+ecx]", {0x8A, 0x04, 0x0B}},
    {"mov [ebx],eax", {0x89, 0x03}},
    {"mov [ebx+ecx*4],esi", {0x89, 0x34, 0x8B}},
    {"mov dword [ebx],0x89ABCDEF", {0xC7, 0x03, 0xEF, 0xCD, 0xAB, 0x89}},
    {"mov byte [ebx],0x7F", {0xC6, 0x03, 0x7F}},
    {"movzx eax,word [ebx]", {0x0F, 0xB7, 0x03}},
    {"movsx eax,byte [ebx+ecx]", {0x0F, 0xBE, 0x04, 0x0B}},
    {"push dword [ebx]; pop esi", {0xFF, 0x33, 0x5E}},
    {"push dword [esp]; pop edi", {0xFF, 0x34, 0x24, 0x5F}},
    {"jmp [ebx]", {0xFF, 0x23}, true},
    {"call [ebx+ecx*4]", {0xFF, 0x14, 0x8B}, true},
};

class FormRun : public FormTest {
public:
    // Runs the piece with its operand at the address (the dword there and after it patterned)
    // and answers the state it ends in.
    GuestState runAt(const FormCase& form, U32 operand) {
        for (U32 i = 0; i < 16; i++) {
            memory->writeb(operand + i, static_cast<U8>(0x81 + 37 * i));
        }
        if (form.target) {
            memory->writed(operand, CODE + static_cast<U32>(form.code.size()));
        }
        const std::vector<U8>& code = form.code;
        memory->removeCode(CODE, 0x1000, false);
        load(code);
        cpu->reg[0] = 0x40302010;
        cpu->reg[1] = 0;
        cpu->reg[2] = 0;
        cpu->reg[3] = operand;
        cpu->reg[4] = TestKernel::STACK_TOP - 0x1000;
        cpu->reg[6] = 0x11223344;
        cpu->reg[7] = 0;
        cpu->lazyFlagsIndex = lazyNone;
        cpu->flags = 0x202;
        cpu->nextOp = nullptr;
        EXPECT_TRUE(run());
        GuestState state = stateNow({{operand, 16}});
        state.reg[3] = 0;  // the operand's address
        return state;
    }
};

TEST_F(FormRun, AnOperandTheEntryCannotServeRunsTheInstructionOnceAndWhole) {
    for (const FormCase& form : FORMS) {
        SCOPED_TRACE(form.name);
        GuestState inside = runAt(form, DATA + 0x100);
        // Across the end of the page: neither entry serves the access alone.
        EXPECT_EQ(runAt(form, PAGE_END - 2), inside);
        // In a page that only allows reading directly, as a page of code does.
        kernel.protect(DATA + 0x1000, 0x1000, PAGE_READ | PAGE_WRITE | PAGE_EXEC);
        memory->removeCode(DATA + 0x1000, 0x1000, false);
        ASSERT_NE(cpu->getOp(DATA + 0x1800, 0), nullptr);  // makes the page a code page
        EXPECT_EQ(runAt(form, DATA + 0x1100), inside);
        kernel.protect(DATA + 0x1000, 0x1000, PAGE_READ | PAGE_WRITE);
    }
}

TEST_F(FormTest, EveryStoreFormTrapsOnAWriteBreakpointAfterTheInstruction) {
    constexpr U32 WATCHED = DATA + 0x100;
    struct StoreCase {
        const char* name;
        std::vector<U8> code;
        U32 esp;  // 0: the usual stack
    };
    const StoreCase stores[] = {
        {"mov [ebx],eax", {0x89, 0x03}, 0},
        {"mov [ebx+ecx*4],eax", {0x89, 0x04, 0x8B}, 0},
        {"mov dword [ebx],1", {0xC7, 0x03, 0x01, 0x00, 0x00, 0x00}, 0},
        {"mov [ebx+1],al", {0x88, 0x43, 0x01}, 0},
        {"add [ebx],eax", {0x01, 0x03}, 0},
        {"inc dword [ebx]", {0xFF, 0x03}, 0},
        {"xchg [ebx],eax", {0x87, 0x03}, 0},
        {"stosd", {0xAB}, 0},
        {"push eax", {0x50}, WATCHED + 4},
        {"push dword [ebx+8]", {0xFF, 0x73, 0x08}, WATCHED + 4},
        {"call +0", {0xE8, 0x00, 0x00, 0x00, 0x00}, WATCHED + 4},
    };
    for (const StoreCase& store : stores) {
        SCOPED_TRACE(store.name);
        memory->removeCode(CODE, 0x1000, false);
        load(store.code);
        cpu->reg[1] = 0;
        cpu->reg[3] = WATCHED;
        cpu->reg[7] = WATCHED;
        cpu->reg[4] = store.esp ? store.esp : TestKernel::STACK_TOP - 0x1000;
        cpu->flags &= ~DF;
        cpu->nextOp = nullptr;
        kernel.thread->debugRegisters[0] = WATCHED;
        kernel.thread->debugRegisters[6] = 0;
        kernel.thread->debugRegisters[7] = 0x1 | (0x1 << 16) | (0x3 << 18);  // 4 bytes on write
        kernel.thread->updateDebugTrapActive();
        kernel.signals.clear();
        signalEips.clear();
        EXPECT_FALSE(run());
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, 5u);
        EXPECT_EQ(signalEips[0], CODE + store.code.size());
        EXPECT_EQ(kernel.thread->debugRegisters[6] & 1, 1u);
        kernel.thread->debugRegisters[7] = 0;
        kernel.thread->updateDebugTrapActive();
    }
}

}  // namespace
