#ifndef ZEMBREL_PLATFORM_PLATFORMTHREAD_H
#define ZEMBREL_PLATFORM_PLATFORMTHREAD_H

class KThread;

// Starts a detached host thread that runs entry with the guest thread's CPU as argument and
// records the host thread's native handle in CPU::hostThread. Returns 0; a host thread that
// cannot be started throws from the thread library instead.
int platformStartThread(KThread* thread, void* (*entry)(void* cpu));

#endif
