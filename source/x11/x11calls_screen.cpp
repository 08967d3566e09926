// Screen-configuration and input-extension calls: one Xinerama screen of the host window's size,
// the XRandR size lists, one XInput2 pointer with two valuators and raw motion as its one event.

#include <mutex>
#include <set>

#include "kernel/kmemory/kmemory.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/x11callsupport.h"
#include "x11/xwindow.h"

namespace {

constexpr U32 XRR_EVENT_BASE = 10000;
constexpr U32 XRR_ERROR_BASE = 11000;
// Has to cover everything x11_XIQueryDevice lays out in its one block: the device record, two
// class pointers, two valuator records and the name with its NUL.
constexpr U32 DEVICE_LIST_SIZE = 148;
constexpr U32 VALUATOR_CLASS = 2;
constexpr U32 MASTER_POINTER = 3;
// Offsets in the queued raw-motion record.
constexpr U32 COOKIE_EXTENSION = 16;
constexpr U32 COOKIE_EVTYPE = 20;
constexpr U32 COOKIE_MASK = 24;
constexpr U32 COOKIE_DATA = 28;
constexpr U32 RAW_EVENT = 32;
// Until x11_GetEventData converts the record, this word and the next hold the x and y deltas;
// afterwards they hold guest pointers.
constexpr U32 RAW_MASK_POINTER = 80;
constexpr U32 RAW_VALUES_POINTER = 84;
constexpr U32 RAW_MASK_BYTES = 92;
// Longer masks than this cannot name an event the server knows.
constexpr U32 LONGEST_XI_MASK = 4096;

// The value blocks GetEventData handed out, by process and address, so that FreeEventData frees
// only those: a cookie that was never converted holds a delta where the pointer would be.
std::mutex eventDataMutex;
// The process id is part of the key because two processes can be given the same guest address.
std::set<std::pair<U32, U32>> eventDataBlocks;  // guarded by eventDataMutex

// The event type is tested first, so the cookie fields are read only from a generic event. The
// extension number is needed too, as event type numbers are counted per extension.
bool isRawMotionCookie(KMemory* memory, U32 cookie) {
    return memory->readd(cookie) == X_GenericEvent && memory->readd(cookie + COOKIE_EVTYPE) == XI_RawMotion &&
           memory->readd(cookie + COOKIE_EXTENSION) == x11Server()->xinputOpcode();
}

void hostScreenSize(U32& width, U32& height) {
    width = 0;
    height = 0;
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        width = screen->screenWidth();
        height = screen->screenHeight();
    }
}

}  // namespace

void x11_XineramaQueryScreens(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 list = x11Process(cpu)->alloc(cpu->thread, XineramaScreenInfo::SIZE);
    if (list) {
        U32 width, height;
        hostScreenSize(width, height);
        memory->writed(list + offsetof(XineramaScreenInfo, screen_number), 1);
        memory->writew(list + offsetof(XineramaScreenInfo, x_org), 0);
        memory->writew(list + offsetof(XineramaScreenInfo, y_org), 0);
        memory->writew(list + offsetof(XineramaScreenInfo, width), static_cast<U16>(width));
        memory->writew(list + offsetof(XineramaScreenInfo, height), static_cast<U16>(height));
    }
    // The count follows the allocation, so a guest never sees a count of 1 beside a null list.
    memory->writed(x11Arg(cpu, 2), list ? 1 : 0);
    x11Result(cpu, list);
}

void x11_XRRGetScreenInfo(CPU* cpu) {
    // The guest's Display address doubles as the configuration handle, so nothing is allocated.
    // That is why the two configuration calls below can resolve their display from it.
    x11Result(cpu, x11Arg(cpu, 1));
}

void x11_XRRConfigCurrentConfiguration(CPU* cpu) {
    // Argument 1 is the handle from x11_XRRGetScreenInfo, which is the Display address itself.
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? XrrConfigCurrentConfiguration(cpu->thread, display, x11Arg(cpu, 2)) : 0);
}

void x11_XRRConfigCurrentRate(CPU* cpu) {
    x11Result(cpu, XrrConfigCurrentRate());
}

void x11_XRRSizes(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? XrrGetSizes(cpu->thread, display, x11Arg(cpu, 2), x11Arg(cpu, 3)) : 0);
}

void x11_XRRRates(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    x11Result(cpu, display ? XrrRates(cpu->thread, display, x11Arg(cpu, 2), x11Arg(cpu, 3), x11Arg(cpu, 4)) : 0);
}

void x11_XRRSetScreenConfigAndRate(CPU* cpu) {
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    U32 width = 0, height = 0;
    // Argument 4 is an index into the size list. The screen changes only after XrrGetSize has
    // accepted it and filled in both dimensions.
    if (!display || !XrrGetSize(cpu->thread, display, x11Arg(cpu, 4), width, height)) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    x11Server()->changeScreen(width, height);
    x11Result(cpu, X_Success);
}

void x11_XRRQueryExtension(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    memory->writed(x11Arg(cpu, 2), XRR_EVENT_BASE);
    memory->writed(x11Arg(cpu, 3), XRR_ERROR_BASE);
    x11Result(cpu, 1);
}

void x11_XRRQueryVersion(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    memory->writed(x11Arg(cpu, 2), 1);
    memory->writed(x11Arg(cpu, 3), 1);
    x11Result(cpu, 1);
}

void x11_XIQueryVersion(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    memory->writed(x11Arg(cpu, 2), 2);
    memory->writed(x11Arg(cpu, 3), 2);
    x11Result(cpu, X_Success);
}

