#ifndef ZEMBREL_TESTS_DECODER_BUFFERCODE_H
#define ZEMBREL_TESTS_DECODER_BUFFERCODE_H

#include <set>
#include <vector>

#include "emulation/cpu/common/decoder.h"

// Guest code for the decoder without a CPU or guest memory: bytes at a linear address, pages
// that may be marked non-executable, branch-target slots of its own and addresses where code
// is already "cached".
class BufferCode : public DecodeBlockCallback {
public:
    static constexpr int UNMAPPED_FAULT = 1;

    BufferCode(U32 base, std::vector<U8> bytes) : base(base), bytes(std::move(bytes)) {}

    U8 fetchByte(U32& address) override {
        if (address < base || address - base >= bytes.size()) {
            throw UNMAPPED_FAULT;  // what guest memory does on an unmapped page
        }
        fetched++;
        return bytes[address++ - base];
    }
    bool shouldContinue(U32 address) override { return !cachedAt.count(address); }
    DecodedOp* getOp(U32, U32) override { return nullptr; }
    bool isValidExecutableAddress(U32 address) override {
        return address >= (base & ~0xFFFu) && address - base < ((bytes.size() + 0xFFF) & ~0xFFFull) &&
               !nonExecutablePages.count(address >> 12);
    }

    U32 base;
    std::vector<U8> bytes;
    std::set<U32> nonExecutablePages;
    std::set<U32> cachedAt;
    U32 fetched = 0;
};

// Decodes one block and returns its ops to the pool when it goes out of scope.
struct DecodedBlock {
    DecodedBlock(DecodeBlockCallback* code, U32 address, bool big, U32 maxOps = 0xFFFFFFFF) {
        first = decodeBlock(code, address, big, opCount, byteCount, maxOps);
    }
    ~DecodedBlock() {
        if (first) {
            DecodedOp::releaseBlock(first);
        }
    }
    DecodedBlock(const DecodedBlock&) = delete;
    DecodedBlock& operator=(const DecodedBlock&) = delete;

    std::vector<DecodedOp*> ops() const {
        std::vector<DecodedOp*> result;
        for (U32 i = 0; first && i < opCount; i++) {
            result.push_back(&first[i]);
        }
        return result;
    }

    DecodedOp* first = nullptr;
    U32 opCount = 0;
    U32 byteCount = 0;
};

#endif
