// The differential rig's emulator side: every case of every family table runs on the interpreter
// and is compared with what the native runner saw the processor do.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "diff_case.h"
#include "diff_tables.h"
#include "emulation/cpu/normal/interpreter_fixture.h"
#include "support/hostcommand/hostcommand.h"

namespace {

// Bits to be combined with |. Ignoring the outcome covers the signal code too, since that check is
// nested inside the outcome check. Registers and the data window have no bit here and are compared
// for every case.
enum : unsigned {
    IGNORE_SIGNAL_CODE = 1,
    IGNORE_OUTCOME = 2,  // signal, its code and where the case ended
    IGNORE_FLAGS = 4,
};

// The one place where the emulator deliberately differs from the processor, each with why.
struct IntendedDifference {
    // Must equal the case's name in its table exactly; an entry whose name matches no case has no
    // effect.
    const char* caseName;
    unsigned ignore;
    const char* reason;
};

const IntendedDifference intendedDifferences[] = {
    {"ud2", IGNORE_SIGNAL_CODE, "every undefined instruction raises SIGILL with si_code 5; Linux says ILL_ILLOPN (2)"},
    {"mov_from_segment_6", IGNORE_SIGNAL_CODE, "undefined instruction: SIGILL si_code 5, Linux 2"},
    {"mov_to_cs", IGNORE_SIGNAL_CODE, "undefined instruction: SIGILL si_code 5, Linux 2"},
    {"hlt", IGNORE_SIGNAL_CODE, "general-protection faults carry si_code 0; Linux reports SI_KERNEL (128)"},
    {"cli", IGNORE_SIGNAL_CODE, "general-protection fault: si_code 0, Linux 128"},
    {"in_port", IGNORE_SIGNAL_CODE, "general-protection fault: si_code 0, Linux 128"},
    {"int_0x21", IGNORE_SIGNAL_CODE, "general-protection fault: si_code 0, Linux 128"},
    {"int3", IGNORE_SIGNAL_CODE, "breakpoints carry TRAP_BRKPT (1); Linux reports SI_KERNEL (128)"},
    {"into_overflow", IGNORE_SIGNAL_CODE, "the overflow trap is a SIGSEGV with si_code 0, as a general-protection fault; Linux reports SI_KERNEL (128)"},
    {"arpl", IGNORE_OUTCOME | IGNORE_FLAGS, "ARPL is bound to the invalid-instruction handler and raises SIGILL"},
    {"cmov_false_no_fault", IGNORE_OUTCOME,
     "a CMOVcc whose condition is false never reads its memory operand; the processor reads it and faults"},
    {"div_r8_overflow", IGNORE_SIGNAL_CODE, "quotient overflow: SIGFPE si_code FPE_INTOVF (2); Linux reports FPE_INTDIV (1) for every divide error"},
    {"div_r32_overflow", IGNORE_SIGNAL_CODE, "quotient overflow: SIGFPE si_code FPE_INTOVF (2); Linux reports FPE_INTDIV (1) for every divide error"},
    {"idiv_r8_overflow", IGNORE_SIGNAL_CODE, "quotient overflow: SIGFPE si_code FPE_INTOVF (2); Linux reports FPE_INTDIV (1) for every divide error"},
    {"idiv_r16_min", IGNORE_SIGNAL_CODE, "quotient overflow: SIGFPE si_code FPE_INTOVF (2); Linux reports FPE_INTDIV (1) for every divide error"},
    {"idiv_r32_min", IGNORE_SIGNAL_CODE, "quotient overflow: SIGFPE si_code FPE_INTOVF (2); Linux reports FPE_INTDIV (1) for every divide error"},
    {"comisd_fault", IGNORE_FLAGS,
     "COMISD and COMISS clear the six arithmetic flags before reading a memory operand, so a faulting one leaves "
     "them cleared; the processor leaves them as they were"},
    {"shll_mem_cl_32_unmapped", IGNORE_OUTCOME, "a shift of memory by a masked count of 0 touches no memory; the processor reads it and faults"},
    {"rcrb_mem_cl_32_unmapped", IGNORE_OUTCOME, "a shift of memory by a masked count of 0 touches no memory; the processor reads it and faults"},
};

// The first entry with the name decides, so a case that needs several exemptions must combine them
// in one entry, as arpl does with 2 | 4 = 6. A case without an entry gets 0 and is compared in
// full.
unsigned ignoredFor(const std::string& name) {
    for (const IntendedDifference& difference : intendedDifferences) {
        if (name == difference.caseName) {
            return difference.ignore;
        }
    }
    return 0;
}

// Parses one line per case: the name, eight registers, end offset and flags in hexadecimal, signal
// and signal code in decimal, then offset:value pairs in hexadecimal for changed bytes. Output
// without any lines gives an empty map, which the test takes as a reason to skip.
std::map<std::string, DiffResult> runNative() {
    std::map<std::string, DiffResult> results;
    std::istringstream printed(runHostCommand(std::string(ZEMBREL_BINARY_DIR) + "/guest/diff-native").output);
    for (std::string line; std::getline(printed, line);) {
        std::istringstream in(line);
        std::string name;
        DiffResult r{};
        in >> name >> std::hex;
        for (unsigned& value : r.reg) {
            in >> value;
        }
        in >> r.eipOffset >> r.flags >> std::dec >> r.signal >> r.signalCode;
        std::string change;
        while (in >> change && r.changeCount < DIFF_MAX_CHANGES) {
            std::sscanf(change.c_str(), "%x:%x", &r.changeOffset[r.changeCount], &r.changeValue[r.changeCount]);
            r.changeCount++;
        }
        results[name] = r;
    }
    return results;
}

// Runs the cases of a table one after another in one address space: creating one per case
// would cost more than the cases themselves.
class CaseRun : public InterpreterTest {
public:
    // Test declares this as pure virtual. The empty body lets compareTable create a CaseRun as an
    // ordinary object and call run itself.
    void TestBody() override {}

