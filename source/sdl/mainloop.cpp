/*
 * Keeps the host's main thread busy while guest threads exist: a pass draws, runs the timers that
 * are due, waits for input and handles the events. The wait is cut short for the next timer, which
 * is asked for again after timers have run. The loop ends when the thread count reaches zero or
 * when event processing answers false.
 */
#include "source/sdl/mainloop.h"

#include <atomic>

#include "emulation/cpu/normal/normal_thread.h"
#include "emulation/softmmu/soft_ram.h"
#include "kernel/devs/devfb.h"
#include "kernel/ksystem.h"
#include "kernel/ktimer.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativeinput.h"
#include "platform/sdl/knativescreen.h"
#include "platform/sdl/sdldispatch.h"
#include "source/sdl/startupstandins.h"
#include "x11/x11gate.h"

namespace {

std::atomic<U32> lastTitleUpdate{0};

} // namespace

BString memoryTitle(U32 pages) {
    BString title = BString::copy("Zembrel 26.1.0 ");
    U32 kb = pages * 4;
    // 511 pages show as 2044KB and 512 as 2MB; 0x7FFFF pages show as 2047MB and 0x80000 as 2GB,
    // since the divisions round down.
    if (pages <= 511) {
        title += kb;
        title += "KB";
    } else if (pages <= 0x7FFFF) {
        title += kb / 1024;
        title += "MB";
    } else {
        title += kb / 1048576;
        title += "GB";
    }
    return title;
}

BString windowTitle(U32 allocatedPages) {
    return KSystem::title.isEmpty() ? memoryTitle(allocatedPages) : KSystem::title;
}

U32 mainLoopWait(bool drawing, U32 nextTimer) {
    U32 wait = drawing ? 17 : 5000;
    // While drawing, a timer due in 5 ms gives 5 and one due in 40 ms gives 17.
    if (nextTimer != 0 && nextTimer < wait) {
        wait = nextTimer;
    }
    return wait;
}

bool doMainLoop() {
    markMainThread();
    std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput();
    while (platformThreadCount.load(std::memory_order_acquire) != 0) {
        U32 now = KSystem::getMilliesSinceStart();
        bool drawing = x11DrawIfExists();
        if (flipFB()) {
            drawing = true;
        }
        U32 next = getNextTimer();
        if (next == 0) {
            runTimers();
            // The due timers may have re-armed; wait at most until the next one.
            next = getNextTimer();
        }
        U32 wait = mainLoopWait(drawing, next);
        KNativeSystem::tick();
        input->waitForEvent(wait);
        if (lastTitleUpdate + 5000 < now) {
            lastTitleUpdate = now;
            if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
                screen->setTitle(windowTitle(allocatedRamPages.load()));
            }
        }
        if (!input->processEvents()) {
            break;
        }
    }
    return true;
}
