#ifndef ZEMBREL_TESTS_KERNEL_OBJECTS_OBJECTKERNEL_H
#define ZEMBREL_TESTS_KERNEL_OBJECTS_OBJECTKERNEL_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/scratchroot.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kpoll.h"
#include "kernel/ksocket.h"
#include "kernel/ksystem.h"
#include "kernel/syscalls/file.h"
#include "kernel/syscalls/objectcalls.h"
#include "support/testkernel/testkernel.h"
#include "support/testkernel/whenblocked.h"

// A scratch guest tree and a guest process whose memory holds the call arguments at DATA. The
// calls are made through their system-call functions on the test's host thread, which runs the
// process's first thread; other guest threads run on host threads of their own (inGuestThread).
class ObjectKernel : public ScratchRoot {
protected:
    static constexpr U32 DATA = 0x10000000;
    static constexpr U32 DATA_SIZE = 0x20000;
    // Scratch records of the helpers below, apart from what tests place at DATA.
    static constexpr U32 SCRATCH = DATA + 0x18000;

    void SetUp() override {
        ScratchRoot::SetUp();
        kernel = std::make_unique<TestKernel>();
        kernel->map(DATA, DATA_SIZE, PAGE_READ | PAGE_WRITE);
        thread = kernel->thread.get();
        process = kernel->process.get();
        memory = kernel->memory;
    }

    void TearDown() override {
        for (auto& extra : extraThreads) {
            extra->process->removeThread(extra.get());
        }
        extraThreads.clear();
        kernel.reset();
        ScratchRoot::TearDown();
    }

    // Another guest thread of the process (or of another process sharing nothing else).
    KThread* addThread(const std::shared_ptr<KProcess>& owner) {
        extraThreads.push_back(std::make_unique<KThread>(nextThreadId++, owner));
        owner->addThread(extraThreads.back().get());
        return extraThreads.back().get();
    }

    // Runs f on a host thread of its own as the given guest thread.
    static std::thread inGuestThread(KThread* guest, std::function<void()> f) {
        return std::thread([guest, f = std::move(f)]() {
            ChangeThread running(guest);
            f();
        });
    }

    // Wake-ups for a blocked call, made by a new guest thread of the process once the first
    // thread sleeps in its wait; join the returned watcher after the call.
    // Writes the bytes to fd.
    WhenBlocked writeWhenBlocked(S32 fd, const std::string& bytes) {
        KThread* writer = addThread(kernel->process);
        return WhenBlocked(thread, [this, writer, fd, bytes] {
            ChangeThread running(writer);
            write(fd, bytes, writer);
        });
    }
    // Sends SIGUSR1, given a handler here, to the first thread.
    WhenBlocked interruptWhenBlocked() {
        process->setSigAction(K_SIGUSR1, KSigAction{0x1000});
        KThread* sender = addThread(kernel->process);
        return WhenBlocked(thread, [this, sender] {
            ChangeThread running(sender);
            thread->signal(K_SIGUSR1, false);
        });
    }

    void put(U32 address, const std::string& bytes) {
        memory->memcpy(address, bytes.data(), static_cast<U32>(bytes.size()));
    }
    std::string get(U32 address, U32 length) {
        std::string out(length, '\0');
        memory->memcpy(out.data(), address, length);
        return out;
    }

    // Both descriptors of a new pipe (pipe2 with the flags).
    std::pair<S32, S32> pipe(U32 flags = 0) {
        EXPECT_EQ(syscall_pipe2(thread, SCRATCH, flags), 0);
        return {static_cast<S32>(memory->readd(SCRATCH)), static_cast<S32>(memory->readd(SCRATCH + 4))};
    }
    std::pair<S32, S32> socketPair(U32 type) {
        EXPECT_EQ(static_cast<S32>(ksocketpair(thread, K_AF_UNIX, type, 0, SCRATCH, 0)), 0);
        return {static_cast<S32>(memory->readd(SCRATCH)), static_cast<S32>(memory->readd(SCRATCH + 4))};
    }
    S32 write(S32 fd, const std::string& bytes, KThread* as = nullptr) {
        U32 at = SCRATCH + 0x100;
        put(at, bytes);
        return static_cast<S32>(syscall_write(as ? as : thread, fd, at, static_cast<U32>(bytes.size())));
    }
    // The bytes read, or "<errno>" for a failure.
    std::string read(S32 fd, U32 length, KThread* as = nullptr) {
        U32 at = SCRATCH + 0x1000;
        S32 r = static_cast<S32>(syscall_read(as ? as : thread, fd, at, length));
        return r < 0 ? "<" + std::to_string(r) + ">" : get(at, static_cast<U32>(r));
    }
    S32 close(S32 fd) { return static_cast<S32>(syscall_close(thread, fd)); }

    // poll on one descriptor: the result and the revents.
    std::pair<S32, U32> pollOne(S32 fd, U32 events, U32 timeout, KThread* as = nullptr, U32 at = SCRATCH + 0x80) {
        memory->writed(at, static_cast<U32>(fd));
        memory->writew(at + 4, static_cast<U16>(events));
        memory->writew(at + 6, 0xFFFF);
        S32 r = syscall_poll(as ? as : thread, at, 1, timeout);
        return {r, memory->readw(at + 6)};
    }

    std::unique_ptr<TestKernel> kernel;
    KThread* thread = nullptr;
    KProcess* process = nullptr;
    KMemory* memory = nullptr;
    std::vector<std::unique_ptr<KThread>> extraThreads;
    U32 nextThreadId = 100;
};

#endif
