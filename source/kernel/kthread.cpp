#include "kernel/kthread.h"

#include "emulation/cpu/common/cpu.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "util/log.h"

KThread::KThread(U32 id, const std::shared_ptr<KProcess>& process)
    : id(id), process(process), memory(process ? process->memory.get() : nullptr) {
    cpu.reset(CPU::allocCPU(memory));
    cpu->thread = this;
}

KThread::~KThread() {
    if (memory) {
        memory->threadCleanup(id);
    }
}

void KThread::raiseSegv(U32 address, U32 code, bool write, bool throwFault, bool fetch) {
    KSigAction& action = process->sigActions[K_SIGSEGV];
    if (action.handler < 2) {
        memory->logPageFault(this, address);
    }
    for (U32& word : action.sigInfo) {
        word = 0;
    }
    action.sigInfo[0] = K_SIGSEGV;
    action.sigInfo[2] = code;
    action.sigInfo[3] = address;
    // The x86 page-fault error code: 1 protection, 2 write, 0x10 instruction fetch.
    U32 errorCode = (code == K_SEGV_ACCERR ? 1 : 0) | (write ? 2 : 0) | (fetch ? 0x10 : 0);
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
    return (dr7 >> (16 + 4 * i)) & 1;
}

U32 breakpointLength(U32 dr7, U32 i) {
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
        if (start < static_cast<U64>(address) + length &&
            address < start + breakpointLength(dr7, i)) {
            hits |= 1u << i;
        }
    }
    if (hits) {
        cpu->dataTrapPending = 1;
        cpu->dataTrapCode = 4;  // TRAP_HWBKPT
        cpu->dataTrapStatus |= hits;
        cpu->updateDebugTrapActive();
    }
}
