#ifndef ZEMBREL_TESTS_TESTCPU_H
#define ZEMBREL_TESTS_TESTCPU_H

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"

// A CPU that decodes and runs nothing, for test binaries that do not link the interpreter.
// Such a binary provides CPU::allocCPU with TEST_CPU_ALLOCATOR in one of its files.
class TestCPU final : public CPU {
public:
    explicit TestCPU(KMemory* memory) : CPU(memory) {}
    DecodedOp* getOp(U32, U32) override { return nullptr; }
    bool isValidExecutableAddress(U32 address) override {
        return memory->getPageFlags(address >> 12) & PAGE_EXEC;
    }
    void run() override {}
};

#define TEST_CPU_ALLOCATOR \
    CPU* CPU::allocCPU(KMemory* memory) { return new TestCPU(memory); }

#endif
