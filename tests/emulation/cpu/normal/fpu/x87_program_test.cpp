// A whole guest program on the interpreter against its native run: the x87 sequences of an
// i386 C library's math functions (tests/guest/x87math) over a table of inputs. Each record is
// a function number and a double; the two runs must give the same records.
//
// Intended differences: the functions computed with the host's C library (numbers from F_EXP
// on) are compared to a relative tolerance; the rest must match bit for bit, because the
// inputs keep the processor's extended-precision intermediate results equal to the unit's
// double-precision ones once stored.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/cpu/common/fpu_bits.h"
#include "emulation/cpu/normal/interpreter_fixture.h"
#include "guest/guest_comparison.h"

namespace {

constexpr int FIRST_LIBRARY_FUNCTION = 20;  // F_EXP in the guest program

struct Record {
    int function;
    double value;
};

std::vector<Record> parse(const std::string& bytes) {
    std::vector<Record> records;
    for (size_t at = 0; at + 9 <= bytes.size(); at += 9) {
        Record r;
        r.function = static_cast<unsigned char>(bytes[at]);
        std::memcpy(&r.value, bytes.data() + at + 1, 8);
        records.push_back(r);
    }
    return records;
}

using X87ProgramTest = InterpreterTest;

TEST_F(X87ProgramTest, MathSequencesMatchTheNativeRun) {
    const std::string path = std::string(ZEMBREL_BINARY_DIR) + "/guest/x87math";
    std::vector<Record> native = parse(runHostCommand(path).output);
    ASSERT_GT(native.size(), 400u);

    std::string error;
    ASSERT_TRUE(kernel.loadElf(path, &error)) << error;
    run(1u << 24);
    ASSERT_TRUE(kernel.exited);
    EXPECT_EQ(kernel.exitCode, 0u);
    std::vector<Record> emulated = parse(kernel.output);

    ASSERT_EQ(emulated.size(), native.size());
    for (size_t i = 0; i < native.size(); ++i) {
        const Record& want = native[i];
        const Record& got = emulated[i];
        ASSERT_EQ(got.function, want.function) << "record " << i;
        if (want.function >= FIRST_LIBRARY_FUNCTION) {
            if (std::isnan(want.value) || std::isinf(want.value)) {
                EXPECT_EQ(std::isnan(got.value), std::isnan(want.value)) << "record " << i;
                if (std::isinf(want.value))
                    EXPECT_EQ(got.value, want.value) << "record " << i;
            } else {
                EXPECT_NEAR(got.value, want.value, std::fabs(want.value) * 1e-14 + 1e-300)
                    << "record " << i << " function " << want.function;
            }
            continue;
        }
        EXPECT_EQ(fpu_bits::doubleBits(got.value), fpu_bits::doubleBits(want.value))
            << "record " << i << " function " << want.function << ": " << got.value << " vs " << want.value;
    }
}

}  // namespace
