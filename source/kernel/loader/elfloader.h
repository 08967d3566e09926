#ifndef ZEMBREL_KERNEL_LOADER_ELFLOADER_H
#define ZEMBREL_KERNEL_LOADER_ELFLOADER_H

#include <memory>
#include <vector>

#include "util/bstring.h"
#include "util/types.h"

class CPU;
class FsNode;
class FsOpenNode;
class KProcess;
class KThread;

// What the loader learnt of the image it mapped; the auxiliary vector and the program break are
// built from it.
struct KProgramImage {
    U32 loadAddress = 0;
    U32 brkEnd = 0;
    U32 phdr = 0;
    U32 phnum = 0;
    U32 phentsize = 0;
    U32 entry = 0;
};

// The ids the auxiliary vector reports.
struct KProgramIds {
    U32 uid = 0;
    U32 gid = 0;
    U32 euid = 0;
    U32 egid = 0;
};

// Finds the image to load for a guest file (the file itself, its PT_INTERP loader, or a script's
// interpreter and that one's loader) and maps 32-bit ELF images. Static operations only.
class ElfLoader {
public:
    ElfLoader() = delete;

    // The PT_INTERP path of an ELF file, or the "#!" line of a script; isElf tells which.
    static BString getInterpreter(FsOpenNode* openNode, bool& isElf);
    // Finds and checks the image to map: the file itself, its ELF loader, or a script's
    // interpreter and that one's loader, opened for reading in image. 0; -ENOEXEC for a file of
    // no known format or an image that cannot be mapped; -ENOENT for a missing interpreter or
    // loader; -EACCES for a file that does not open. Nothing is mapped.
    static S32 inspectNode(const BString& currentDirectory, const std::shared_ptr<FsNode>& node,
                           BString& elfInterpreter, BString& scriptInterpreter, std::vector<BString>& scriptArgs,
                           std::unique_ptr<FsOpenNode>& image);
    // Whether a file is an i386 ELF executable or shared object whose headers the loader can
    // read and whose loadable segments fit the 32-bit space: what exec checks before the calling
    // process gives up its program.
    static bool isLoadableImage(FsOpenNode* openNode);
    // Maps the image into the thread's address space; false for a file that is no loadable
    // image, or whose segments run past its end.
    static bool loadProgram(KThread* thread, FsOpenNode* openNode, KProgramImage& image);
};

// Pushes a NUL-terminated text on the guest stack; its address is ESP afterwards.
void writeStackString(KThread* thread, CPU* cpu, const BString& text);
// The most bytes of argument and environment strings, with a pointer for each, that a new
// program gets: a quarter of its 4 MiB stack, as Linux bounds them. Linux sets no count of its own.
constexpr U32 K_MAX_EXEC_BLOCK = 0x100000;
// Whether the argument and environment block fits a new program's stack: 0, or -E2BIG for a
// string over 128 KiB or more than K_MAX_EXEC_BLOCK bytes in all.
S32 checkExecStrings(const std::vector<BString>& argv, const std::vector<BString>& env);
// Builds the argument, environment and auxiliary-vector block below the thread's ESP; the
// strings passed checkExecStrings.
void setupThreadStack(KThread* thread, CPU* cpu, const BString& name, const std::vector<BString>& argv,
                      const std::vector<BString>& env, const KProgramImage& image, const KProgramIds& ids);
// Maps a fresh 4 MiB stack anywhere, its lowest and highest page inaccessible, and points ESP at
// the top of the usable range.
void setupInitialStack(KThread* thread);

#endif
