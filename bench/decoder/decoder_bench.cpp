// Decoding speed in host nanoseconds per guest instruction, over the code of Debian's i386 C
// library when it is installed (else a synthetic mix), and the cost of the decoded-op cache's
// lock-free lookup and of adding and removing a block.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/common/decoder.h"

namespace {

constexpr U32 CODE = 0x08048000;

class BufferCode : public DecodeBlockCallback {
public:
    explicit BufferCode(std::vector<U8> bytes) : bytes(std::move(bytes)) {}
    U8 fetchByte(U32& address) override { return bytes[(address++ - CODE) % bytes.size()]; }
    bool shouldContinue(U32) override { return true; }
    DecodedOp* getOp(U32, U32) override { return nullptr; }
    bool isValidExecutableAddress(U32) override { return true; }

    std::vector<U8> bytes;
};

std::vector<U8> sampleCode() {
    std::ifstream in("/lib/i386-linux-gnu/libc.so.6", std::ios::binary);
    std::vector<U8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() > 0x60000) {
        // A stretch of the text section, past the headers and tables.
        return std::vector<U8>(file.begin() + 0x30000, file.begin() + 0x60000);
    }
    // MOV, ADD with memory, CMP, Jcc, CALL, LEA, PUSH, POP, RET.
    std::vector<U8> mix = {0x8B, 0x45, 0x08, 0x03, 0x44, 0x24, 0x10, 0x39, 0xD0, 0x74, 0x05, 0x8D, 0x4C, 0x8B, 0x04,
                           0x55, 0x5D, 0x89, 0x0C, 0x24, 0xC3};
    std::vector<U8> code;
    while (code.size() < 0x30000) code.insert(code.end(), mix.begin(), mix.end());
    return code;
}

void decodeBlocks(benchmark::State& state) {
    BufferCode code(sampleCode());
    U32 offset = 0;
    U64 instructions = 0;
    for (auto _ : state) {
        U32 ops, bytes;
        DecodedOp* first = decodeBlock(&code, CODE + offset, true, ops, bytes, 0xFFFFFFFF);
        instructions += ops;
        offset = (offset + (bytes ? bytes : 1)) % static_cast<U32>(code.bytes.size() - 64);
        if (first) {
            DecodedOp::releaseBlock(first);
        }
    }
    state.counters["ns/instruction"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(decodeBlocks);

void cacheLookup(benchmark::State& state) {
    DecodedOpCache cache;
    DecodedOp* op = DecodedOp::allocBlock(1);
    op->len = 1;
    cache.add(op, CODE, 1);
    U32 address = CODE;
    U64 found = 0;
    for (auto _ : state) {
        found += cache.get(address) != nullptr;
        address = CODE + ((address + 1) & 0xFFF);
    }
    benchmark::DoNotOptimize(found);
    cache.clear();
}
BENCHMARK(cacheLookup);

void cacheAddAndRemoveBlock(benchmark::State& state) {
    DecodedOpCache cache;
    for (auto _ : state) {
        DecodedOp* first = DecodedOp::allocBlock(16);
        for (int i = 0; i < 16; i++) {
            first[i].len = 3;
        }
        cache.add(first, CODE, 16);
        cache.remove(CODE, 48, false);
    }
    cache.clear();
}
BENCHMARK(cacheAddAndRemoveBlock);

}  // namespace

BENCHMARK_MAIN();
