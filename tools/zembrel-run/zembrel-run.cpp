// zembrel-run PROGRAM [ARGS...]: runs a static i386 program on the interpreter, forwards its
// output and exits with its status. A signal the program cannot have handled ends the run with
// 128 plus the signal number, as a shell reports it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/cpu/normal/normal_thread.h"
#include "emulation/cpu/normal/normalcpu.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "kernel/ktimer.h"
#include "platform/nativehost.h"
#include "runkernel.h"

namespace {

// The host services of the POSIX default, with the quit event waking the main thread.
class RunHost final : public NativeHost {
public:
    explicit RunHost(NativeHost& fallback) : fallback(fallback) {}
    void exit(const char* message, U32 status) override { fallback.exit(message, status); }
    void postQuit() override {
        std::scoped_lock lock(mutex);
        quit = true;
        quitPosted.notify_all();
    }
    void sleep(U32 milliseconds) override { fallback.sleep(milliseconds); }
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        return fallback.startThread(std::move(body));
    }
    // True once the quit event came, false after the time passed without it.
    bool waitForQuit(U32 milliseconds) {
        std::unique_lock lock(mutex);
        return quitPosted.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return quit; });
    }

private:
    NativeHost& fallback;
    std::mutex mutex;
    std::condition_variable quitPosted;
    bool quit = false;  // guarded by mutex
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zembrel-run PROGRAM [ARGS...]\n");
        return 2;
    }
    installDecodedOpCache();
    RunKernel run;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    if (!run.load(arguments, &error)) {
        std::fprintf(stderr, "zembrel-run: %s\n", error.c_str());
        return 2;
    }
    run.install();
    // Signals go to the program's handlers. Without one of its own, SIGILL reaches the
    // stand-in action here: the run ends as an unhandled SIGILL ends a process.
    KThread::signalDeliveryOverride = [](KThread* thread, U32 signal, U32, U32) {
        if (signal != 4 || thread->process->sigActions[4].handler != 2) {
            return false;
        }
        CPU* cpu = thread->cpu.get();
        DecodedOp* op = cpu->memory->getDecodedOp(cpu->getEipAddress());
        if (op && op->pfn == normal_invalid && op->inst != Instruction::invalid) {
            // An instruction whose handler family is not part of the interpreter yet.
            std::fprintf(stderr, "zembrel-run: signal 4 at eip %08x: no handler for %s\n", cpu->eip,
                         instructionName[static_cast<U32>(op->inst)]);
        } else {
            std::fprintf(stderr, "zembrel-run: signal %u at eip %08x\n", signal, cpu->eip);
        }
        std::fflush(stdout);
        _exit(static_cast<int>(128 + signal));
    };
    RunHost host(NativeHost::current());
    NativeHost::install(&host);
    KThread* thread = run.kernel.thread.get();
    // The guest thread runs on a host thread of its own; this thread only waits for the end.
    KThread::runningThread = nullptr;
    scheduleThread(thread);
    // The main loop's part of the kernel: due timers run here. Nothing tells this loop that a
    // timer was added, so it looks again every few milliseconds.
    constexpr U32 TIMER_POLL_MILLISECONDS = 5;
    for (;;) {
        U32 next = getNextTimer();
        if (next == 0) {
            runTimers();
            continue;
        }
        if (host.waitForQuit(std::min(next, TIMER_POLL_MILLISECONDS))) {
            break;
        }
    }
    std::fflush(stdout);
    _exit(run.exitStatus());
}
