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
#include "kernel/kthread.h"

namespace {

constexpr U32 K_ENOSYS = 38;
constexpr U32 K_EBADF = 9;
constexpr U32 K_EFAULT = 14;
constexpr U32 K_EINVAL = 22;
constexpr U32 K_ENOMEM = 12;
constexpr U32 K_ENOTTY = 25;
constexpr U32 K_ESRCH = 3;
constexpr U32 TLS_FIRST = 10;

U32 error(U32 number) {
    return static_cast<U32>(-static_cast<S32>(number));
}

U32 pageUp(U32 value) {
    return (value + K_PAGE_MASK) & ~K_PAGE_MASK;
}

// Where the program headers lie in guest memory: inside the PT_LOAD segment that maps them.
U32 programHeaderAddress(const Elf32_Ehdr& header, const std::vector<char>& file) {
    for (U32 i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment;
        std::memcpy(&segment, file.data() + header.e_phoff + i * header.e_phentsize, sizeof(segment));
        if (segment.p_type == PT_LOAD && header.e_phoff >= segment.p_offset &&
            header.e_phoff < segment.p_offset + segment.p_filesz) {
            return segment.p_vaddr + (header.e_phoff - segment.p_offset);
        }
    }
    return 0;
}

}  // namespace

bool RunKernel::load(const std::vector<std::string>& arguments, std::string* error) {
    if (!kernel.loadElf(arguments[0], error)) {
        return false;
    }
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
        top -= static_cast<U32>(argument.size() + 1);
        memory->memcpy(top, argument.c_str(), static_cast<U32>(argument.size() + 1));
        pointers.push_back(top);
    }
    top -= 16;
    U32 random = top;
    for (U32 i = 0; i < 16; i++) {
        memory->writeb(random + i, static_cast<U8>(i * 37 + 11));
    }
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
    U32 esp = (top - static_cast<U32>(words.size()) * 4) & ~15u;
    for (U32 i = 0; i < words.size(); i++) {
        memory->writed(esp + 4 * i, words[i]);
    }
    cpu->reg[4] = esp;
    return true;
}

void RunKernel::install() {
    CPUKernel& services = cpuKernel();
    services.syscall = [this](CPU* cpu, U32 length) { syscall(cpu, length); };
    services.getLDT = [this](KThread*, U32 index, LdtDescriptor& descriptor) {
        if (index >= TLS_FIRST && index < TLS_FIRST + 10) {
            if (!tlsUsed[index - TLS_FIRST]) {
                return false;
            }
            descriptor = tls[index - TLS_FIRST];
            return true;
        }
        if (index > 8191) {
            return false;
        }
        // Nothing writes the LDT here: every entry reads as empty.
        descriptor = {index, 0, 0, LDT_FLAG_NOT_PRESENT | LDT_FLAG_READ_EXEC_ONLY};
        return true;
    };
    services.deleteThread = [this](KThread* thread) { kernel.process->removeThread(thread); };
}

