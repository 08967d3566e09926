#ifndef ZEMBREL_TESTS_DECODER_REFERENCE_H
#define ZEMBREL_TESTS_DECODER_REFERENCE_H

#include <capstone/capstone.h>

#include <string>
#include <vector>

#include "util/types.h"

// Compares the decoder with the reference disassembler on one instruction.
class Reference {
public:
    Reference();
    ~Reference();

    struct Result {
        bool skipped = false;   // a difference listed in the table of deliberate differences
        std::string mismatch;   // empty when the two agree
        std::string reason;     // for skipped: why the emulator decodes differently
        std::string hidden;     // for skipped: the mismatch the difference explains
        U32 length = 0;         // the reference's length, 0 when it has no instruction
        // The reference's instruction belongs to an extension the emulated processor lacks
        // (SSE3 and later, AVX, ...).
        bool unsupportedExtension = false;
        std::string text;       // the reference's disassembly
    };

    // bytes start at the instruction; address is its linear address.
    Result compare(const std::vector<U8>& bytes, U32 address, bool big);
    // The reference's length of the instruction, 0 when it decodes none.
    U32 length(const U8* bytes, size_t size, U32 address, bool big);

private:
    csh handle32 = 0;
    csh handle16 = 0;
    csh lengthHandle32 = 0;  // without operand details, for walking code quickly
};

#endif
