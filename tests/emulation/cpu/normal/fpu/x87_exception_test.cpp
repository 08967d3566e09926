// x87 exceptions on the interpreter: recorded by the instruction, delivered as SIGFPE with
// trap 16 only at FWAIT, with the FWAIT's address in the frame.

#include <vector>

#include "emulation/cpu/normal/interpreter_fixture.h"

namespace {

constexpr U8 SIGFPE_NUMBER = 8;

class X87ExceptionTest : public InterpreterTest {
protected:
    // FLDCW from [EBX] (the control word given), then the body.
    bool runWithControlWord(U16 controlWord, std::vector<U8> body) {
        memory->writew(DATA, controlWord);
        std::vector<U8> code = {0xD9, 0x2B};  // fldcw [ebx]
        code.insert(code.end(), body.begin(), body.end());
        load(code);
        cpu->reg[3] = DATA;
        return run();
    }

    void expectSigfpe(U32 code, U32 offsetOfWait) {
        ASSERT_EQ(kernel.signals.size(), 1u);
        EXPECT_EQ(kernel.signals[0].signal, SIGFPE_NUMBER);
        EXPECT_EQ(kernel.signals[0].trapNumber, 16u);
        EXPECT_EQ(kernel.signals[0].code, code);
        EXPECT_EQ(signalEips[0], CODE + offsetOfWait);
    }
};

const std::vector<U8> DIVIDE_BY_ZERO = {0xD9, 0xEE, 0xD9, 0xE8, 0xD8, 0xF1};  // fldz; fld1; fdiv st0, st1

TEST_F(X87ExceptionTest, UnmaskedDivisionByZeroTrapsAtFwait) {
    std::vector<U8> body = DIVIDE_BY_ZERO;
    body.push_back(0x9B);  // fwait at offset 2 + 6
    EXPECT_FALSE(runWithControlWord(0x037B, body));
    expectSigfpe(3, 8);
}

TEST_F(X87ExceptionTest, MaskedExceptionIsRecordedButDoesNotTrap) {
    std::vector<U8> body = DIVIDE_BY_ZERO;
    body.push_back(0x9B);
    EXPECT_TRUE(runWithControlWord(0x037F, body));  // ZM set
    EXPECT_EQ(cpu->fpu.SW() & 0x04, 0x04u);
}

TEST_F(X87ExceptionTest, FnclexBeforeFwaitPreventsTheTrap) {
    std::vector<U8> body = DIVIDE_BY_ZERO;
    body.insert(body.end(), {0xDB, 0xE2, 0x9B});  // fnclex; fwait
    EXPECT_TRUE(runWithControlWord(0x037B, body));
}

TEST_F(X87ExceptionTest, StackFaultWithInvalidUnmaskedTrapsWithCode7) {
    // fstp st(0) of an empty stack, then fwait.
    EXPECT_FALSE(runWithControlWord(0x037E, {0xDD, 0xD8, 0x9B}));
    expectSigfpe(7, 4);
}

TEST_F(X87ExceptionTest, WaitingFinitTrapsBeforeInitialising) {
    std::vector<U8> body = DIVIDE_BY_ZERO;
    body.insert(body.end(), {0x9B, 0xDB, 0xE3});  // finit = fwait; fninit
    EXPECT_FALSE(runWithControlWord(0x037B, body));
    expectSigfpe(3, 8);
    EXPECT_EQ(cpu->fpu.cw, 0x037Bu);  // FNINIT has not run
}

}  // namespace
