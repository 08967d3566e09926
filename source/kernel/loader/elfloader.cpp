// The ELF loader: which image a guest file needs and how it is placed in the address space.

#include "kernel/loader/elfloader.h"

#include <algorithm>
#include <cstring>

#include "io/fs.h"
#include "emulation/softmmu/soft_mmu.h"
#include "io/fsopennode.h"
#include "kernel/kerrno.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/kernelcalls.h"
#include "util/log.h"

namespace {

// Header fields are read by raw byte offset. In the file header: 16 type, 18 machine, 24 entry, 28
// program header offset, 42 entry size, 44 entry count. In a program header: 0 type, 4 file
// offset, 8 address, 16 bytes in the file, 20 bytes in memory.
constexpr U32 HEADER_SIZE = 52;
constexpr U32 PROGRAM_HEADER_SIZE = 32;
// Linux reads at most 64 KiB of program headers.
constexpr U32 MAX_PROGRAM_HEADERS = 0x10000 / PROGRAM_HEADER_SIZE;
constexpr U16 ET_EXEC = 2;
constexpr U16 ET_DYN = 3;
constexpr U16 EM_386 = 3;
constexpr U16 EM_486 = 6;
constexpr U32 PT_LOAD = 1;
constexpr U32 PT_INTERP = 3;
constexpr U32 INTERPRETER_BUFFER = 1024;
// Images linked at or below this address (position-independent ones at 0) are placed here.
constexpr U32 PLACED_IMAGE_BASE = 0xF0000000;
constexpr U32 LOWEST_FIXED_ADDRESS = 0x10000;
// Read, write and execute: the loader fills the pages through the same mapping, and a segment's
// own flags are not applied afterwards.
constexpr U32 PROT_ALL = 7;
// MAP_PRIVATE (0x02), MAP_FIXED (0x10) and MAP_ANONYMOUS (0x20). Anonymous pages start as zeros,
// which gives a segment its zeroed tail without further work.
constexpr U32 MAP_PRIVATE_FIXED_ANONYMOUS = 0x32;

// The copy allows an unaligned offset; the value is taken in the host's byte order.
U32 word(const U8* bytes, U32 offset) {
    U32 value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

U16 half(const U8* bytes, U32 offset) {
    return static_cast<U16>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Reads exactly count bytes at an offset of the file; false when fewer came.
bool readAt(FsOpenNode* openNode, U64 offset, U8* buffer, U32 count) {
    if (openNode->seek(static_cast<S64>(offset)) != static_cast<S64>(offset)) {
        return false;
    }
    U32 done = 0;
    // One read may deliver less than was asked, so reading goes on until count is reached; end of
    // file or a negative result ends it as a failure.
    while (done < count) {
        U32 got = openNode->readNative(buffer + done, count - done);
        if (got == 0 || static_cast<S32>(got) < 0) {
            return false;
        }
        done += got;
    }
    return true;
}

// Reads up to count bytes from the start; the number read.
U32 readHead(FsOpenNode* openNode, U8* buffer, U32 count) {
    // Callers read the head of the same open file more than once, so the position left by an
    // earlier read must not matter.
    openNode->seek(0);
    U32 done = 0;
    while (done < count) {
        U32 got = openNode->readNative(buffer + done, count - done);
        if (got == 0 || static_cast<S32>(got) < 0) {
            break;
        }
        done += got;
    }
    return done;
}

// The fifth byte is the ELF class, where 1 means 32-bit; 64-bit images fail here.
bool isElfMagic(const U8* head, U32 count) {
    return count >= 5 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[4] == 1;
}

// The "#!" line within the bytes read: after the first '!', without leading blanks, up to the
// end of the line or of the bytes read.
BString scriptLine(const U8* head, U32 count) {
    BString result;
    if (count < 2) {
        return result;
    }
    U32 i = 1;
    while (i < count && head[i] != '!') {
        i++;
    }
    // Without a '!' in the bytes read, i is now past count, both loops below are skipped and the
    // text stays empty. With "#! /bin/sh -e" and a newline the result is "/bin/sh -e".
    i++;
    while (i < count && (head[i] == ' ' || head[i] == '\t')) {
        i++;
    }
    while (i < count && head[i] != '\n' && head[i] != '\r') {
        result.append(static_cast<char>(head[i]));
        i++;
    }
    return result;
}

// The result is null for a missing node, a refused mode and a failed open alike, so callers need a
// single test.
std::unique_ptr<FsOpenNode> openForReading(const std::shared_ptr<FsNode>& node) {
    return std::unique_ptr<FsOpenNode>(node && !node->modeRefuses(0) ? node->open(0) : nullptr);
}

// An opened image that passed isLoadableImage, or the reason it cannot be loaded.
S32 openImage(const std::shared_ptr<FsNode>& node, std::unique_ptr<FsOpenNode>& image) {
    if (!node) {
        return -K_ENOENT;
    }
    image = openForReading(node);
    if (!image) {
        return -K_EACCES;
    }
    if (!ElfLoader::isLoadableImage(image.get())) {
        // A refused image is closed at once, so the caller holds an open file only when the result
        // is 0.
        image.reset();
        return -K_ENOEXEC;
    }
    return 0;
}

}  // namespace

// The first byte chooses the format: 0x7F for ELF, '#' for a script. Empty text with isElf true
// means that no PT_INTERP path was found or could be read, as for a static program; empty text
// with isElf false means no usable format.
BString ElfLoader::getInterpreter(FsOpenNode* openNode, bool& isElf) {
    isElf = false;
    U8 head[HEADER_SIZE];
    U32 count = readHead(openNode, head, HEADER_SIZE);
    if (count > 0 && head[0] == 0x7F) {
        if (!isElfMagic(head, count)) {
            return BString();
        }
        isElf = head[5] == 1;
        if (!isElf || count < HEADER_SIZE) {
            return BString();
        }
        U32 phoff = word(head, 28);
        U32 phentsize = half(head, 42);
        U32 phnum = half(head, 44);
        if (phoff == 0) {
            return BString();
        }
        for (U32 i = 0; i < phnum; i++) {
            U8 ph[PROGRAM_HEADER_SIZE];
            // The step between headers is the file's own entry size, and the 64-bit sum keeps a
            // large offset from wrapping.
            if (!readAt(openNode, static_cast<U64>(phoff) + static_cast<U64>(i) * phentsize, ph, sizeof(ph))) {
                return BString();
            }
            if (word(ph, 0) != PT_INTERP) {
                continue;
            }
            // A path that does not fit the buffer is cut at its 1023rd byte.
            U32 length = word(ph, 16);
            if (length > INTERPRETER_BUFFER - 1) {
                length = INTERPRETER_BUFFER - 1;
            }
            char path[INTERPRETER_BUFFER] = {};
            if (!readAt(openNode, word(ph, 4), reinterpret_cast<U8*>(path), length)) {
                return BString();
            }
            path[length] = 0;
            return BString::copy(path);
        }
        return BString();
    }
    if (count > 0 && head[0] == '#') {
        return scriptLine(head, count);
    }
    return BString();
}

// Follows at most one script and one dynamic loader. scriptArgs must come in empty, because the
// pieces of the "#!" line are appended to it and its front is then taken as the interpreter.
S32 ElfLoader::inspectNode(const BString& currentDirectory, const std::shared_ptr<FsNode>& node,
                           BString& elfInterpreter, BString& scriptInterpreter, std::vector<BString>& scriptArgs,
                           std::unique_ptr<FsOpenNode>& image) {
    std::unique_ptr<FsOpenNode> file = openForReading(node);
    if (!file) {
        return -K_EACCES;
    }
    bool isElf = false;
    scriptInterpreter = getInterpreter(file.get(), isElf);
    std::shared_ptr<FsNode> imageNode = node;
    if (isElf) {
        // The program's own headers are checked even when its loader maps it.
        if (!isLoadableImage(file.get())) {
            return -K_ENOEXEC;
        }
        // getInterpreter answers for both formats through one result; for an ELF file that text is
        // the dynamic loader, so it changes place and scriptInterpreter stays empty, which callers
        // test.
        elfInterpreter = scriptInterpreter;
        scriptInterpreter = BString();
    } else {
        std::vector<BString> pieces;
        // Runs of blanks give empty pieces, which are dropped: "/bin/sh  -e -x" becomes the
        // interpreter "/bin/sh" with the arguments "-e" and "-x".
        scriptInterpreter.split(' ', pieces);
        for (const BString& piece : pieces) {
            if (!piece.isEmpty()) {
                scriptArgs.push_back(piece);
            }
        }
        if (scriptArgs.empty()) {
            return -K_ENOEXEC;  // neither an ELF image nor a "#!" script
        }
        scriptInterpreter = scriptArgs.front();
        scriptArgs.erase(scriptArgs.begin());
        imageNode = Fs::getNodeFromLocalPath(currentDirectory, scriptInterpreter, true);
        if (!imageNode) {
            kwarn_fmt("Interpreter not found: %s", scriptInterpreter.c_str());
            return -K_ENOENT;
        }
        // The script's interpreter may itself need a dynamic loader.
        std::unique_ptr<FsOpenNode> interpreter = openForReading(imageNode);
        if (!interpreter) {
            return -K_EACCES;
        }
        bool interpreterIsElf = false;
        elfInterpreter = getInterpreter(interpreter.get(), interpreterIsElf);
        // An interpreter that is itself a script is refused, so scripts do not nest.
        if (!interpreterIsElf || !isLoadableImage(interpreter.get())) {
            return -K_ENOEXEC;
        }
    }
    // With a dynamic loader, that loader is what gets mapped, not the program. If it does not
    // exist, imageNode becomes null and openImage answers -K_ENOENT.
    if (!elfInterpreter.isEmpty()) {
        imageNode = Fs::getNodeFromLocalPath(currentDirectory, elfInterpreter, true);
    }
    return openImage(imageNode, image);
}

bool ElfLoader::isLoadableImage(FsOpenNode* openNode) {
    U8 head[HEADER_SIZE];
    if (readHead(openNode, head, HEADER_SIZE) != HEADER_SIZE || !isElfMagic(head, HEADER_SIZE) || head[5] != 1) {
        return false;
    }
    U16 type = half(head, 16);
    U16 machine = half(head, 18);
    U32 phoff = word(head, 28);
    U32 phnum = half(head, 44);
    if ((type != ET_EXEC && type != ET_DYN) || (machine != EM_386 && machine != EM_486) ||
        half(head, 42) != PROGRAM_HEADER_SIZE || phnum == 0 || phnum > MAX_PROGRAM_HEADERS) {
        return false;
    }
    std::vector<U8> headers(static_cast<size_t>(phnum) * PROGRAM_HEADER_SIZE);
    if (!readAt(openNode, phoff, headers.data(), static_cast<U32>(headers.size()))) {
        return false;
    }
    bool anyLoad = false;
    for (U32 i = 0; i < phnum; i++) {
        const U8* ph = headers.data() + i * PROGRAM_HEADER_SIZE;
        if (word(ph, 0) != PT_LOAD) {
            continue;
        }
        anyLoad = true;
        // Summed in 64 bits so that it cannot wrap: address 0xFFFFF000 with size 0x2000 gives
        // 0x100001000 and is refused. loadProgram relies on this when it adds the same fields in
        // 32 bits.
        U64 end = static_cast<U64>(word(ph, 8)) + word(ph, 20);
        if (word(ph, 16) > word(ph, 20) || end > 0xFFFFFFFFull) {
            return false;
        }
    }
    return anyLoad;
}

// Works in two passes: the first finds the range the segments span, the second maps and fills
// them. A false result can come after pages were mapped, and nothing is unmapped here, so the
// caller must give up the address space.
bool ElfLoader::loadProgram(KThread* thread, FsOpenNode* openNode, KProgramImage& image) {
    U8 head[HEADER_SIZE];
    if (!isLoadableImage(openNode) || readHead(openNode, head, HEADER_SIZE) != HEADER_SIZE) {
        return false;
    }
    S64 fileLength = openNode->length();
    U32 entry = word(head, 24);
    U32 phoff = word(head, 28);
    U32 phentsize = half(head, 42);
    U32 phnum = half(head, 44);
    std::vector<U8> headers(static_cast<size_t>(phnum) * PROGRAM_HEADER_SIZE);
    if (phnum && !readAt(openNode, phoff, headers.data(), static_cast<U32>(headers.size()))) {
        return false;
    }
    // isLoadableImage has made sure of at least one PT_LOAD header, so both bounds get real
    // values.
    U32 lowest = 0xFFFFFFFF;
    U32 highest = 0;
    for (U32 i = 0; i < phnum; i++) {
        const U8* ph = headers.data() + i * PROGRAM_HEADER_SIZE;
        if (word(ph, 0) == PT_LOAD) {
            lowest = std::min(lowest, word(ph, 8));
            highest = std::max(highest, word(ph, 8) + word(ph, 20));
        }
    }
    bool placed = lowest <= LOWEST_FIXED_ADDRESS;
    U32 bias = 0;
    if (placed) {
        // One mapping from the base covers all segments and the gaps between them. Its length is
        // highest, not the span, because addresses in the image count from 0.
        S32 mapped = syscall_mmap(thread, PLACED_IMAGE_BASE, highest, PROT_ALL, MAP_PRIVATE_FIXED_ANONYMOUS, -1, 0);
        // The base itself is negative as an S32, so a plain test for less than 0 would take
        // success for failure; just -4095 to -1 are error codes.
        if (mapped < 0 && mapped >= -4095) {
            return false;
        }
        bias = PLACED_IMAGE_BASE;
        image.loadAddress = static_cast<U32>(mapped);
        // An image whose last segment ends at 0x5000 puts the program break at 0xF0005000.
        image.brkEnd = image.loadAddress + highest;
    } else {
        image.loadAddress = lowest;
        image.brkEnd = image.loadAddress + (highest - lowest);
    }
    // Stays 0 when no segment contains the program headers.
    image.phdr = 0;
    for (U32 i = 0; i < phnum; i++) {
        U8 ph[PROGRAM_HEADER_SIZE];
        if (!readAt(openNode, static_cast<U64>(phoff) + static_cast<U64>(i) * phentsize, ph, sizeof(ph))) {
            return false;
        }
        if (word(ph, 0) != PT_LOAD) {
            continue;
        }
        U32 offset = word(ph, 4);
        U32 vaddr = word(ph, 8);
        U32 filesz = word(ph, 16);
        U32 memsz = word(ph, 20);
        // A placed image already has its pages. Otherwise, address 0x0804A123 with size 0x1000
        // maps from 0x0804A000 for 0x1123 bytes, which is two pages.
        if (!placed && memsz) {
            // From the segment's page start to the page its end lies on, no further: the program
            // break begins right after the last segment and must find its pages free to grow.
            syscall_mmap(thread, vaddr & ~K_PAGE_MASK, (vaddr & K_PAGE_MASK) + memsz, PROT_ALL,
                         MAP_PRIVATE_FIXED_ANONYMOUS, -1, 0);
        }
        if (static_cast<S64>(offset) + filesz > fileLength) {
            return false;  // a segment cut short: the file was truncated
        }
        if (filesz) {
            // The headers' guest address comes from the segment whose file bytes include them:
            // with phoff 52 in a segment at offset 0 and address 0x08048000, it is 0x08048034.
            if (phoff >= offset && phoff - offset < filesz) {
                image.phdr = bias + vaddr + (phoff - offset);
            }
            // Just filesz bytes are copied; the rest up to memsz keeps the zeros of the fresh
            // mapping.
            if (openNode->seek(offset) != static_cast<S64>(offset) ||
                openNode->read(thread, bias + vaddr, filesz) < 0) {
                return false;
            }
        }
    }
    image.phentsize = phentsize;
    image.phnum = phnum;
    image.entry = bias + entry;
    return true;
}
