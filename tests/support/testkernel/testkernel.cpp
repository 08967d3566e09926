/*
 * Builds a one-thread guest process over the real guest memory and stands in for the parts of a
 * kernel that a test program needs. Construction makes the process, its memory and the thread,
 * then hooks signal delivery so that faults end up in a list. A test next fills memory, either
 * with raw code bytes or with an ELF program, which also sets EIP. System calls then work on the
 * CPU's registers and share the program break with the ELF loader.
 */
#include "support/testkernel/testkernel.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr U32 TEST_PROCESS_ID = 10;
constexpr U32 TEST_THREAD_ID = 11;
// Any handler value of 2 or more makes a fault deliverable instead of fatal.
constexpr U32 RECORDING_HANDLER = 2;

U32 pageDown(U32 address) {
    return address & ~K_PAGE_MASK;
}

// Counts every page the range touches, even partly: 2 bytes at 0x1FFF end at 0x2001, which rounds
// up to 0x3000, and less 0x1000 that gives 2 pages. The sum is 64 bits wide so that a range ending
// at 4 GB does not wrap to zero.
U32 pageCount(U32 address, U32 length) {
    U64 end = (static_cast<U64>(address) + length + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    return static_cast<U32>((end - pageDown(address)) >> 12);
}

}  // namespace

TestKernel::TestKernel() {
    process = std::make_shared<KProcess>(TEST_PROCESS_ID);
    process->memory = KMemory::create(process.get());
    memory = process->memory.get();
    for (U32 signal : {4u, 5u, 7u, 8u, 11u}) {  // SIGILL SIGTRAP SIGBUS SIGFPE SIGSEGV
        process->setSigAction(signal, KSigAction{RECORDING_HANDLER});
    }
    thread = std::make_unique<KThread>(TEST_THREAD_ID, process);
    cpu = thread->cpu.get();
    process->addThread(thread.get());
    runningThread = std::make_unique<ChangeThread>(thread.get());
    // The hook is static and captures this object, so a second kernel alive at the same time would
    // take over the first one's signals. Code and address are read from the process's action for
    // that signal, so they must be stored there before delivery.
    KThread::signalDeliveryOverride = [this](KThread* t, U32 signal, U32 trap, U32 error) {
        KSigAction action = t->process->getSigAction(signal);
        signals.push_back({signal, trap, error, action.sigInfo[2], action.sigInfo[3]});
        return true;
    };
}

TestKernel::~TestKernel() {
    // Cleared before the members go, because the hook points into this object.
    KThread::signalDeliveryOverride = nullptr;
    process->removeThread(thread.get());
    thread.reset();
    runningThread.reset();
}

void TestKernel::map(U32 address, U32 length, U32 permissions) {
    // PAGE_ALLOCATED is added here, and bits outside PAGE_PERMISSIONS are dropped.
    getMemData(memory)->allocPages(address >> 12, pageCount(address, length),
                                   (permissions & PAGE_PERMISSIONS) | PAGE_ALLOCATED, 0, nullptr);
}

void TestKernel::unmap(U32 address, U32 length) {
    getMemData(memory)->setPagesInvalid(address >> 12, pageCount(address, length), false);
}

void TestKernel::protect(U32 address, U32 length, U32 permissions) {
    U32 first = address >> 12;
    U32 count = pageCount(address, length);
    for (U32 i = 0; i < count; i++) {
        getMemData(memory)->protectPage(thread.get(), first + i, permissions);
    }
}

void TestKernel::mapCode(U32 address, const std::vector<U8>& bytes) {
    U32 length = static_cast<U32>(bytes.size());
    // Mapped writable for the copy first; the final permissions leave out PAGE_WRITE.
    map(address, length, PAGE_READ | PAGE_WRITE);
    memory->memcpy(address, bytes.data(), length);
    protect(address, length, PAGE_READ | PAGE_EXEC);
    cpu->eip = address;
}

