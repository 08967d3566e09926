#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "reference.h"

namespace {

constexpr U32 CODE = 0x00401000;

// Every one-byte and 0F opcode with ModRM, SIB and displacement forms and prefix combinations,
// in 32- and 16-bit code, against the reference disassembler. The ModRM bytes are all 256
// without prefixes and a fixed stride with them, so the sweep stays quick and deterministic.
TEST(DecoderSweep, AgreesWithTheReference) {
    Reference reference;
    const std::vector<std::vector<U8>> prefixSets = {
        {}, {0x66}, {0x67}, {0xF0}, {0xF2}, {0xF3}, {0x2E}, {0x26}, {0x64}, {0x36}, {0x66, 0x67}, {0xF0, 0x66},
    };
    std::map<std::string, U32> skipped;
    U32 compared = 0;
    U32 failures = 0;
    for (bool big : {true, false}) {
        for (const auto& prefixes : prefixSets) {
            for (U32 escape = 0; escape < 2; escape++) {
                for (U32 opcode = 0; opcode < 256; opcode++) {
                    bool prefixByte = opcode == 0x26 || opcode == 0x2E || opcode == 0x36 || opcode == 0x3E ||
                                      opcode == 0x64 || opcode == 0x65 || opcode == 0x66 || opcode == 0x67 ||
                                      opcode == 0xF0 || opcode == 0xF2 || opcode == 0xF3 || opcode == 0x0F;
                    if (!escape && prefixByte) {
                        continue;
                    }
                    U32 stride = prefixes.empty() ? 1 : 7;
                    for (U32 modrm = opcode % stride; modrm < 256; modrm += stride) {
                        std::vector<U8> bytes = prefixes;
                        if (escape) bytes.push_back(0x0F);
                        bytes.push_back(static_cast<U8>(opcode));
                        bytes.push_back(static_cast<U8>(modrm));
                        // SIB byte, then displacement and immediate bytes.
                        bytes.push_back(static_cast<U8>(modrm * 37 + opcode));
                        for (U8 b : {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1, 0x23, 0x45, 0x67, 0x89}) {
                            bytes.push_back(b);
                        }
                        Reference::Result result = reference.compare(bytes, CODE, big);
                        compared++;
                        if (result.unsupportedExtension) {
                            skipped["instructions of later extensions (VEX forms of C4/C5)"]++;
                        } else if (result.skipped) {
                            skipped[result.reason]++;
                            if (getenv("ZEMBREL_SWEEP_DUMP")) {
                                printf("SKIPPED %s %02x%s %s | %s | %s\n", big ? "32" : "16", escape ? 0x0F : opcode, escape ? (" " + std::to_string(opcode)).c_str() : "", result.hidden.c_str(), result.text.c_str(), result.reason.substr(0, 20).c_str());
                            }
                        } else if (!result.mismatch.empty()) {
                            if (getenv("ZEMBREL_SWEEP_DUMP")) {
                                printf("MISMATCH %s %02x%s %s | %s\n", big ? "32" : "16", escape ? 0x0F : opcode, escape ? (" " + std::to_string(opcode)).c_str() : "", result.mismatch.c_str(), result.text.c_str());
                            }
                            if (++failures <= 40) {
                                ADD_FAILURE() << (big ? "32-bit " : "16-bit ") << testing::PrintToString(std::vector<U8>(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8)))
                                              << ": " << result.mismatch << " (reference: " << result.text << ")";
                            }
                        }
                    }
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

}  // namespace
