/*
 * Builds and tears down a guest thread and serves its page faults, write breakpoints, sleeps and
 * TLS descriptors. A fault is classed as mapping or access error, recorded in the process,
 * delivered through runSignal and only then, if asked, thrown to leave the instruction. The
 * breakpoint methods decode DR7 through the same helpers, so the pages reported and the writes
 * checked agree on what is armed. Sleeping rechecks termination, signals and the clock in a loop
 * under one condition's mutex. References handed out for lookups are counted, and destruction
 * blocks until the count is back to zero.
 */
#include "kernel/kthread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "emulation/cpu/common/cpu.h"
#include "emulation/cpu/common/decoder.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

constexpr U32 SIGNAL_RETURN_ADDRESS = 0xFFFF0000;

// The decoder runs the record at 0xFFFF0000 as the signal return only once the kernel has told
// it the identity the memory layer planted there; a copy of the bytes elsewhere stays invalid.
void plantSignalReturn(KMemory* memory) {
    // The identity is eight bytes, low half first, starting two bytes into the record: the reads
    // are at 0xFFFF0002 and 0xFFFF0006.
    U64 identity = memory->readd(SIGNAL_RETURN_ADDRESS + 2) |
                   (static_cast<U64>(memory->readd(SIGNAL_RETURN_ADDRESS + 6)) << 32);
    registerCallbackSite(SIGNAL_RETURN_ADDRESS, identity, onExitSignal);
}

}  // namespace

// A thread without a process (only foundation tests make one) runs no guest code and gets no CPU.
KThread::KThread(U32 id, const std::shared_ptr<KProcess>& process)
    : id(id),
      process(process),
      memory(process ? process->memory.get() : nullptr),
      sigWaitCond(std::make_shared<ZembrelCondition>(BString::copy("KThread::sigWaitCond"))),
      waitingForSignalToEndCond(
          std::make_shared<ZembrelCondition>(BString::copy("KThread::waitingForSignalToEndCond"))),
      sleepCond(std::make_shared<ZembrelCondition>(BString::copy("KThread::sleepCond"))) {
    if (process) {
        cpu.reset(CPU::allocCPU(memory));
        cpu->thread = this;
        plantSignalReturn(memory);
    }
}

KThread::~KThread() {
    {
        // Out of every table by now, so no new reference can be taken; wait for the last one.
        std::unique_lock<std::mutex> lock(referencesMutex);
        // A caller that destroys the thread while holding such a reference itself would wait here
        // forever.
        referencesReleased.wait(lock, [this] { return tableReferences == 0; });
    }
    if (memory) {
        memory->threadCleanup(id);
    }
}

std::shared_ptr<KThread> KThread::referenceFromTable() {
    {
        std::scoped_lock lock(referencesMutex);
        tableReferences++;
    }
    // The deleter frees nothing; it only gives the count back. Copies of this pointer share one
    // control block, so it runs once, when the last copy goes.
    return std::shared_ptr<KThread>(this, [](KThread* thread) {
        std::scoped_lock lock(thread->referencesMutex);
        // Notifying with the mutex held keeps the destructor inside its wait until the call is
        // done, so the condition variable still exists.
        if (--thread->tableReferences == 0) {
            thread->referencesReleased.notify_all();
        }
    });
}

void KThread::raiseSegv(U32 address, U32 code, bool write, bool throwFault, bool fetch) {
    // Values 0 and 1 are the default and ignore actions, so below 2 no guest handler will see the
    // fault. The log entry must come before delivery, which may not return.
    if (process->getSigHandler(K_SIGSEGV) < 2) {
        memory->logPageFault(this, address);
    }
    U32 info[10] = {K_SIGSEGV, 0, code, address};
    process->recordSigInfo(K_SIGSEGV, info);
    // The x86 page-fault error code: 1 protection, 2 write, 0x10 instruction fetch.
    U32 errorCode = (code == K_SEGV_ACCERR ? 1 : 0) | (write ? 2 : 0) | (fetch ? 0x10 : 0);
    // Vector 14 is the x86 page fault. A write to an unmapped page gives error code 2, a write to
    // a protected one 3, and a refused fetch from an allocated page 0x11.
    runSignal(K_SIGSEGV, 14, errorCode);
    if (throwFault) {
        throw static_cast<int>(code == K_SEGV_MAPERR ? 2 : 1);
    }
}

void KThread::seg_mapper(U32 address, bool, bool write, bool throwFault, bool fetch) {
    raiseSegv(address, K_SEGV_MAPERR, write, throwFault, fetch);
}

void KThread::seg_access(U32 address, bool, bool write, bool throwFault, bool fetch) {
    raiseSegv(address, K_SEGV_ACCERR, write, throwFault, fetch);
}

