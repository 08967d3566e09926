/*
 * Gives kernel file tests a guest process and helpers that call its system calls the way a guest
 * would. Texts and buffers are copied into two mapped guest regions, the call gets their
 * addresses, and a result is read back from guest memory. The helpers share these regions, so each
 * call overwrites what the previous one left there.
 */
#ifndef ZEMBREL_TESTS_KERNEL_FILES_FILEKERNEL_H
#define ZEMBREL_TESTS_KERNEL_FILES_FILEKERNEL_H

#include <string>
#include <vector>

#include "io/scratchroot.h"
#include "kernel/kfile.h"
#include "kernel/syscalls/file.h"
#include "support/testkernel/fakecodecache.h"
#include "support/testkernel/testkernel.h"

// A scratch root with a guest process whose memory holds the call arguments: paths at PATHS,
// records and buffers at DATA.
class FileKernel : public ScratchRoot {
protected:
    static constexpr U32 PATHS = 0x10000000;
    static constexpr U32 DATA = 0x10100000;
    static constexpr U32 DATA_SIZE = 0x10000;

    void SetUp() override {
        ScratchRoot::SetUp();
        kernel.map(PATHS, 0x10000, PAGE_READ | PAGE_WRITE);
        kernel.map(DATA, DATA_SIZE, PAGE_READ | PAGE_WRITE);
        thread = kernel.thread.get();
        process = kernel.process.get();
        process->uid = 1000;
        process->euid = 1000;
    }

    // Places the texts one after the other and returns the address of the first.
    U32 path(const std::string& text, int slot = 0) {
        // Slots are 0x400 bytes apart, so slot 1 is at 0x10000400. A call that takes two paths
        // needs two slots, or both addresses would name the same text.
        U32 address = PATHS + static_cast<U32>(slot) * 0x400;
        kernel.memory->memcpy(address, text.c_str(), static_cast<U32>(text.size() + 1));
        return address;
    }
    S32 open(const std::string& text, U32 flags, U32 mode = 0644) {
        return static_cast<S32>(syscall_open(thread, path(text), flags, mode));
    }
    void put(U32 address, const std::string& bytes) {
        kernel.memory->memcpy(address, bytes.data(), static_cast<U32>(bytes.size()));
    }
    std::string get(U32 address, U32 length) {
        std::string out(length, '\0');
        kernel.memory->memcpy(out.data(), address, length);
        return out;
    }
    S32 write(S32 fd, const std::string& bytes) {
        put(DATA, bytes);
        return static_cast<S32>(syscall_write(thread, fd, DATA, static_cast<U32>(bytes.size())));
    }
    // A failed read comes back as its errno in brackets, such as "<-9>", which keeps it apart from
    // an empty read at the end of the file.
    std::string read(S32 fd, U32 length) {
        S32 r = static_cast<S32>(syscall_read(thread, fd, DATA, length));
        return r < 0 ? "<" + std::to_string(r) + ">" : get(DATA, static_cast<U32>(r));
    }

    FakeCodeCache::Install fakeCache;
    TestKernel kernel;
    KThread* thread = nullptr;
    KProcess* process = nullptr;
};

#endif
