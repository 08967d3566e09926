// Guest dword reads and writes through KMemory on the fast path (a page with RAM and direct
// access bits), in host nanoseconds per access; the slow path through the page kind for
// comparison; and the host memory one address space costs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "support/testkernel/testcpu.h"
#include "support/testkernel/testkernel.h"

TEST_CPU_ALLOCATOR

namespace {

constexpr U32 BASE = 0x08000000;
constexpr U32 SIZE = 0x10000;

// A kernel with SIZE bytes mapped and filled, then given the permissions asked for.
std::unique_ptr<TestKernel> mappedKernel(U32 permissions) {
    auto kernel = std::make_unique<TestKernel>();
    kernel->map(BASE, SIZE, PAGE_READ | PAGE_WRITE);
    kernel->memory->memset(BASE, 1, SIZE);
    kernel->protect(BASE, SIZE, permissions);
    return kernel;
}

U32 nextAddress(U32 address) {
    return BASE + ((address + 4) & (SIZE - 4));
}

void readDwords(benchmark::State& state, U32 permissions) {
    std::unique_ptr<TestKernel> kernel = mappedKernel(permissions);
    U32 address = BASE;
    U32 sum = 0;
    for (auto _ : state) {
        sum += kernel->memory->readd(address);
        address = nextAddress(address);
    }
    benchmark::DoNotOptimize(sum);
}

void readDwordFastPath(benchmark::State& state) {
    readDwords(state, PAGE_READ | PAGE_WRITE);
}
BENCHMARK(readDwordFastPath);

// An execute-only page has no direct-read bit: every read goes through the page kind.
void readDwordThroughThePageKind(benchmark::State& state) {
    readDwords(state, PAGE_EXEC);
}
BENCHMARK(readDwordThroughThePageKind);

void writeDwordFastPath(benchmark::State& state) {
    std::unique_ptr<TestKernel> kernel = mappedKernel(PAGE_READ | PAGE_WRITE);
    U32 address = BASE;
    U32 value = 0;
    for (auto _ : state) {
        kernel->memory->writed(address, value++);
        address = nextAddress(address);
    }
}
BENCHMARK(writeDwordFastPath);

// Resident host memory of this process now, in KiB.
long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * 4;
}

// Resident host memory of address spaces: an empty one, one with 16 MiB touched, and a fork of it.
void reportAddressSpaceFootprint() {
    long start = residentKiB();
    {
        TestKernel kernel;
        long empty = residentKiB();
        kernel.map(BASE, 16 << 20, PAGE_READ | PAGE_WRITE);
        kernel.memory->memset(BASE, 1, 16 << 20);
        long touched = residentKiB();
        auto child = std::make_shared<KProcess>(20);
        child->memory = KMemory::create(child.get());
        {
            std::scoped_lock lock(*kernel.memory);
            child->memory->cloneLocked(kernel.memory, false);
        }
        long forked = residentKiB();
        std::printf("address space: empty +%ld KiB resident; 16 MiB touched +%ld KiB; fork of it +%ld KiB; "
                    "page table reserve %llu KiB; RAM pool %llu KiB\n",
                    empty - start, touched - empty, forked - touched,
                    static_cast<unsigned long long>(K_PAGE_TABLE_BYTES / 1024),
                    static_cast<unsigned long long>(ramPoolHostBytes() / 1024));
    }
}

}  // namespace

int main(int argc, char** argv) {
    reportAddressSpaceFootprint();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
