// The C library's math functions, printf and strtod of an i386 program under zembrel-run against
// the same program run natively, line by line. The x87 unit computes in host doubles by design,
// so a line may differ only where the table of intended differences below explains it; every
// other line must be identical.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "guest/guest_comparison.h"

namespace {

// One printed line split into words: a label, an input number, then the results.
struct Line {
    std::string text;
    std::vector<std::string> words;
    // The same line of the build whose own arithmetic is SSE2 doubles, run natively.
    std::string doubleReference;
    bool sse2Build = false;  // the program's own arithmetic is SSE2

    const std::string& label() const { return words[0]; }
    // The result that `show` prints in hexadecimal, or NaN when the line has none.
    double result() const { return words.size() >= 4 ? std::strtod(words[3].c_str(), nullptr) : NAN; }
    long index() const { return words.size() >= 2 ? std::strtol(words[1].c_str(), nullptr, 10) : -1; }
};

Line split(const std::string& text) {
    Line line{text, {}, {}, false};
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        line.words.push_back(word);
    if (line.words.empty())
        line.words.push_back("");
    return line;
}

std::vector<Line> lines(const std::string& output) {
    std::vector<Line> result;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text))
        result.push_back(split(text));
    return result;
}

double ulpsApart(double a, double b) {
    return std::fabs(a - b) / std::ldexp(1.0, std::ilogb(std::fmax(std::fabs(a), std::fabs(b))) - 52);
}

bool removeNegativeNaN(std::string& text) {
    bool changed = false;
    for (size_t at; (at = text.find("-nan")) != std::string::npos; changed = true)
        text.erase(at, 1);
    return changed;
}

struct IntendedDifference {
    std::vector<std::string> labels;  // empty: any line
    const char* reason;
    bool (*explains)(const Line& native, const Line& emulated);
};

// The one table of intended differences. Each entry names the lines it may excuse and tests that
// the difference is the one its reason gives.
const std::vector<IntendedDifference> INTENDED_DIFFERENCES = {
    {{},
     "A NaN result prints as nan where the processor's prints as -nan: the unit's default NaN "
     "(FSCALE with a NaN scale, FPREM and FPREM1 of infinities and NaNs) is positive where the "
     "processor's is negative, and the transcendental instructions return the host C library's "
     "NaN, which need not keep a NaN operand's sign.",
     [](const Line& native, const Line& emulated) {
         std::string a = native.text;
         std::string b = emulated.text;
         return removeNegativeNaN(a) && a == b;
     }},
    {{"exp", "exp2", "expm1", "pow", "powcase", "log", "log10", "log1p", "hypot"},
     "The C library's x87 code keeps 64-bit significands between instructions; the unit rounds "
     "an operation on two doubles to a double (x*x + y*y for hypot, x*y log2(x) for pow), which "
     "costs a few low bits of the result.",
     [](const Line& native, const Line& emulated) {
         double a = native.result();
         double b = emulated.result();
         if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0 || std::signbit(a) != std::signbit(b))
             return false;
         return ulpsApart(a, b) <= 3;
     }},
    {{"hypot"},
     "A signalling NaN loaded from memory keeps its bits in the unit, where the processor quiets "
     "it: hypot, which returns an infinite operand unless the other one is signalling, gives a "
     "NaN where the processor gives the infinity.",
     [](const Line& native, const Line& emulated) {
         return std::isinf(native.result()) && std::isnan(emulated.result());
     }},
    {{"rintmode"},
     "SSE2 arithmetic always rounds to nearest: the compiler's own rint for SSE2 code (adding and "
     "subtracting 2^52) rounds to nearest under any rounding direction; the x87 build calls the C "
     "library's FRNDINT, which honours it.",
     [](const Line& native, const Line& emulated) {
         double a = native.result();
         double b = emulated.result();
         return native.sse2Build && native.index() >= 100 && b == std::nearbyint(b) && std::fabs(a - b) <= 1;
     }},
    {{"arith"},
     "The program's own x87 arithmetic: the processor keeps 64-bit significands and a wider "
     "exponent range in registers between instructions, the unit rounds every result to a double, "
     "so the line reads as the SSE2 build's does natively.",
     [](const Line& native, const Line& emulated) { return emulated.text == native.doubleReference; }},
};

