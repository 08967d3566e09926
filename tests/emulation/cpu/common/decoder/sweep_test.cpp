/*
 * Generates instruction byte strings and passes each to a reference comparison, in 32-bit and
 * 16-bit code and behind a set of prefix combinations. Each parameterized case builds its strings
 * from prefixes, an optional 0F escape, opcode, ModRM and filler, then sorts the result into later
 * extensions, deliberate differences or mismatches. Deliberate differences are only tallied by
 * reason and printed, while a single mismatch fails the case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "reference.h"

namespace {

constexpr U32 CODE = 0x00401000;

struct SweepCase {
    bool big;
    std::vector<U8> prefixes;
};

// Builds a distinct test name per case: 32-bit code behind 66 67 becomes Code32_66_67. The buffer
// holds exactly the underscore, two hex digits and the terminator.
std::string caseName(const testing::TestParamInfo<SweepCase>& info) {
    std::string name = info.param.big ? "Code32" : "Code16";
    for (U8 prefix : info.param.prefixes) {
        char hex[4];
        snprintf(hex, sizeof(hex), "_%02X", prefix);
        name += hex;
    }
    return name;
}

// 0F is listed too, because as a first byte it opens the two-byte opcodes, which the escape pass
// covers. The same values after 0F are ordinary opcodes and are not skipped there.
bool isPrefix(U32 opcode) {
    switch (opcode) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: case 0x0F:
        return true;
    default:
        return false;
    }
}

// Every one-byte and 0F opcode with ModRM, SIB and displacement forms behind one prefix
// combination, against the reference disassembler. Without prefixes every ModRM byte is tried,
// with them a fixed stride, so that each case stays quick and the sweep deterministic. The
// byte after ModRM is a SIB byte that varies with it; displacement and immediate bytes follow.
class DecoderSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(DecoderSweep, AgreesWithTheReference) {
    Reference reference;
    const SweepCase& sweep = GetParam();
    std::map<std::string, U32> skipped;
    U32 compared = 0;
    U32 failures = 0;
    U32 stride = sweep.prefixes.empty() ? 1 : 7;
    for (U32 escape = 0; escape < 2; escape++) {
        for (U32 opcode = 0; opcode < 256; opcode++) {
            if (!escape && isPrefix(opcode)) {
                continue;
            }
            // The start shifts with the opcode, so at stride 7 seven neighbouring opcodes together
            // reach every ModRM byte: opcode 0x10 tries 2, 9, 16 and so on.
            for (U32 modrm = opcode % stride; modrm < 256; modrm += stride) {
                std::vector<U8> bytes = sweep.prefixes;
                if (escape) bytes.push_back(0x0F);
                bytes.push_back(static_cast<U8>(opcode));
                bytes.push_back(static_cast<U8>(modrm));
                // 37 is odd, so for one opcode the 256 ModRM values give 256 different SIB bytes.
                // ModRM 4 with opcode 0x8B gives 148 + 139 = 287, cut to 0x1F.
                bytes.push_back(static_cast<U8>(modrm * 37 + opcode));
                for (U8 b : {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1, 0x23, 0x45, 0x67, 0x89}) {
                    bytes.push_back(b);
                }
                Reference::Result result = reference.compare(bytes, CODE, sweep.big);
                compared++;
                // Order matters: an encoding of a later extension is tallied here even if it also
                // carries a mismatch.
                if (result.unsupportedExtension) {
                    skipped["instructions of later extensions (VEX forms of C4/C5)"]++;
                } else if (result.skipped) {
                    skipped[result.reason]++;
                } else if (!result.mismatch.empty() && getenv("ZEMBREL_SWEEP_DUMP")) {
                    failures++;
                    printf("MISMATCH %s | %s\n", result.mismatch.c_str(), result.text.c_str());
                } else if (!result.mismatch.empty() && ++failures <= 20) {
                    ADD_FAILURE() << testing::PrintToString(std::vector<U8>(bytes.begin(), bytes.begin() + 8)) << ": "
                                  << result.mismatch << " (reference: " << result.text << ")";
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    for (const auto& [reason, count] : skipped) {
        printf("deliberate difference (%u times): %s\n", count, reason.c_str());
    }
    printf("compared %u encodings\n", compared);
}

// Twelve prefix sets in two code sizes give 24 cases.
std::vector<SweepCase> sweepCases() {
    const std::vector<std::vector<U8>> prefixSets = {
        {}, {0x66}, {0x67}, {0xF0}, {0xF2}, {0xF3}, {0x2E}, {0x26}, {0x64}, {0x36}, {0x66, 0x67}, {0xF0, 0x66},
    };
    std::vector<SweepCase> cases;
    for (bool big : {true, false}) {
        for (const auto& prefixes : prefixSets) {
            cases.push_back({big, prefixes});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Prefixes, DecoderSweep, testing::ValuesIn(sweepCases()), caseName);

}  // namespace