void TestKernel::mapStack() {
    map(STACK_TOP - STACK_SIZE, STACK_SIZE, PAGE_READ | PAGE_WRITE);
    // ESP starts at 0xBFFFF000, which leaves one mapped page above it for reads past the initial
    // stack pointer.
    cpu->reg[4] = STACK_TOP - 0x1000;
}

bool TestKernel::loadElf(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr header;
    if (file.size() < sizeof(header)) {
        *error = "too short for an ELF header: " + path;
        return false;
    }
    std::memcpy(&header, file.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32 ||
        header.e_machine != EM_386 || header.e_type != ET_EXEC) {
        *error = "not a static i386 executable: " + path;
        return false;
    }
    U32 highest = 0;
    for (U32 i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment;
        // Computed in 64 bits so that a huge offset fails the size check instead of wrapping past
        // it.
        U64 at = header.e_phoff + static_cast<U64>(i) * header.e_phentsize;
        if (at + sizeof(segment) > file.size()) {
            *error = "program header out of the file";
            return false;
        }
        std::memcpy(&segment, file.data() + at, sizeof(segment));
        if (segment.p_type == PT_INTERP) {
            *error = "dynamically linked: " + path;
            return false;
        }
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0) {
            continue;
        }
        // The second condition keeps the copy inside the pages mapped for p_memsz. Bytes beyond
        // p_filesz are not written and stay zero.
        if (static_cast<U64>(segment.p_offset) + segment.p_filesz > file.size() ||
            segment.p_filesz > segment.p_memsz) {
            *error = "segment out of the file";
            return false;
        }
        map(segment.p_vaddr, segment.p_memsz, PAGE_READ | PAGE_WRITE);
        memory->memcpy(segment.p_vaddr, file.data() + segment.p_offset, segment.p_filesz);
        U32 permissions = ((segment.p_flags & PF_R) ? PAGE_READ : 0) |
                          ((segment.p_flags & PF_W) ? PAGE_WRITE : 0) |
                          ((segment.p_flags & PF_X) ? PAGE_EXEC : 0);
        protect(segment.p_vaddr, segment.p_memsz, permissions);
        highest = std::max(highest, segment.p_vaddr + segment.p_memsz);
    }
    // The break starts on the first page boundary at or after the highest segment end: 0x0804A123
    // gives 0x0804B000.
    brk = (highest + K_PAGE_MASK) & ~K_PAGE_MASK;
    mapStack();
    cpu->eip = header.e_entry;
    return true;
}

// Register numbers follow the i386 encoding: 0 is EAX, 1 ECX, 2 EDX and 3 EBX.
void TestKernel::syscall() {
    U32* reg = cpu->reg;
    U32 result;
    switch (reg[0]) {
        case 1:    // exit
        case 252:  // exit_group
            // Only recorded: the caller has to look at exited and stop running the guest.
            exited = true;
            exitCode = reg[3];
            result = 0;
            break;
        case 4: {  // write
            U32 fd = reg[3], address = reg[1], length = reg[2];
            if ((fd != 1 && fd != 2) || !memory->canRead(address, length)) {
                result = static_cast<U32>(-14);  // EFAULT
                break;
            }
            // Copied by length, so zero bytes in the guest's text are kept.
            std::string text(length, '\0');
            memory->memcpy(text.data(), address, length);
            output += text;
            result = length;
            break;
        }
        case 20:   // getpid
            result = process->id;
            break;
        case 224:  // gettid
            result = thread->id;
            break;
        case 45: {  // brk: grows the break over fresh pages, never shrinks it
            // With the break at 0x0804B000, a request for 0x0804B010 maps one page, moves brk to
            // 0x0804C000 and answers 0x0804B010. A request for 0 answers the page-aligned brk.
            U32 wanted = (reg[3] + K_PAGE_MASK) & ~K_PAGE_MASK;
            if (reg[3] && wanted > brk) {
                map(brk, wanted - brk, PAGE_READ | PAGE_WRITE);
                brk = wanted;
            }
            result = reg[3] ? reg[3] : brk;
            break;
        }
        default:
            result = static_cast<U32>(-38);  // ENOSYS
    }
    reg[0] = result;
}