const IntendedDifference* explanation(const Line& native, const Line& emulated) {
    for (const IntendedDifference& difference : INTENDED_DIFFERENCES) {
        bool named = difference.labels.empty();
        for (const std::string& label : difference.labels)
            named = named || label == native.label();
        if (named && difference.explains(native, emulated))
            return &difference;
    }
    return nullptr;
}

void expectSameAsNativeExceptIntended(const std::string& program, bool sse2Build) {
    std::string binary = ZEMBREL_BINARY_DIR;
    std::string path = binary + "/guest/" + program;
    HostCommandRun native = runHostCommand(path);
    ASSERT_EQ(native.status, 0) << "the native run failed";
    ASSERT_NE(native.output.find("\ndone\n"), std::string::npos);
    HostCommandRun emulated = runHostCommand(binary + "/tools/zembrel-run/zembrel-run " + path + " 2>&1");
    EXPECT_EQ(emulated.status, 0);
    std::vector<Line> expected = lines(native.output);
    HostCommandRun reference = runHostCommand(binary + "/guest/x87libm_sse");
    std::vector<Line> doubles = lines(reference.output);
    ASSERT_EQ(doubles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i].doubleReference = doubles[i].text;
    for (Line& line : expected)
        line.sse2Build = sse2Build;
    std::vector<Line> got = lines(emulated.output);
    ASSERT_EQ(got.size(), expected.size()) << emulated.output.substr(0, 2000);
    int unexplained = 0;
    std::vector<int> excused(INTENDED_DIFFERENCES.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (got[i].text == expected[i].text)
            continue;
        ASSERT_EQ(got[i].label(), expected[i].label()) << "line " << i + 1;
        ASSERT_EQ(got[i].index(), expected[i].index()) << "line " << i + 1;
        if (const IntendedDifference* difference = explanation(expected[i], got[i])) {
            ++excused[difference - INTENDED_DIFFERENCES.data()];
            continue;
        }
        EXPECT_EQ(got[i].text, expected[i].text) << "line " << i + 1;
        if (++unexplained > 40)
            FAIL() << "more unexplained differences follow";
    }
    for (size_t k = 0; k < excused.size(); ++k)
        std::printf("%d lines differ as intended: %.60s...\n", excused[k], INTENDED_DIFFERENCES[k].reason);
}

TEST(X87LibmTest, MathPrintingAndReadingMatchTheNativeRunWithX87Arithmetic) {
    expectSameAsNativeExceptIntended("x87libm", false);
}

// The C library's math functions compute with the x87 whatever the program's own arithmetic uses.
TEST(X87LibmTest, MathPrintingAndReadingMatchTheNativeRunWithSse2Arithmetic) {
    expectSameAsNativeExceptIntended("x87libm_sse", true);
}

TEST(X87LibmTest, IntendedDifferencesExcuseOnlyTheirOwnKind) {
    // A wrong digit in a printed number, or a sine off by far more than rounding, stays a failure.
    EXPECT_EQ(explanation(split("print 3 0.10000000000000001 0x1.999999999999ap-4"),
                          split("print 3 0.10000000000000002 0x1.999999999999bp-4")),
              nullptr);
    EXPECT_EQ(explanation(split("exp 7 12.182493960703473 0x1.85d6fd931e0bbp+3"),
                          split("exp 7 12.2 0x1.8666666666666p+3")),
              nullptr);
    // A remainder by zero is a NaN, an out-of-range integer store the indefinite, as natively.
    EXPECT_EQ(explanation(split("fmod 203 0.5 0x1p-1"), split("fmod 203 -nan -nan")), nullptr);
    EXPECT_EQ(explanation(split("fmod 201 -nan -nan"), split("fmod 201 0.5 0x1p-1")), nullptr);
    EXPECT_EQ(explanation(split("lrint 30 -2147483648 10000000000"), split("lrint 30 2147483647 10000000000")),
              nullptr);
    EXPECT_NE(explanation(split("exp 54 -nan -nan"), split("exp 54 nan nan")), nullptr);
    Line sum = split("arith 1 2.7755575615628914e-17 0x1p-55");
    sum.doubleReference = "arith 1 5.5511151231257827e-17 0x1p-54";
    EXPECT_NE(explanation(sum, split(sum.doubleReference)), nullptr);
    EXPECT_EQ(explanation(sum, split("arith 1 0 0x0p+0")), nullptr);
}

}  // namespace
