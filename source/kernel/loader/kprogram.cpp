// Starting the first program of a run and replacing a process's program (execve).

#include "kernel/loader/kprogram.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "emulation/cpu/common/cpu.h"
#include "io/fs.h"
#include "io/fsopennode.h"
#include "kernel/kerrno.h"
#include "kernel/kfiledescriptor.h"
#include "kernel/kfilemap.h"
#include "kernel/khostwait.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kshm.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "kernel/syscalls/fileutil.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

std::mutex programsMutex;
std::unordered_map<U32, std::shared_ptr<KProgram>> programs;  // guarded by programsMutex

bool isSelfExe(const BString& path, U32 processId) {
    BString own = BString::copy("/proc/");
    own += processId;
    own += "/exe";
    return path == "/proc/self/exe" || path == own;
}

// What survives of a process's state when it runs a new program.
void resetForExec(KThread* thread) {
    KProcess* process = thread->process.get();
    std::vector<S32> closeOnExec;
    {
        std::scoped_lock lock(process->fdsMutex);
        for (auto& slot : process->fds) {
            if (slot.value && slot.value->descriptorFlags.load()) {
                closeOnExec.push_back(slot.value->handle);
            }
        }
    }
    for (S32 handle : closeOnExec) {
        process->clearFdHandle(handle);
    }
    KSharedMemory::releaseProcess(process->id);
    retireAllMappedFiles(process);
    process->resetSigActionsForExec();
    process->alarmTimer->disarm();
    process->killAllThreads(thread);
    {
        std::scoped_lock lock(process->ldtMutex);
        process->ldt.clear();
    }
    process->hasSetStackMask = false;
    for (U32 segment = 0; segment < 6; segment++) {
        process->hasSetSeg[segment] = segment == FS || segment == GS;
    }
}

}  // namespace

std::shared_ptr<KProgram> KProgram::of(U32 processId) {
    std::scoped_lock lock(programsMutex);
    std::shared_ptr<KProgram>& program = programs[processId];
    if (!program) {
        program = std::make_shared<KProgram>();
    }
    return program;
}

void KProgram::set(U32 processId, const std::shared_ptr<KProgram>& program) {
    std::scoped_lock lock(programsMutex);
    programs[processId] = program;
}

void KProgram::forget(U32 processId) {
    std::scoped_lock lock(programsMutex);
    programs.erase(processId);
}

BString KProgram::commandLine() const {
    BString text;
    for (const BString& arg : args) {
        text += arg;
        text += '\0';
    }
    return text;
}

bool loadFirstProgram(KThread* thread, const BString& currentDirectory, const std::vector<BString>& args,
                      const std::vector<BString>& env, const KProgramIds& ids) {
    if (args.empty()) {
        kwarn("No command specified");
        return false;
    }
    std::shared_ptr<FsNode> node = Fs::getNodeFromLocalPath(currentDirectory, args[0], true);
    if (!node) {
        kwarn_fmt("Could not find %s", args[0].c_str());
        return false;
    }
    KProcess* process = thread->process.get();
    process->uid = ids.uid;
    process->euid = ids.euid;
    process->gid = ids.gid;
    process->parentId = 1;
    auto program = std::make_shared<KProgram>();
    program->exe = Fs::getFullPath(currentDirectory, args[0]);
    program->name = Fs::getFileNameFromPath(args[0]);
    program->ids = ids;
    process->name = program->name;

    BString elfInterpreter;
    BString scriptInterpreter;
    std::vector<BString> scriptArgs;
    std::unique_ptr<FsOpenNode> image;
    if (ElfLoader::inspectNode(currentDirectory, node, elfInterpreter, scriptInterpreter, scriptArgs, image) ||
        checkExecStrings(args, env)) {
        kwarn_fmt("Could not start %s", args[0].c_str());
        return false;
    }
    setupInitialStack(thread);
    if (!ElfLoader::loadProgram(thread, image.get(), program->image)) {
        return false;
    }
    // The first program gets no script arguments: its interpreter sees the script path alone.
    std::vector<BString>& argv = program->args;
    if (!elfInterpreter.isEmpty()) {
        argv.push_back(elfInterpreter);
    }
    if (!scriptInterpreter.isEmpty()) {
        argv.push_back(scriptInterpreter);
        program->exe = scriptInterpreter;
    }
    argv.push_back(Fs::getFullPath(currentDirectory, args[0]));
    argv.insert(argv.end(), args.begin() + 1, args.end());
    process->brkStart = program->image.brkEnd;
    process->brkEnd = program->image.brkEnd;
    setupThreadStack(thread, thread->cpu.get(), program->name, argv, env, program->image, ids);
    thread->cpu->eip = program->image.entry;
    process->setCurrentDirectory(currentDirectory);
    KProgram::set(process->id, program);
    return true;
}

