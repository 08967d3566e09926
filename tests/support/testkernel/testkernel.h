#ifndef ZEMBREL_TESTS_TESTKERNEL_H
#define ZEMBREL_TESTS_TESTKERNEL_H

#include <memory>
#include <string>
#include <vector>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"

// A guest process with one thread over the real KMemory, for CPU and memory tests. It runs on
// the test's own host thread (the thread is the running thread while the kernel lives), maps
// flat memory, loads static freestanding i386 ELF programs, records signals instead of
// delivering them and answers a handful of system calls.
//
// The thread's CPU comes from CPU::allocCPU: the interpreter's when the test links it, otherwise
// the test binary provides one.
class TestKernel {
public:
    struct Signal {
        U32 signal;
        U32 trapNumber;
        U32 errorCode;
        U32 code;     // si_code recorded with it
        U32 address;  // fault address recorded with it
    };

    static constexpr U32 STACK_TOP = 0xC0000000;
    static constexpr U32 STACK_SIZE = 0x100000;

    TestKernel();
    ~TestKernel();
    TestKernel(const TestKernel&) = delete;
    TestKernel& operator=(const TestKernel&) = delete;

    // Maps whole pages over [address, address + length) with PAGE_READ/WRITE/EXEC permissions;
    // the RAM is zeroed at first touch.
    void map(U32 address, U32 length, U32 permissions);
    void unmap(U32 address, U32 length);
    void protect(U32 address, U32 length, U32 permissions);
    // Maps the bytes read-execute at the address and points EIP at them.
    void mapCode(U32 address, const std::vector<U8>& bytes);
    // Maps a stack below STACK_TOP and points ESP near its top.
    void mapStack();
    // Loads the PT_LOAD segments of a static i386 ELF file, maps a stack and points EIP at the
    // entry. False (with the reason in error) for anything that is not such a file.
    bool loadElf(const std::string& path, std::string* error);

    // Runs the system call in EAX with the Linux i386 arguments and stores the result in EAX:
    // exit (1), write (4, file 1 and 2 captured), getpid (20), brk (45), gettid (224),
    // exit_group (252); anything else answers -38 (ENOSYS).
    void syscall();

    // Runs f and answers whether it left by a guest fault (the thrown integer).
    template <typename F>
    bool faults(F&& f) {
        try {
            f();
        } catch (int) {
            return true;
        }
        return false;
    }

    std::shared_ptr<KProcess> process;
    KMemory* memory;
    std::unique_ptr<KThread> thread;
    CPU* cpu;

    std::vector<Signal> signals;
    std::string output;
    bool exited = false;
    U32 exitCode = 0;
    U32 brk = 0;

private:
    std::unique_ptr<ChangeThread> runningThread;
};

#endif
