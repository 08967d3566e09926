/*
 * Prepares a static 32-bit x86 guest program to start, then answers a handful of its system calls
 * on the host's behalf. Loading places the ELF image and a Linux-style start stack in guest memory
 * and leaves ESP at argc. Installing publishes the process and points the CPU's system call hook
 * at this object, so guest calls arrive in a switch that serves the stream calls itself and hands
 * the rest to the kernel's dispatcher. Results travel back in EAX, with failures as negated error
 * numbers, and the process's wait status is finally turned into a shell-style exit code.
 */
#include "runkernel.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksyscall.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"

namespace {

constexpr U32 K_ENOSYS = 38;
constexpr U32 K_EBADF = 9;
constexpr U32 K_EFAULT = 14;
constexpr U32 K_EINVAL = 22;
constexpr U32 K_ENOTTY = 25;
// The test kernel's stand-in action for SIGILL: it lets zembrel-run name an instruction the
// interpreter lacks when the program has no handler of its own.
constexpr U32 PLACEHOLDER_HANDLER = 2;

// Linux returns failures as small negative values in EAX, so 9 becomes 0xFFFFFFF7. Callers here
// can therefore detect an error by looking at the sign.
U32 error(U32 number) {
    return static_cast<U32>(-static_cast<S32>(number));
}

// Where the program headers lie in guest memory: inside the PT_LOAD segment that maps them.
U32 programHeaderAddress(const Elf32_Ehdr& header, const std::vector<char>& file) {
    for (U32 i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment;
        // Copied out rather than cast in place, since a file offset gives no guarantee of
        // alignment for the struct.
        std::memcpy(&segment, file.data() + header.e_phoff + i * header.e_phentsize, sizeof(segment));
        if (segment.p_type == PT_LOAD && header.e_phoff >= segment.p_offset &&
            header.e_phoff < segment.p_offset + segment.p_filesz) {
            // With e_phoff 52 in a segment that has file offset 0 and address 0x08048000, the
            // result is 0x08048034.
            return segment.p_vaddr + (header.e_phoff - segment.p_offset);
        }
    }
    // No loaded segment covers the headers, so AT_PHDR will carry 0.
    return 0;
}

}  // namespace