void x11_XIQueryDevice(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 list = x11Process(cpu)->alloc(cpu->thread, DEVICE_LIST_SIZE);
    memory->writed(x11Arg(cpu, 3), list ? 1 : 0);
    if (list) {
        // Everything sits in one block, in this order: device record, two 4-byte class pointers
        // (hence the + 8), two valuators, name. x11_XIFreeDeviceInfo can therefore release it with
        // a single free.
        const U32 classes = list + XIDeviceInfo::SIZE;
        const U32 first = classes + 8;
        const U32 second = first + XIValuatorClassInfo::SIZE;
        const U32 name = second + XIValuatorClassInfo::SIZE;
        // Device id 1 has to match the id that x11_XIGetClientPointer returns, and the class count
        // 2 the pointers written below.
        XIDeviceInfo::write(memory, list, 1, name, MASTER_POINTER, 1, 1, 2, classes);
        memory->writed(classes, first);
        memory->writed(classes + 4, second);
        // The two valuators differ only in their axis number, 0 and then 1. Minimum and maximum
        // are both 0, and the last argument marks the axis as relative.
        XIValuatorClassInfo::write(memory, first, VALUATOR_CLASS, 1, 0, 0, 0.0, 0.0, 0.0, 300, 0);
        XIValuatorClassInfo::write(memory, second, VALUATOR_CLASS, 1, 1, 0, 0.0, 0.0, 0.0, 300, 0);
        memory->strcpy(name, "Zembrel Mouse");
    }
    x11Result(cpu, list);
}

void x11_XIFreeDeviceInfo(CPU* cpu) {
    x11Process(cpu)->free(x11Arg(cpu, 1));
}

void x11_XIGetClientPointer(CPU* cpu) {
    x11Memory(cpu)->writed(x11Arg(cpu, 3), 1);
    x11Result(cpu, 1);
}

void x11_XISelectEvents(CPU* cpu) {
    std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, 2));
    if (!window) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    if (x11Arg(cpu, 4) != 1) {
        kpanic("x11_XISelectEvents num_masks was expected to be 1");
    }
    KMemory* memory = x11Memory(cpu);
    XIEventMask mask = XIEventMask::read(memory, x11Arg(cpu, 3));
    // Bytes past the first word have to be zero, as only 32 bits are kept per selection. The
    // second bound keeps a huge mask_len from the guest from causing an endless scan.
    for (U32 i = 4; i < mask.mask_len && i < LONGEST_XI_MASK; i++) {
        if (memory->readb(mask.mask + i)) {
            kpanic("x11_XISelectEvents currently expecting masks in the first 32-bits");
        }
    }
    // A mask shorter than a word holds only its own bytes.
    U32 bits = 0;
    for (U32 i = 0; i < mask.mask_len && i < 4; i++) {
        // Byte i supplies bits 8i to 8i + 7, so event number n ends up as bit n. The bytes 0, 0, 2
        // give 0x20000, bit 17, which is raw motion.
        bits |= static_cast<U32>(memory->readb(mask.mask + i)) << (8 * i);
    }
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    if (!display) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    x11Result(cpu, display->setInput2Mask(window->id, bits));
}

void x11_GetEventData(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 cookie = x11Arg(cpu, 2);
    // Set before the checks, so a cookie of another kind is left unchanged and still reports 1.
    x11Result(cpu, 1);
    if (!isRawMotionCookie(memory, cookie)) {
        return;
    }
    // A cookie converted before keeps its data: its pointer words are no deltas.
    if (memory->readd(cookie + COOKIE_DATA) == cookie + RAW_EVENT &&
        memory->readd(cookie + RAW_MASK_POINTER) == cookie + RAW_MASK_BYTES) {
        return;
    }
    // The mask and both deltas are taken out first, because the writes below put pointers over the
    // two delta words.
    U32 mask = memory->readd(cookie + COOKIE_MASK);
    S32 dx = static_cast<S32>(memory->readd(cookie + RAW_MASK_POINTER));
    S32 dy = static_cast<S32>(memory->readd(cookie + RAW_VALUES_POINTER));
    KProcess* process = x11Process(cpu);
    U32 values = process->alloc(cpu->thread, 16);
    memory->writed(cookie + COOKIE_DATA, cookie + RAW_EVENT);
    memory->writed(cookie + RAW_MASK_POINTER, cookie + RAW_MASK_BYTES);
    // The mask is stored inside the record, where the pointer just written leads, so only the
    // values need a block of their own.
    memory->writed(cookie + RAW_MASK_BYTES, mask);
    memory->writed(cookie + RAW_VALUES_POINTER, values);
    if (values) {
        // The guest expects doubles, and the signed casts above keep the direction: the word
        // 0xFFFFFFFD becomes -3.0. Two of them fill the 16 bytes.
        double x = dx;
        double y = dy;
        U64 bits;
        std::memcpy(&bits, &x, 8);
        memory->writeq(values, bits);
        std::memcpy(&bits, &y, 8);
        memory->writeq(values + 8, bits);
        std::scoped_lock lock(eventDataMutex);
        // Recorded only for a block that exists; x11_FreeEventData refuses to free an address that
        // is not in this set.
        eventDataBlocks.insert({process->id, values});
    }
}

void x11_FreeEventData(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    U32 cookie = x11Arg(cpu, 2);
    if (!isRawMotionCookie(memory, cookie)) {
        return;
    }
    KProcess* process = x11Process(cpu);
    U32 values = memory->readd(cookie + RAW_VALUES_POINTER);
    {
        std::scoped_lock lock(eventDataMutex);
        // erase returns 0 for a cookie that was never converted and for a second call on the same
        // one, so a block is freed once. The entry goes before the free: in the other order a
        // thread could be given the reused address and lose its new entry.
        if (!eventDataBlocks.erase({process->id, values})) {
            return;
        }
    }
    process->free(values);
}
