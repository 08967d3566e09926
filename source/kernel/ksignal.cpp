// Signal delivery as far as guest memory faults need it. Building and unwinding signal frames
// comes with the signal machinery; until then a signal without an override ends the emulator.

#include "emulation/cpu/common/cpu.h"
#include "kernel/kthread.h"
#include "util/log.h"

void KThread::runSignal(U32 signal, U32 trapNumber, U32 errorCode) {
    if (signalDeliveryOverride) {
        signalDeliveryOverride(this, signal, trapNumber, errorCode);
        return;
    }
    kpanic_fmt("KThread::runSignal: no delivery of signal %u (trap %u, error %X) on thread %u",
               signal, trapNumber, errorCode, id);
}

// The signal-return callback planted at 0xFFFF0000.
void onExitSignal(CPU* cpu, DecodedOp*) {
    kpanic_fmt("onExitSignal: signal return at eip %.8X has no signal frame to restore",
               cpu->getEipAddress());
}