    // Puts processor, signals, code and data window back to the starting state before each case,
    // because the address space is shared and the previous case may have written to any of them.
    DiffResult run(const DiffCase& c) {
        cpu->reset();
        kernel.signals.clear();
        signalEips.clear();
        kernel.unmap(DIFF_CODE, 0x1000);
        kernel.map(DIFF_DATA, DIFF_DATA_SIZE, PAGE_READ | PAGE_WRITE);
        for (U32 i = 0; i < DIFF_DATA_SIZE; i++) {
            memory->writeb(DIFF_DATA + i, diffPattern(i));
        }
        // Built from the explicit length, since machine code may contain zero bytes that would end
        // a C string early.
        load(std::vector<U8>(c.code, c.code + c.codeLength), DIFF_CODE);
        std::memcpy(cpu->reg, c.reg, sizeof(c.reg));
        // Leaves no lazy flag computation pending, so that the flags word stored next is what the
        // case starts with.
        cpu->lazyFlagsIndex = lazyNone;
        cpu->flags = 0x202 | c.flags;  // as the native runner loads them: IF and bit 1 besides the case's
        DiffResult r{};
        bool clean = InterpreterTest::run();
        std::memcpy(r.reg, cpu->reg, sizeof(r.reg));
        r.flags = flagsNow();
        // A clean run counts as ending just past the last code byte. Otherwise the first signal
        // and the EIP recorded with it decide: a fault at DIFF_CODE + 3 gives offset 3. Later
        // signals are not looked at.
        if (clean) {
            r.eipOffset = c.codeLength;
        } else if (!kernel.signals.empty()) {
            r.eipOffset = signalEips[0] - DIFF_CODE;
            r.signal = kernel.signals[0].signal;
            r.signalCode = kernel.signals[0].code;
        }
        // Goes up through the window and stops at DIFF_MAX_CHANGES entries. The lists are compared
        // as text, so the native runner has to report its changes in the same ascending order and
        // with the same limit.
        for (U32 i = 0; i < DIFF_DATA_SIZE && r.changeCount < DIFF_MAX_CHANGES; i++) {
            U8 value = memory->readb(DIFF_DATA + i);
            if (value != diffPattern(i)) {
                r.changeOffset[r.changeCount] = i;
                r.changeValue[r.changeCount] = value;
                r.changeCount++;
            }
        }
        return r;
    }
};

// Turns the list into one string, so that a single comparison covers count, offsets and values and
// a failure shows both lists in full. A byte 0xFF at offset 0x10 becomes "10:ff ".
std::string describeChanges(const DiffResult& r) {
    std::ostringstream out;
    out << std::hex;
    for (unsigned i = 0; i < r.changeCount; i++) {
        out << r.changeOffset[i] << ":" << r.changeValue[i] << " ";
    }
    return out.str();
}

void compareTable(const DiffTable& table, const std::map<std::string, DiffResult>& native) {
    CaseRun caseRun;
    for (unsigned i = 0; i < table.count; i++) {
        const DiffCase& c = table.cases[i];
        SCOPED_TRACE(std::string(table.family) + "/" + c.name);
        auto found = native.find(c.name);
        // A fatal assertion returns from this function only, so a case missing from the native
        // results ends its own table while the remaining tables still run.
        ASSERT_NE(found, native.end()) << "the native runner did not report the case";
        const DiffResult& expected = found->second;
        DiffResult actual = caseRun.run(c);
        unsigned ignore = ignoredFor(c.name);
        static const char* const names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
        for (int r = 0; r < 8; r++) {
            EXPECT_EQ(expected.reg[r], actual.reg[r]) << names[r] << std::hex << " " << expected.reg[r] << " vs " << actual.reg[r];
        }
        if (!(ignore & IGNORE_FLAGS)) {
            // Undefined flags are removed from both sides. With AF undefined the mask is 0x0CD5 &
            // ~0x010 = 0x0CC5, so AF may differ while the other six flags must match.
            U32 mask = DIFF_FLAGS_COMPARED & ~c.undefinedFlags;
            EXPECT_EQ(expected.flags & mask, actual.flags & mask) << "flags";
        }
        if (!(ignore & IGNORE_OUTCOME)) {
            EXPECT_EQ(expected.eipOffset, actual.eipOffset) << "end";
            EXPECT_EQ(expected.signal, actual.signal) << "signal";
            if (!(ignore & IGNORE_SIGNAL_CODE)) {
                EXPECT_EQ(expected.signalCode, actual.signalCode) << "si_code";
            }
        }
        EXPECT_EQ(describeChanges(expected), describeChanges(actual)) << "data window";
    }
}

TEST(DifferentialTest, EveryFamilyTableMatchesTheProcessor) {
    std::map<std::string, DiffResult> native = runNative();
    if (native.empty()) {
        GTEST_SKIP() << "the native runner cannot run here (no i386 support)";
    }
    for (const DiffTable& table : diffTables) {
        compareTable(table, native);
    }
}

}  // namespace