bool RunKernel::load(const std::vector<std::string>& arguments, std::string* error) {
    if (!kernel.loadElf(arguments[0], error)) {
        return false;
    }
    // The file is read a second time because the auxiliary vector needs raw header fields: the
    // entry point and the program headers' place, size and number.
    std::ifstream in(arguments[0], std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr header;
    std::memcpy(&header, file.data(), sizeof(header));

    // The initial stack as Linux builds it: strings at the top, then the random bytes, then
    // argc, argv, envp and the auxiliary vector from ESP upwards.
    CPU* cpu = kernel.cpu;
    KMemory* memory = kernel.memory;
    U32 top = TestKernel::STACK_TOP - 16;
    std::vector<U32> pointers;
    for (const std::string& argument : arguments) {
        // The extra byte is the terminating NUL. Each string goes below the previous one, while
        // pointers keeps the addresses in argv order.
        top -= static_cast<U32>(argument.size() + 1);
        memory->memcpy(top, argument.c_str(), static_cast<U32>(argument.size() + 1));
        pointers.push_back(top);
    }
    top -= 16;
    U32 random = top;
    U8 randomBytes[16];
    if (!fillRandom(randomBytes, sizeof(randomBytes))) {
        *error = "the host's random generator failed";
        return false;
    }
    memory->memcpy(random, randomBytes, sizeof(randomBytes));
    const char platform[] = "i686";
    top -= sizeof(platform);
    memory->memcpy(top, platform, sizeof(platform));
    U32 platformAddress = top;

    std::vector<U32> words;
    words.push_back(static_cast<U32>(arguments.size()));
    words.insert(words.end(), pointers.begin(), pointers.end());
    words.push_back(0);  // end of argv
    words.push_back(0);  // empty environment
    const U32 auxv[][2] = {
        {AT_PHDR, programHeaderAddress(header, file)}, {AT_PHENT, header.e_phentsize},
        {AT_PHNUM, header.e_phnum}, {AT_PAGESZ, 4096}, {AT_ENTRY, header.e_entry},
        {AT_UID, 0}, {AT_EUID, 0}, {AT_GID, 0}, {AT_EGID, 0}, {AT_HWCAP, 0x0788A131},
        {AT_CLKTCK, 100}, {AT_RANDOM, random}, {AT_PLATFORM, platformAddress}, {AT_SECURE, 0},
        {AT_NULL, 0}};
    for (const auto& entry : auxv) {
        words.push_back(entry[0]);
        words.push_back(entry[1]);
    }
    // The size is taken off before rounding down, so argc itself lands on a 16-byte boundary and
    // the block never reaches the strings above. One argument gives 34 words, or 136 bytes: a top
    // ending in 0x8FD3 yields 0x8F4B, rounded to 0x8F40.
    U32 esp = (top - static_cast<U32>(words.size()) * 4) & ~15u;
    for (U32 i = 0; i < words.size(); i++) {
        memory->writed(esp + 4 * i, words[i]);
    }
    cpu->reg[4] = esp;
    kernel.process->brkStart = kernel.brk;
    kernel.process->brkEnd = kernel.brk;
    return true;
}

void RunKernel::install() {
    KSystem::init();
    // The test kernel made the process and its thread with the first two ids.
    KSystem::getNextThreadId();
    KSystem::getNextThreadId();
    KSystem::publishPreparedProcess(kernel.process->id, kernel.process);
    // Signal numbers start at 1, so the loop includes K_SIGNAL_COUNT and leaves slot 0 alone.
    for (U32 signal = 1; signal <= K_SIGNAL_COUNT; signal++) {
        kernel.process->sigActions[signal].handler = signal == K_SIGILL ? PLACEHOLDER_HANDLER : 0;
    }
    installKernelServices();
    // Set after the services are installed, so this hook is the one that remains. It captures
    // this, so the object must stay in place for as long as the guest runs.
    cpuKernel().syscall = [this](CPU* cpu, U32 length) { syscall(cpu, length); };
}

// Follows the i386 convention: the number is in EAX (reg[0]) and the first three arguments are in
// EBX, ECX and EDX (reg[3], reg[1], reg[2]). The length is that of the trapping instruction, which
// eip must step over.
void RunKernel::syscall(CPU* cpu, U32 length) {
    U32* reg = cpu->reg;
    U32 result;
    switch (reg[0]) {
        case 4:  // write
            result = writeHost(reg[3], reg[1], reg[2]);
            break;
        case 146: {  // writev
            U32 fd = reg[3], vector = reg[1], count = reg[2];
            // The count is tested first, which keeps count * 8 at 8192 or less and so free of
            // overflow. Each vector entry is a 4-byte address followed by a 4-byte length.
            if (count > 1024 || !kernel.memory->canRead(vector, count * 8)) {
                result = error(count > 1024 ? K_EINVAL : K_EFAULT);
                break;
            }
            U32 total = 0;
            result = 0;
            for (U32 i = 0; i < count; i++) {
                U32 written = writeHost(fd, kernel.memory->readd(vector + 8 * i), kernel.memory->readd(vector + 8 * i + 4));
                if (static_cast<S32>(written) < 0) {
                    // Bytes already written outrank a later error: if 10 bytes went out before a
                    // bad buffer, the guest sees 10, and sees the error only when nothing was
                    // written.
                    result = total ? total : written;
                    break;
                }
                total += written;
                result = total;
            }
            break;
        }
        case 197:  // fstat64
            result = fstat(reg[3], reg[1]);
            break;
        case 383:  // statx
            result = statx(reg[3], reg[1], reg[2], reg[6]);
            break;
        case 54:  // ioctl: no terminal here
            result = reg[3] <= 2 ? error(K_ENOTTY) : error(K_EBADF);
            break;
        default:
            ksyscall(cpu, length);
            // Leaves early because the shared ending would overwrite EAX with an unset result and
            // move eip on top of what the dispatcher did.
            return;
    }
    reg[0] = result;
    cpu->eip += length;
}

int RunKernel::exitStatus() const {
    U32 status = kernel.process->exitStatus;
    // The low seven bits hold the killing signal and the next byte the exit code: 0x0300 gives 3,
    // while 9 gives 137.
    return (status & 0x7F) ? static_cast<int>(128 + (status & 0x7F)) : static_cast<int>((status >> 8) & 0xFF);
}

U32 RunKernel::writeHost(U32 fd, U32 address, U32 length) {
    if (fd != 1 && fd != 2) {
        return error(K_EBADF);
    }
    // A zero length skips the check, so an empty write succeeds with 0 whatever its address.
    if (length && !kernel.memory->canRead(address, length)) {
        return error(K_EFAULT);
    }
    std::string text(length, '\0');
    kernel.memory->memcpy(text.data(), address, length);
    size_t done = 0;
    // The host may accept only part of the data, so the rest is offered again from where it
    // stopped.
    while (done < text.size()) {
        ssize_t n = ::write(static_cast<int>(fd), text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<U32>(done);
}

// The standard streams look like character devices, as a terminal or pipe would.
U32 RunKernel::fstat(U32 fd, U32 address) {
    if (fd > 2) {
        return error(K_EBADF);
    }
    if (!kernel.memory->canWrite(address, 96)) {
        return error(K_EFAULT);
    }
    // Cleared first so that the fields not set below read as zero instead of stale guest memory.
    kernel.memory->memset(address, 0, 96);
    kernel.memory->writed(address + 16, S_IFCHR | 0620);  // st_mode
    kernel.memory->writed(address + 20, 1);               // st_nlink
    kernel.memory->writed(address + 52, 1024);            // st_blksize
    return 0;
}

U32 RunKernel::statx(U32 fd, U32 path, U32 flags, U32 address) {
    // Only the descriptor form (an empty path with AT_EMPTY_PATH) on a standard stream.
    if (fd > 2 || !(flags & 0x1000) || !kernel.memory->canRead(path, 1) || kernel.memory->readb(path) != 0) {
        return error(K_ENOSYS);
    }
    if (!kernel.memory->canWrite(address, 256)) {
        return error(K_EFAULT);
    }
    kernel.memory->memset(address, 0, 256);
    kernel.memory->writed(address, 0x7FF);        // stx_mask: the basic fields
    kernel.memory->writed(address + 4, 1024);     // stx_blksize
    kernel.memory->writed(address + 16, 1);       // stx_nlink
    // The mode is a 16-bit field in this structure, unlike the 32-bit one filled by fstat.
    kernel.memory->writew(address + 28, S_IFCHR | 0620);  // stx_mode
    return 0;
}
