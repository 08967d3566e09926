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
    // The image to map, opened for reading, or null when there is nothing loadable.
    static std::unique_ptr<FsOpenNode> inspectNode(const BString& currentDirectory,
                                                   const std::shared_ptr<FsNode>& node,
                                                   BString& elfInterpreter, BString& scriptInterpreter,
                                                   std::vector<BString>& scriptArgs);
    // Maps the image into the thread's address space; false for a file that is no 32-bit
    // little-endian ELF image.
    static bool loadProgram(KThread* thread, FsOpenNode* openNode, KProgramImage& image);
};

// Appends the directories of every "PATH=" entry of an environment.
void appendPathEntries(const std::vector<BString>& env, std::vector<BString>& path);
// Pushes a NUL-terminated text on the guest stack; its address is ESP afterwards.
void writeStackString(KThread* thread, CPU* cpu, const BString& text);
// Builds the argument, environment and auxiliary-vector block below the thread's ESP. Entries of
// env that begin with "PATH=" add their directories to path.
void setupThreadStack(KThread* thread, CPU* cpu, const BString& name, const std::vector<BString>& argv,
                      const std::vector<BString>& env, const KProgramImage& image, const KProgramIds& ids,
                      std::vector<BString>& path);
// Maps a fresh 4 MiB stack anywhere, its lowest and highest page inaccessible, and points ESP at
// the top of the usable range.
void setupInitialStack(KThread* thread);

#endif