void KThread::seg_instructionFetch(U32 address, bool throwFault) {
    // A page that exists but cannot be executed is an access error; one that was never allocated
    // is a mapping error.
    if (memory->getPageFlags(address >> 12) & PAGE_ALLOCATED) {
        seg_access(address, throwFault, false, throwFault, true);
    } else {
        seg_mapper(address, throwFault, false, throwFault, true);
    }
}

namespace {

// DR7: bits 2i and 2i+1 enable breakpoint i, bit 16+4i makes it break on writes, bits 18+4i
// and 19+4i give its length.
bool breakpointEnabled(U32 dr7, U32 i) {
    return (dr7 >> (2 * i)) & 3;
}

bool breaksOnWrite(U32 dr7, U32 i) {
    // The bit is set for both the write-only (01) and the read-or-write (11) condition, and clear
    // for execution (00).
    return (dr7 >> (16 + 4 * i)) & 1;
}

U32 breakpointLength(U32 dr7, U32 i) {
    // The encoding is not in order of size: 2 means eight bytes and 3 means four.
    static constexpr U32 lengths[4] = {1, 2, 8, 4};
    return lengths[(dr7 >> (18 + 4 * i)) & 3];
}

}  // namespace

bool KThread::hasMemoryWriteBreakpointEnabled() const {
    U32 dr7 = debugRegisters[7];
    if (!(dr7 & 0xFF)) {
        return false;
    }
    for (U32 i = 0; i < 4; i++) {
        if (breakpointEnabled(dr7, i) && breaksOnWrite(dr7, i)) {
            return true;
        }
    }
    return false;
}

void KThread::addMemoryWriteBreakpointPages(std::vector<U32>& pages) const {
    U32 dr7 = debugRegisters[7];
    for (U32 i = 0; i < 4; i++) {
        if (breakpointEnabled(dr7, i) && breaksOnWrite(dr7, i)) {
            U64 start = debugRegisters[i];
            // Inclusive end, in 64 bits so that a range at the top of memory does not wrap. Four
            // bytes at 0x1FFE end at 0x2001 and yield pages 1 and 2. Breakpoints that share a page
            // add it more than once.
            U64 last = start + breakpointLength(dr7, i) - 1;
            for (U64 page = start >> 12; page <= (last >> 12) && page < K_NUMBER_OF_PAGES; page++) {
                pages.push_back(static_cast<U32>(page));
            }
        }
    }
}

void KThread::checkDebugTrapOnMemoryWrite(U32 address, U32 length) {
    if (!length || !cpu) {
        return;
    }
    U32 dr7 = debugRegisters[7];
    U32 hits = 0;
    for (U32 i = 0; i < 4; i++) {
        if (!breakpointEnabled(dr7, i) || !breaksOnWrite(dr7, i)) {
            continue;
        }
        U64 start = debugRegisters[i];
        // Two half-open ranges overlap. A 4-byte write at 0x1000 hits a 1-byte breakpoint at
        // 0x1003, but not one at 0x1004.
        if (start < static_cast<U64>(address) + length &&
            address < start + breakpointLength(dr7, i)) {
            hits |= 1u << i;
        }
    }
    if (hits) {
        // Nothing is raised here; the trap is only marked pending. The status is ORed so that
        // breakpoints already noted are not lost.
        cpu->dataTrapPending = 1;
        cpu->dataTrapCode = 4;  // TRAP_HWBKPT
        cpu->dataTrapStatus |= hits;
        cpu->updateDebugTrapActive();
    }
}

S32 KThread::sleepUntil(U64 deadlineMicros) {
    // Held from the checks into the wait, as signalPendingBeforeWait requires; the wait releases
    // it only while blocked.
    std::unique_lock<std::mutex> lock(sleepCond->mutex);
    for (;;) {
        if (terminating.load() & 1) {
            return K_WAIT_INTERRUPTED;
        }
        if (interrupted || signalPendingBeforeWait(sleepCond)) {
            // Used up here, or the thread's next wait would end at once for the same interruption.
            interrupted = 0;
            return K_WAIT_INTERRUPTED;
        }
        U64 now = KSystem::getMicroCounter();
        if (now >= deadlineMicros) {
            endWait(sleepCond);
            return 0;
        }
        // Rounded up: with 1 microsecond left this waits 1 ms, where rounding down would give 0
        // and spin. Waits beyond the cap below simply go round the loop again.
        U64 leftMillies = (deadlineMicros - now + 999) / 1000;
        sleepCond->waitWithTimeout(lock, static_cast<unsigned>(std::min<U64>(leftMillies, 0x7FFFFFFF)));
    }
}

