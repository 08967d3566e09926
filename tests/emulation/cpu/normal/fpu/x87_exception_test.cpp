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

// D9 D1 to D9 D7 run as FNOP; the encodings the x87 family leaves undefined raise SIGILL.
using X87EncodingTest = InterpreterTest;

TEST_F(X87EncodingTest, RegisterFormsOfD9SlashTwoAreFnop) {
    std::vector<U8> code;
    for (U8 i = 0xD0; i <= 0xD7; ++i)
        code.insert(code.end(), {0xD9, i});
    EXPECT_TRUE(runCode(code));
    EXPECT_EQ(cpu->fpu.SW(), 0u);
}

class X87InvalidEncodingTest : public InterpreterTest, public ::testing::WithParamInterface<std::vector<U8>> {};

TEST_P(X87InvalidEncodingTest, RaisesSigill) {
    EXPECT_FALSE(runCode(GetParam()));
    ASSERT_EQ(kernel.signals.size(), 1u);
    EXPECT_EQ(kernel.signals[0].signal, 4u);
    EXPECT_EQ(signalEips[0], CODE);
}

INSTANTIATE_TEST_SUITE_P(Encodings, X87InvalidEncodingTest,
                         ::testing::Values(std::vector<U8>{0xDB, 0xE0}, std::vector<U8>{0xDB, 0xE1},
                                           std::vector<U8>{0xDB, 0xE4}, std::vector<U8>{0xD9, 0xE2},
                                           std::vector<U8>{0xD9, 0xEF}, std::vector<U8>{0xDF, 0xE1},
                                           std::vector<U8>{0xD9, 0x0B}, std::vector<U8>{0xDD, 0x2B}));

}  // namespace
