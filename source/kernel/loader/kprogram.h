#ifndef ZEMBREL_KERNEL_LOADER_KPROGRAM_H
#define ZEMBREL_KERNEL_LOADER_KPROGRAM_H

#include <memory>
#include <mutex>
#include <vector>

#include "kernel/loader/elfloader.h"
#include "util/bstring.h"
#include "util/types.h"

class KProcess;
class KThread;

// The program a process runs: what exec and /proc report of it.
struct KProgram {
    BString exe;          // the path the program was started by (a script: its interpreter)
    BString name;         // last component of the program's path
    std::vector<BString> args;  // the argument vector the program was started with
    KProgramImage image;
    KProgramIds ids;

    // The record of a process (made empty on first use); shared so readers keep a snapshot.
    static std::shared_ptr<KProgram> of(U32 processId);
    static void set(U32 processId, const std::shared_ptr<KProgram>& program);
    static void forget(U32 processId);
    // The arguments as /proc/<pid>/cmdline gives them: each one ended by a NUL byte.
    BString commandLine() const;
};

// Loads the first program of a run into a process whose memory and first thread exist: the
// thread gets its stack, the image and the initial stack block, and is ready to be scheduled.
// False (nothing to schedule) when the program is missing or not loadable.
bool loadFirstProgram(KThread* thread, const BString& currentDirectory, const std::vector<BString>& args,
                      const std::vector<BString>& env, const KProgramIds& ids);

// Replaces the program of the calling thread's process: -998 once the new program stands at its
// entry point; an errno (-ENOENT, -EACCES, -ENOEXEC, -E2BIG) with the process untouched when the
// program cannot be started.
S32 execveProgram(KThread* thread, const BString& path, std::vector<BString> args,
                  const std::vector<BString>& env);
// The execve system call: reads the path and the NULL-ended vectors from guest memory.
S32 syscall_execve(KThread* thread, U32 path, U32 argv, U32 envp);

#endif