S32 KThread::sleep(U32 ms) {
    // Too short to be worth a wait a signal could cut: the host sleeps it whole.
    if (ms < 21) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    U32 now = KSystem::getMilliesSinceStart();
    // Zero means no sleep is in progress. Started at 5000 for 100 ms and issued again at 5040, the
    // call keeps its start and sleeps the remaining 60 ms.
    if (!sleepStartTime) {
        // The start may lie slightly ahead of now because it is rounded up; without the first test
        // the unsigned difference would wrap and end the sleep at once.
        sleepStartTime = KSystem::getWaitStartMillies();
    } else if (now >= sleepStartTime && now - sleepStartTime >= ms) {
        sleepStartTime = 0;
        return 0;
    }
    if (sleepUntil((static_cast<U64>(sleepStartTime) + ms) * 1000) == 0) {
        sleepStartTime = 0;
        return 0;
    }
    return (terminating.load() & 1) ? -K_EINTR : K_WAIT_INTERRUPTED;
}

namespace {

constexpr U32 TLS_FIRST_ENTRY = 10;
constexpr U32 TLS_ENTRY_COUNT = 10;
// The index is the selector shifted right by three: 0x0f gives 1 and 0x17 gives 2.
constexpr U32 USER_CODE_INDEX = 1;  // the internal user selectors 0x0f and 0x17
constexpr U32 USER_DATA_INDEX = 2;
constexpr U32 LDT_FLAG_LIMIT_IN_PAGES = 0x10;

}  // namespace

bool KThread::getLDT(U32 index, LdtDescriptor& descriptor) {
    if (index >= TLS_FIRST_ENTRY && index < TLS_FIRST_ENTRY + TLS_ENTRY_COUNT) {
        // An unused TLS slot fails right here; the process's LDT is not searched for these
        // indexes.
        if (!tlsUsed[index - TLS_FIRST_ENTRY]) {
            return false;
        }
        descriptor = tls[index - TLS_FIRST_ENTRY];
        return true;
    }
    {
        std::scoped_lock lock(process->ldtMutex);
        auto found = process->ldt.find(index);
        if (found != process->ldt.end()) {
            descriptor = found->second;
            return true;
        }
    }
    // Tested after the LDT, so an entry the process has set at index 1 or 2 takes precedence over
    // the flat segment.
    if (index == USER_CODE_INDEX || index == USER_DATA_INDEX) {
        // The flat 4 GiB segments of user code and data.
        descriptor = {index, 0, 0xFFFFF,
                      LDT_FLAG_32BIT | LDT_FLAG_LIMIT_IN_PAGES | (index == USER_CODE_INDEX ? 4u : 0u)};
        return true;
    }
    return false;
}

S32 KThread::set_thread_area(U32 address) {
    // Four words: entry number, base, limit, flags. Write access is needed because a chosen entry
    // number is stored back.
    if (!memory->canWrite(address, 16)) {
        return -14;  // EFAULT
    }
    LdtDescriptor descriptor{memory->readd(address), memory->readd(address + 4), memory->readd(address + 8),
                             memory->readd(address + 12)};
    // All ones asks for the first free slot. With slots 0 and 1 taken, the guest reads back entry
    // 12.
    if (descriptor.entryNumber == 0xFFFFFFFF) {
        for (U32 i = 0; i < TLS_ENTRY_COUNT; i++) {
            if (!tlsUsed[i]) {
                descriptor.entryNumber = TLS_FIRST_ENTRY + i;
                memory->writed(address, descriptor.entryNumber);
                break;
            }
        }
        if (descriptor.entryNumber == 0xFFFFFFFF) {
            return -3;  // ESRCH: every slot is taken
        }
    }
    // Reached by explicit numbers too; one from 10 to 19 replaces whatever its slot held.
    if (descriptor.entryNumber < TLS_FIRST_ENTRY || descriptor.entryNumber >= TLS_FIRST_ENTRY + TLS_ENTRY_COUNT) {
        return -22;  // EINVAL
    }
    U32 slot = descriptor.entryNumber - TLS_FIRST_ENTRY;
    tls[slot] = descriptor;
    tlsUsed[slot] = true;
    return 0;
}

S32 KThread::get_thread_area(U32 address) {
    if (!memory->canWrite(address, 16)) {
        return -14;
    }
    U32 entry = memory->readd(address);
    // All ones is no request for a free slot here; it fails the range test like other numbers
    // outside 10 to 19.
    if (entry < TLS_FIRST_ENTRY || entry >= TLS_FIRST_ENTRY + TLS_ENTRY_COUNT) {
        return -22;
    }
    const LdtDescriptor& descriptor = tls[entry - TLS_FIRST_ENTRY];
    memory->writed(address + 4, descriptor.baseAddress);
    memory->writed(address + 8, descriptor.limit);
    // A slot never set reads as base 0 and limit 0, with flags that mark it as empty.
    memory->writed(address + 12, tlsUsed[entry - TLS_FIRST_ENTRY] ? descriptor.flags
                                                                 : (LDT_FLAG_NOT_PRESENT | LDT_FLAG_READ_EXEC_ONLY));
    return 0;
}