S32 execveProgram(KThread* thread, const BString& path, std::vector<BString> args, const std::vector<BString>& env) {
    KProcess* process = thread->process.get();
    std::shared_ptr<KProgram> old = KProgram::of(process->id);
    // The running program's own file: found through its recorded path, so that a re-exec does
    // not depend on /proc being built or the process being published there yet. Any other path
    // is taken as given, relative to the working directory: execve searches no PATH.
    std::shared_ptr<FsNode> found = Fs::getNodeFromLocalPath(
        process->getCurrentDirectory(), isSelfExe(path, process->id) ? old->exe : path, true);
    if (!found) {
        return -K_ENOENT;
    }
    if (found->isDirectory || !found->canExecute(process->euid == 0)) {
        return -K_EACCES;
    }
    BString elfInterpreter;
    BString scriptInterpreter;
    std::vector<BString> scriptArgs;
    std::unique_ptr<FsOpenNode> image;
    if (S32 error = ElfLoader::inspectNode(process->getCurrentDirectory(), found, elfInterpreter, scriptInterpreter,
                                           scriptArgs, image)) {
        return error;
    }
    auto program = std::make_shared<KProgram>();
    program->ids = old->ids;
    if (!scriptInterpreter.isEmpty()) {
        // The interpreter reads the script by the path execve was given, in place of argv[0].
        if (args.empty()) {
            args.push_back(path);
        } else {
            args[0] = path;
        }
        args.insert(args.begin(), scriptArgs.begin(), scriptArgs.end());
        args.insert(args.begin(), scriptInterpreter);
        program->exe = scriptInterpreter;
    } else {
        if (args.empty()) {
            args.push_back(path);  // Linux runs a program given no arguments with an empty argv
        }
        // Kept whole, so that /proc/<pid>/exe names the file after a change of directory. A name
        // through /proc (fexecve's /proc/self/fd/N) is the file's own path instead: the
        // descriptor it names may close with the exec, before the loader opens the program.
        BString given = Fs::getFullPath(process->getCurrentDirectory(), path);
        program->exe = isSelfExe(path, process->id) ? old->exe
                       : given.startsWith("/proc/")  ? found->getPath()
                                                     : given;
        // The dynamic loader, run by hand, takes the program from its first argument. A program
        // without one sees argv[0] as its caller gave it, which multi-call programs that re-run
        // themselves through /proc/self/exe choose their applet by.
        if (!elfInterpreter.isEmpty()) {
            args[0] = Fs::getFullPath(process->getCurrentDirectory(), program->exe);
        }
    }
    if (!elfInterpreter.isEmpty()) {
        args.insert(args.begin(), elfInterpreter);
    }
    program->name = Fs::getFileNameFromPath(found->getPath());
    program->args = args;
    if (S32 error = checkExecStrings(args, env)) {
        return error;
    }

    // From here the old program is gone.
    resetForExec(thread);
    // Its X connections go with it, as a client's connection closes on exec: their Display
    // records are in the heap freed next.
    if (KSystem::xserverProcessExit) {
        KSystem::xserverProcessExit(process->id);
    }
    // The guest heap's pages leave the address space they were mapped in: for a child on its
    // parent's memory that is the parent's, which would otherwise keep them for good.
    process->heap.freeAll(thread->memory);
    if (process->sharesParentMemory) {
        // A child spawned on its parent's address space moves to a fresh one before anything is
        // freed, so the parent's pages and decoded code stay its own; the parent's code cache
        // forgets this thread first.
        thread->memory->threadCleanup(thread->id);
        thread->memory->execvReset(true);
        process->sharesParentMemory = false;
    }
    thread->memory->execvReset(false);
    thread->memory->threadCleanup(thread->id);
    CPU* cpu = thread->cpu.get();
    cpu->reset();
    thread->alternateStack = 0;
    thread->alternateStackSize = 0;
    // The new program starts without the old one's thread-local descriptors, as on Linux;
    // otherwise every exec down a line of processes keeps one more of the ten slots taken.
    std::fill(std::begin(thread->tls), std::end(thread->tls), LdtDescriptor{});
    std::fill(std::begin(thread->tlsUsed), std::end(thread->tlsUsed), false);
    setupInitialStack(thread);
    if (program->name.contains("winevdm.exe", true)) {
        process->hasSetStackMask = true;
        for (bool& flag : process->hasSetSeg) {
            flag = true;
        }
    }
    if (!ElfLoader::loadProgram(thread, image.get(), program->image)) {
        // Past the point of no return, as on Linux: a file cut short since it was checked (or
        // whose segments never were all there) ends the process.
        process->exitgroup(K_SIGSEGV);
        return K_WAIT_INTERRUPTED;
    }
    process->name = program->name;
    process->brkStart = program->image.brkEnd;
    process->brkEnd = program->image.brkEnd;
    setupThreadStack(thread, cpu, program->name, args, env, program->image, program->ids);
    cpu->eip = program->image.entry;
    KProgram::set(process->id, program);
    {
        // A vfork parent waits for this: the new program record is in place before the wake.
        std::unique_lock<std::mutex> lock(process->exitOrExecCond->mutex);
        process->exitOrExecCond->signalAll();
    }
    cpu->restart();
    return K_WAIT_INTERRUPTED;
}

S32 syscall_execve(KThread* thread, U32 path, U32 argv, U32 envp) {
    KMemory* memory = thread->memory;
    // A NULL-ended vector of strings; a bad address fails the call with EFAULT. Reading stops
    // once both vectors hold more than a program can get: such a block answers E2BIG whatever
    // follows.
    U64 bytes = 0;
    auto readVector = [memory, &bytes](U32 address, std::vector<BString>& out) {
        for (; address && bytes <= K_MAX_EXEC_BLOCK; address += 4) {
            U32 text = memory->readd(address);
            if (!text) {
                return;
            }
            out.push_back(memory->readString(text));
            bytes += out.back().length() + 1 + 4;
        }
    };
    BString pathText = readGuestPath(thread, path);
    std::vector<BString> args;
    std::vector<BString> env;
    readVector(argv, args);
    readVector(envp, env);
    return execveProgram(thread, pathText, std::move(args), env);
}
