#ifndef ZEMBREL_TESTS_KERNEL_PROCESS_PROCESSKERNEL_H
#define ZEMBREL_TESTS_KERNEL_PROCESS_PROCESSKERNEL_H

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "tests/kernel/core/corekernel.h"

// The core fixture with guest code: children and threads made by clone run it on host threads of
// their own through the interpreter, while the test's thread issues the parent's calls.
class ProcessKernel : public CoreKernel {
public:
    static constexpr U32 CODE = SYSCALL_EIP;

    static void SetUpTestSuite() { installDecodedOpCache(); }

    void SetUp() override {
        CoreKernel::SetUp();
        getMemData(memory)->allocPages(CODE >> 12, 4, PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE | PAGE_EXEC, 0,
                                       nullptr);
    }

    void TearDown() override {
        EXPECT_TRUE(waitFor([] { return platformThreadCount.load() == 0; })) << "guest threads still run";
        CoreKernel::TearDown();
    }

    // Guest code at an address: the bytes as the assembler would emit them.
    void code(U32 address, const std::vector<U8>& bytes) {
        memory->memcpy(address, bytes.data(), static_cast<U32>(bytes.size()));
    }

    static std::vector<U8> join(std::initializer_list<std::vector<U8>> pieces) {
        std::vector<U8> all;
        for (const std::vector<U8>& piece : pieces) {
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return all;
    }
    static std::vector<U8> le(U32 value) {
        return {static_cast<U8>(value), static_cast<U8>(value >> 8), static_cast<U8>(value >> 16),
                static_cast<U8>(value >> 24)};
    }
    static std::vector<U8> int80() { return {0xCD, 0x80}; }
    static std::vector<U8> spin() { return {0xEB, 0xFE}; }
    // mov dword [address], value
    static std::vector<U8> store(U32 address, U32 value) { return join({{0xC7, 0x05}, le(address), le(value)}); }
    // mov eax, number; mov ebx, argument; int 0x80
    static std::vector<U8> syscall1(U32 number, U32 argument) {
        return join({{0xB8}, le(number), {0xBB}, le(argument), int80()});
    }

    // FUTEX_WAIT on a word that stays 0 and that nothing wakes: the thread waits in the kernel.
    static std::vector<U8> waitInKernel(U32 word) {
        return join({{0xB8}, le(240), {0xBB}, le(word), {0xB9}, le(0), {0xBA}, le(0), {0xBE}, le(0), int80()});
    }

    static bool waitFor(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // far beyond any load
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A call as the guest's loop issues it: one cut by a signal (an ended child's SIGCHLD among
    // them) or preceded by a handler stores nothing and is issued again.
    S32 callUntilDone(U32 number, U32 a1 = 0, U32 a2 = 0, U32 a3 = 0, U32 a4 = 0, U32 a5 = 0) {
        for (;;) {
            S32 result = call(number, a1, a2, a3, a4, a5);
            if (cpu->eip != SYSCALL_EIP) {
                return result;
            }
        }
    }
    S32 waitpid(S32 pid, U32 statusAddress, U32 options) {
        return callUntilDone(7, static_cast<U32>(pid), statusAddress, options);
    }

    // fork through clone as the C library issues it: the child-tid flags and SIGCHLD.
    S32 fork(U32 childTidAddress = 0) { return callUntilDone(120, 0x01200011, 0, 0, 0, childTidAddress); }
};

#endif
