#ifndef ZEMBREL_KERNEL_KPROCESS_H
#define ZEMBREL_KERNEL_KPROCESS_H

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/bhashtable.h"
#include "util/bstring.h"
#include "util/types.h"

class FsNode;
class KFileDescriptor;
class KFilePageSource;
class KObject;
class KMemory;
class KThread;

// One signal's action and the siginfo last recorded for it.
struct KSigAction {
    U32 handler = 0;  // 0 default, 1 ignore, else the guest handler
    U64 mask = 0;
    U32 flags = 0;
    U32 restorer = 0;
    // i386 siginfo prefix: signo, errno, code, then five words whose meaning depends on the code
    // (the fault address first for SIGSEGV).
    U32 sigInfo[10] = {};
};

constexpr U32 K_SIGSEGV = 11;
constexpr U32 K_SEGV_MAPERR = 1;
constexpr U32 K_SEGV_ACCERR = 2;

// One guest process: its address space, its threads and its signal actions.
class KProcess : public std::enable_shared_from_this<KProcess> {
public:
    explicit KProcess(U32 id);
    ~KProcess();
    KProcess(const KProcess&) = delete;
    KProcess& operator=(const KProcess&) = delete;

    void addThread(KThread* thread);
    void removeThread(KThread* thread);
    KThread* getThreadById(U32 threadId);
    // Calls the function for each live thread until it answers false.
    void iterateThreads(const std::function<bool(KThread* thread)>& function);

    // The mapping a FilePage entry names by its index, or null.
    std::shared_ptr<KFilePageSource> getMappedFile(U32 index);
    void setMappedFile(U32 index, std::shared_ptr<KFilePageSource> source);
    BString getModuleName(U32 eip);
    U32 getModuleEip(U32 eip);
    void printMappedFiles();

    U32 id;
    std::unique_ptr<KMemory> memory;
    KSigAction sigActions[64];
    // Set by the CPU core: a 16-bit stack segment was loaded, a segment got a non-zero base.
    bool hasSetStackMask = false;
    bool hasSetSeg[6] = {false, false, false, false, true, true};

    // The descriptor table (its operations live in kfiledescriptor.cpp).
    std::shared_ptr<KFileDescriptor> allocFileDescriptor(const std::shared_ptr<KObject>& kobject,
                                                         U32 accessFlags, U32 descriptorFlags,
                                                         S32 handle, U32 afterHandle);
    S32 getNextFileDescriptorHandle(S32 start);
    std::shared_ptr<KFileDescriptor> getFileDescriptor(S32 handle);
    KFileDescriptor* getFileDescriptor_nolock(S32 handle);  // the caller holds fdsMutex
    void clearFdHandle(S32 handle);
    U32 close(S32 handle);
    U32 dup(S32 handle);
    U32 dup2(S32 oldHandle, S32 newHandle);

    BHashTable<U32, std::shared_ptr<KFileDescriptor>> fds;  // guarded by fdsMutex
    std::recursive_mutex fdsMutex;
    std::shared_ptr<FsNode> procFdNode;  // /proc/<pid>/fd once published; guarded by fdsMutex
    BString name;
    // Read and replaced by the calling thread without a lock, like the working directory.
    BString currentDirectory = BString::copy("/");
    U32 umaskMode = 022;
    U32 uid = 0;
    U32 gid = 0;
    U32 euid = 0;

    std::recursive_mutex mappedFilesMutex;  // guards mappedFileSources
    std::recursive_mutex threadsMutex;      // guards threads

private:
    std::unordered_map<U32, std::shared_ptr<KFilePageSource>> mappedFileSources;
    std::unordered_map<U32, KThread*> threads;
};

#endif
