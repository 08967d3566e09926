// Guest dword reads and writes through KMemory on the fast path (a page with RAM and direct
// access bits), in host nanoseconds per access; the slow path through the page kind for
// comparison; a page's map, touch and unmap with and without threads whose passes bound its
// release; the guest heap's small and large blocks; and the host memory one address space costs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "kernel/syscalls/kernelcalls.h"
#include "support/testkernel/fakecodecache.h"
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

// One page mapped, touched and unmapped, as a program's large malloc and free do. Alone, the
// page goes back to the pool at once; with two other threads running passes over the address
// space, it waits until each has begun a new pass, which the loop gives them after every unmap.
void mapTouchUnmap(benchmark::State& state, bool otherThreads) {
    std::unique_ptr<FakeCodeCache::Install> install;
    if (otherThreads) {
        install = std::make_unique<FakeCodeCache::Install>();
    }
    TestKernel kernel;
    std::vector<std::unique_ptr<KThread>> others;
    if (otherThreads) {
        for (U32 id : {201u, 202u}) {
            others.push_back(std::make_unique<KThread>(id, kernel.process));
        }
    }
    std::vector<KThread*> passing = {kernel.thread.get()};
    for (auto& other : others) {
        passing.push_back(other.get());
    }
    auto beginPasses = [&] {
        if (FakeCodeCache* cache = otherThreads ? FakeCodeCache::last : nullptr) {
            for (KThread* thread : passing) {
                kernel.memory->synchronizeDecodedOpCache(thread->cpu.get(), cache->epoch.load());
            }
        }
    };
    beginPasses();
    KThread* thread = kernel.thread.get();
    for (auto _ : state) {
        S32 address = syscall_mmap(thread, 0, K_PAGE_SIZE, 3, 0x22, -1, 0);
        kernel.memory->writed(static_cast<U32>(address), 1);
        syscall_munmap(thread, static_cast<U32>(address), K_PAGE_SIZE);
        beginPasses();
    }
    state.counters["poolKiB"] = static_cast<double>(ramPoolHostBytes() / 1024);
}

void mapTouchUnmapAlone(benchmark::State& state) {
    mapTouchUnmap(state, false);
}
BENCHMARK(mapTouchUnmapAlone);

void mapTouchUnmapWithPassingThreads(benchmark::State& state) {
    mapTouchUnmap(state, true);
}
BENCHMARK(mapTouchUnmapWithPassingThreads);

// A guest heap block allocated and freed: a small one is a list pop, a clearing and a push; a
// large one a mapping of its own.
void heapAllocFree(benchmark::State& state) {
    TestKernel kernel;
    U32 length = static_cast<U32>(state.range(0));
    for (auto _ : state) {
        U32 address = kernel.process->alloc(kernel.thread.get(), length);
        kernel.process->free(address);
    }
}
BENCHMARK(heapAllocFree)->Arg(24)->Arg(1000)->Arg(10000);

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