void RunKernel::syscall(CPU* cpu, U32 length) {
    U32* reg = cpu->reg;
    U32 result;
    switch (reg[0]) {
        case 1:    // exit
        case 252:  // exit_group
            kernel.exited = true;
            kernel.exitCode = reg[3] & 0xFF;
            cpu->thread->terminating.fetch_or(1);
            return;
        case 4:  // write
            result = writeHost(reg[3], reg[1], reg[2]);
            break;
        case 146: {  // writev
            U32 fd = reg[3], vector = reg[1], count = reg[2];
            if (count > 1024 || !kernel.memory->canRead(vector, count * 8)) {
                result = error(count > 1024 ? K_EINVAL : K_EFAULT);
                break;
            }
            U32 total = 0;
            result = 0;
            for (U32 i = 0; i < count; i++) {
                U32 written = writeHost(fd, kernel.memory->readd(vector + 8 * i), kernel.memory->readd(vector + 8 * i + 4));
                if (static_cast<S32>(written) < 0) {
                    result = total ? total : written;
                    break;
                }
                total += written;
                result = total;
            }
            break;
        }
        case 45:  // brk
        case 20:  // getpid
        case 224:  // gettid
            kernel.syscall();
            result = reg[0];
            break;
        case 192:  // mmap2: anonymous memory only
            result = (reg[5] & 0x20) ? mmap(reg[1], reg[2]) : error(K_ENOSYS);
            break;
        case 91:  // munmap
            if ((reg[3] & K_PAGE_MASK) || !reg[1]) {
                result = error(K_EINVAL);
            } else {
                kernel.unmap(reg[3], reg[1]);
                result = 0;
            }
            break;
        case 125:  // mprotect: static glibc protects its relocated data
            if (reg[3] & K_PAGE_MASK) {
                result = error(K_EINVAL);
            } else {
                kernel.protect(reg[3], reg[1], reg[2] & 7);
                result = 0;
            }
            break;
        case 243:  // set_thread_area
            result = setThreadArea(reg[3]);
            break;
        case 258:  // set_tid_address
            result = cpu->thread->id;
            break;
        case 122:  // uname
            result = uname(reg[3]);
            break;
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
            result = error(K_ENOSYS);
    }
    reg[0] = result;
    cpu->eip += length;
}

U32 RunKernel::writeHost(U32 fd, U32 address, U32 length) {
    if (fd != 1 && fd != 2) {
        return error(K_EBADF);
    }
    if (length && !kernel.memory->canRead(address, length)) {
        return error(K_EFAULT);
    }
    std::string text(length, '\0');
    kernel.memory->memcpy(text.data(), address, length);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(static_cast<int>(fd), text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<U32>(done);
}

U32 RunKernel::mmap(U32 length, U32 protection) {
    if (!length) {
        return error(K_EINVAL);
    }
    U32 size = pageUp(length);
    if (size < length || nextMapping + size > 0xB0000000) {
        return error(K_ENOMEM);
    }
    U32 address = nextMapping;
    nextMapping += size;
    kernel.map(address, size, (protection & 7) ? (protection & 7) : 0);
    return address;
}

U32 RunKernel::setThreadArea(U32 address) {
    KMemory* memory = kernel.memory;
    if (!memory->canWrite(address, 16)) {
        return error(K_EFAULT);
    }
    U32 entry = memory->readd(address);
    if (entry == 0xFFFFFFFF) {
        for (U32 i = 0; i < 10; i++) {
            if (!tlsUsed[i]) {
                entry = TLS_FIRST + i;
                break;
            }
        }
        if (entry == 0xFFFFFFFF) {
            return error(K_ESRCH);
        }
        memory->writed(address, entry);
    }
    if (entry < TLS_FIRST || entry >= TLS_FIRST + 10) {
        return error(K_EINVAL);
    }
    LdtDescriptor& descriptor = tls[entry - TLS_FIRST];
    descriptor.entryNumber = entry;
    descriptor.baseAddress = memory->readd(address + 4);
    descriptor.limit = memory->readd(address + 8);
    descriptor.flags = memory->readd(address + 12);
    tlsUsed[entry - TLS_FIRST] = true;
    return 0;
}

U32 RunKernel::uname(U32 address) {
    KMemory* memory = kernel.memory;
    const char* fields[6] = {"Linux", "zembrel", "4.19.0", "#1", "i686", "(none)"};
    if (!memory->canWrite(address, 6 * 65)) {
        return error(K_EFAULT);
    }
    for (U32 i = 0; i < 6; i++) {
        memory->memset(address + 65 * i, 0, 65);
        memory->memcpy(address + 65 * i, fields[i], static_cast<U32>(std::strlen(fields[i])));
    }
    return 0;
}

// The standard streams look like character devices, as a terminal or pipe would.
U32 RunKernel::fstat(U32 fd, U32 address) {
    if (fd > 2) {
        return error(K_EBADF);
    }
    if (!kernel.memory->canWrite(address, 96)) {
        return error(K_EFAULT);
    }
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
    kernel.memory->writew(address + 28, S_IFCHR | 0620);  // stx_mode
    return 0;
}
