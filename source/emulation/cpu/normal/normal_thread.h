#ifndef ZEMBREL_CPU_NORMAL_NORMAL_THREAD_H
#define ZEMBREL_CPU_NORMAL_NORMAL_THREAD_H

#include <atomic>
#include <memory>

#include "util/types.h"

class CPU;
class KProcess;
class KThread;

// Guest threads started and not yet torn down; the main loop runs while it is not 0.
extern std::atomic<U32> platformThreadCount;

// Returns once every guest thread's host thread has left the emulator's structures (after the
// kernel has ended them): what is torn down next is no longer touched by any of them.
void waitForGuestThreadsToLeave();

// Runs a new guest thread on a detached host thread of its own for its whole life.
void scheduleThread(KThread* thread);
void unscheduleThread(KThread* thread);
void* platformThreadStart(void* cpu);
void platformThreadRun(CPU* cpu);
bool platformThreadShouldStop(CPU* cpu);

// Makes another thread of the process end and waits until it has left the process.
void terminateOtherThread(const std::shared_ptr<KProcess>& process, U32 threadId);
void terminateCurrentThread(KThread* thread);

#endif
