// Display connections: opening and closing, the event queue with its wake-up byte, masks,
// context data, the XRandR size list, and the clean-up when a process ends.

#include "x11/displaydata.h"

#include <algorithm>
#include <cstddef>

#include "kernel/kfiledescriptor.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/ksocket.h"
#include "kernel/kthread.h"
#include "kernel/kunixsocket.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/xcolormap.h"
#include "x11/xkeyboard.h"
#include "x11/xrecords.h"
#include "x11/xserver.h"
#include "x11/xwindow.h"

namespace {

// The vendor text, also the display name.
const char* const VENDOR = "zembrel.example";
// Answered alike for a resource with no table and for a context missing from its table; success is
// 0.
constexpr U32 XCNOENT = 2;

}  // namespace

// The process is held only weakly, so an open connection does not keep an ended process alive. Its
// id is copied out so that ownership can still be compared once the process object has gone.
DisplayData::DisplayData(U32 displayAddress, U32 id, U32 rootId, const std::shared_ptr<KProcess>& process,
                         S32 guestFd, S32 serverFd, const std::shared_ptr<KUnixSocketObject>& guestEnd,
                         const std::shared_ptr<KUnixSocketObject>& serverEnd)
    : displayAddress(displayAddress),
      id(id),
      rootId(rootId),
      guestFd(guestFd),
      serverFd(serverFd),
      process(process),
      processId(process->id),
      guestEnd(guestEnd),
      serverEnd(serverEnd) {}

DisplayData::~DisplayData() = default;

// Two tests are needed: the process object may already be destroyed, or it may still exist with
// its terminated flag set.
bool DisplayData::ownerAlive() {
    std::shared_ptr<KProcess> owner = process.lock();
    return owner && !owner->terminated.load();
}

// At most one wake-up is outstanding: if the guest end is already readable, nothing is written.
// Three events queued in a row therefore leave one byte, and the guest learns how many there are
// from the queue, not from the socket.
void DisplayData::wakeGuest() {
    if (!guestEnd || !serverEnd || !ownerAlive() || guestEnd->isReadReady()) {
        return;
    }
    // As the host, not as whichever guest thread produced the event: a closed end then answers
    // an error rather than signalling that thread.
    ChangeThread host(nullptr);
    U8 wake = '1';
    serverEnd->writeNative(&wake, 1);
}

// Reads until the guest end is empty. The caller's queueMutex keeps a producer from queuing an
// event and writing its byte in the middle of this, which would let the drain swallow the wake-up
// of an event still queued.
void DisplayData::drainWakeBytes() {
    if (!guestEnd || !ownerAlive()) {
        return;
    }
    ChangeThread host(nullptr);
    U8 byte;
    while (guestEnd->isReadReady() && guestEnd->readNativeNonBlocking(&byte, 1) == 1) {
    }
}

// The event goes in before the wake-up, both under queueMutex, so a guest that wakes finds it. A
// front insertion moves each queued event up by one index, so an index obtained earlier then names
// a different event.
void DisplayData::putEvent(const XEvent& event, bool front) {
    std::scoped_lock lock(queueMutex);
    if (front) {
        queue.push_front(event);
    } else {
        queue.push_back(event);
    }
    wakeGuest();
}

// On success eventLock is still held on return, even when the count is 0, and unlockEvents must
// release it. The order is eventLock first, then queueMutex inside eventCount.
U32 DisplayData::lockEvents(KThread* thread) {
    if (!eventLock.lock(thread)) {
        return 0;
    }
    return eventCount();
}

void DisplayData::unlockEvents(KThread* thread) {
    eventLock.unlock(thread);
}

U32 DisplayData::eventCount() {
    std::scoped_lock lock(queueMutex);
    return static_cast<U32>(queue.size());
}

// Copies the event and leaves it queued; taking it out is a separate removeEvent call with the
// same index, which is why the guest holds eventLock across the two.
bool DisplayData::getEvent(U32 index, XEvent& out) {
    std::scoped_lock lock(queueMutex);
    if (index >= queue.size()) {
        return false;
    }
    out = queue[index];
    return true;
}

void DisplayData::removeEvent(U32 index) {
    std::scoped_lock lock(queueMutex);
    if (index >= queue.size()) {
        return;
    }
    queue.erase(queue.begin() + index);
    // The byte stays while events remain, so a guest polling the descriptor still sees it
    // readable; only an empty queue must look idle.
    if (queue.empty()) {
        drainWakeBytes();
    }
}

bool DisplayData::findAndRemoveEvent(KThread* thread, U32 window, U32 type, XEvent& out) {
    // The guest's own lock first, so that another of its threads reading by index is not
    // disturbed.
    if (!eventLock.lock(thread)) {
        return false;
    }
    bool found = false;
    {
        std::scoped_lock lock(queueMutex);
        // Runs from the front, so the first match is the oldest. The erase invalidates the
        // iterator, hence the immediate break.
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->type() == type && it->window() == window) {
                out = *it;
                queue.erase(it);
                found = true;
                break;
            }
        }
        if (found && queue.empty()) {
            drainWakeBytes();
        }
    }
    eventLock.unlock(thread);
    return found;
}

// A window without an entry reads as 0, the same as one whose mask was set to 0.
U32 DisplayData::getEventMask(U32 window) {
    std::scoped_lock lock(maskMutex);
    auto* slot = eventMasks.get_slot(window);
    return slot ? slot->value : 0;
}

void DisplayData::setEventMask(U32 window, U32 mask) {
    std::scoped_lock lock(maskMutex);
    eventMasks.set(window, mask);
}

U32 DisplayData::getInput2Mask(U32 window) {
    std::scoped_lock lock(maskMutex);
    auto* slot = input2Masks.get_slot(window);
    return slot ? slot->value : 0;
}

U32 DisplayData::setInput2Mask(U32 window, U32 mask) {
    std::scoped_lock lock(maskMutex);
    input2Masks.set(window, mask);
    return 0;
}

// serialMutex covers the whole read, increment and write, so two producers cannot be handed the
// same serial. The guest's counter wins over lastSerial when it is accessible: with lastSerial 7
// and a record holding 20, the result is 21 and both become 21. If the record is then unmapped,
// the next result is 22.
U32 DisplayData::getNextEventSerial() {
    std::scoped_lock lock(serialMutex);
    U32 next = lastSerial + 1;
    if (std::shared_ptr<KProcess> owner = process.lock(); owner && !owner->terminated.load() && owner->memory) {
        KMemory* memory = owner->memory.get();
        // The address-space lock keeps the page mapped between the test and the access.
        std::scoped_lock memoryLock(*memory);
        U32 at = displayAddress + offsetof(Display, request);
        if (memory->data && memory->canRead(at, 4) && memory->canWrite(at, 4)) {
            next = memory->readd(at) + 1;
            memory->writed(at, next);
        }
    }
    lastSerial = next;
    return next;
}

// Contexts are a table of tables: resource first, then context. On a miss at either level, out is
// left untouched.
U32 DisplayData::getContextData(U32 resource, U32 context, U32& out) {
    std::scoped_lock lock(contextMutex);
    auto* slot = contexts.get_slot(resource);
    if (!slot) {
        return XCNOENT;
    }
    auto* entry = slot->value->get_slot(context);
    if (!entry) {
        return XCNOENT;
    }
    out = entry->value;
    return 0;
}

// Creates the inner table on the first value for a resource, then looks the slot up again because
// the earlier lookup returned null. An existing value for the same pair is replaced.
U32 DisplayData::setContextData(U32 resource, U32 context, U32 value) {
    std::scoped_lock lock(contextMutex);
    auto* slot = contexts.get_slot(resource);
    if (!slot) {
        contexts.set(resource, std::make_shared<BHashTable<U32, U32>>());
        slot = contexts.get_slot(resource);
    }
    slot->value->set(context, value);
    return 0;
}

U32 DisplayData::deleteContextData(U32 resource, U32 context) {
    std::scoped_lock lock(contextMutex);
    auto* slot = contexts.get_slot(resource);
    if (!slot || !slot->value->get_slot(context)) {
        return XCNOENT;
    }
    // Only the inner entry goes. A resource whose last context was removed keeps an empty table,
    // and later lookups still answer XCNOENT through the inner test.
    slot->value->remove(context);
    return 0;
}

// The returned reference outlives the lock because the XrrCache object, once created, is never
// replaced while the connection lives.
DisplayData::XrrCache& DisplayData::xrrSizes(KThread* thread) {
    std::scoped_lock lock(xrrMutex);
    // A cache whose guest list could not be allocated has sizes 0 and is filled again on the next
    // call.
    if (xrrCache && xrrCache->sizes) {
        return *xrrCache;
    }
    if (!xrrCache) {
        xrrCache = std::make_unique<XrrCache>();
    }
    U32 w = 0, h = 0;
    KNativeSystem::getScreenDimensions(&w, &h);
    XrrCache& cache = *xrrCache;
    // Restarting from 0 keeps such a second attempt from appending to the sizes of the first. The
    // arrays hold six entries, exactly the longest list xrrSizeList can return.
    cache.sizeCount = 0;
    for (const auto& [width, height] : xrrSizeList(w, h)) {
        cache.width[cache.sizeCount] = width;
        cache.height[cache.sizeCount] = height;
        cache.sizeCount++;
    }
    cache.sizes = thread->process->alloc(thread, XRRScreenSize::SIZE * cache.sizeCount);
    if (cache.sizes) {
        for (U32 i = 0; i < cache.sizeCount; i++) {
            XRRScreenSize{cache.width[i], cache.height[i], 0, 0}.write(thread->memory,
                                                                      cache.sizes + XRRScreenSize::SIZE * i);
        }
    }
    return cache;
}

U32 DisplayData::xrrRates(KThread* thread) {
    // Called for its side effect of creating xrrCache, which is dereferenced below. It must come
    // before the lock, since it takes the same non-recursive xrrMutex itself.
    xrrSizes(thread);
    std::scoped_lock lock(xrrMutex);
    if (!xrrCache->rates) {
        // Room for a single 16-bit rate. The rate is sampled when this is allocated, and later
        // calls return the same address without refreshing it.
        xrrCache->rates = thread->process->alloc(thread, 2);
        if (xrrCache->rates) {
            thread->memory->writew(xrrCache->rates, static_cast<U16>(XrrConfigCurrentRate()));
        }
    }
    return xrrCache->rates;
}

// The last three sizes are offered whatever the host size. A 1920x1080 mode gives 1920x1080,
// 1280x1024, 1024x768, 800x600 and 640x480: 1600x1200 is left out because 1080 is not above 1200.
// The comparisons are strict, so a 1280x1024 mode starts at 1024x768.
std::vector<std::pair<U32, U32>> xrrSizeList(U32 w, U32 h) {
    std::vector<std::pair<U32, U32>> sizes;
    if (w > 1600) {
        sizes.emplace_back(w, h);
    }
    if (w > 1600 && h > 1200) {
        sizes.emplace_back(1600, 1200);
    }
    if (w > 1280 && h > 1024) {
        sizes.emplace_back(1280, 1024);
    }
    sizes.emplace_back(1024, 768);
    sizes.emplace_back(800, 600);
    sizes.emplace_back(640, 480);
    return sizes;
}

// The screen number is ignored. The count is written only if the caller passed an address for it,
// and the returned list belongs to the connection's cache.
U32 XrrGetSizes(KThread* thread, const std::shared_ptr<DisplayData>& display, U32, U32 countOut) {
    DisplayData::XrrCache& cache = display->xrrSizes(thread);
    if (countOut) {
        thread->memory->writed(countOut, cache.sizeCount);
    }
    return cache.sizes;
}

// Reads the host-side copy of the sizes, so it does not depend on what the guest has since done to
// its list. Width and height are untouched when the index is out of range.
bool XrrGetSize(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 index, U32& width, U32& height) {
    DisplayData::XrrCache& cache = display->xrrSizes(thread);
    if (index >= cache.sizeCount) {
        return false;
    }
    width = cache.width[index];
    height = cache.height[index];
    return true;
}

// Screen and size index are ignored: each size reports the same one-entry list.
U32 XrrRates(KThread* thread, const std::shared_ptr<DisplayData>& display, U32, U32, U32 countOut) {
    U32 rates = display->xrrRates(thread);
    if (countOut) {
        thread->memory->writed(countOut, 1);
    }
    return rates;
}

// Falls back to 60 when there is no host screen.
U32 XrrConfigCurrentRate() {
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    return screen ? screen->screenRate() : 60;
}

U32 XrrConfigCurrentConfiguration(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 rotationOut) {
    if (rotationOut) {
        thread->memory->writew(rotationOut, 0);
    }
    DisplayData::XrrCache& cache = display->xrrSizes(thread);
    std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
    if (!screen) {
        return 0;
    }
    // Needs an exact match in both dimensions; otherwise index 0 is answered. A 1366x768 screen,
    // for example, matches nothing in a list built for that size, so the answer is entry 0,
    // 1024x768.
    for (U32 i = 0; i < cache.sizeCount; i++) {
        if (cache.width[i] == screen->screenWidth() && cache.height[i] == screen->screenHeight()) {
            return i;
        }
    }
    return 0;
}

// Lays out one guest block: the Screen, then the Visuals of all depths, then the Depth records.
// The first loop only counts, to size the block; the second must see the same visuals, or the
// addresses would run past their areas. A single allocation lets closeDisplay release everything
// through the Screen's address.
U32 XServer::createScreen(KThread* thread, U32 displayAddress) {
    KMemory* memory = thread->memory;
    U32 visualCount = 0;
    for (U32 depth : depths) {
        visualCount += static_cast<U32>(getVisualsOfDepth(depth).size());
    }
    U32 depthCount = static_cast<U32>(depths.size());
    U32 size = Screen::SIZE + Visual::SIZE * visualCount + Depth::SIZE * depthCount;
    U32 block = thread->process->alloc(thread, size);
    if (!block) {
        return 0;
    }
    memory->memset(block, 0, size);
    U32 visualAt = block + Screen::SIZE;
    U32 depthAt = visualAt + Visual::SIZE * visualCount;
    U32 firstDepth = depthAt;
    for (U32 depth : depths) {
        std::vector<std::shared_ptr<Visual>> visuals = getVisualsOfDepth(depth);
        // Takes visualAt before the inner loop advances it, so the record points at its own first
        // visual; a depth without visuals gets a null pointer.
        Depth record{depth, static_cast<U32>(visuals.size()), visuals.empty() ? 0 : visualAt};
        for (const std::shared_ptr<Visual>& visual : visuals) {
            visual->write(memory, visualAt);
            visualAt += Visual::SIZE;
        }
        record.write(memory, depthAt);
        depthAt += Depth::SIZE;
    }
    std::shared_ptr<KNativeScreen> host = KNativeSystem::getScreen();
    std::shared_ptr<XWindow> rootWindow = getRoot();
    U32 width = rootWindow->getWidth();
    U32 height = rootWindow->getHeight();
    // The host screen's size takes precedence; the root window's is used only when there is no
    // host screen.
    if (host) {
        width = host->screenWidth();
        height = host->screenHeight();
    }
    Screen screen{};
    screen.display = displayAddress;
    screen.root = rootWindow->id;
    screen.width = width;
    screen.height = height;
    // The fraction is cut off, not rounded: 1920 gives 508 and 1080 gives 285.
    screen.mwidth = static_cast<U32>(width * 0.2646);
    screen.mheight = static_cast<U32>(height * 0.2646);
    screen.ndepths = depthCount;
    screen.depths = firstDepth;
    screen.root_depth = depths.empty() ? 0 : depths.front();
    // The visual array starts right after the Screen, so this is the first visual written, which
    // belongs to the first depth in the list that has any.
    screen.root_visual = block + Screen::SIZE;
    screen.cmap = getDefaultColorMap()->id;
    screen.white_pixel = 0xFFFFFF;
    screen.black_pixel = 0;
    screen.write(memory, block);
    return block;
}

// Builds the guest's Display record first and enters the connection in displays last, so a lookup
// by id cannot find it half made. Returns the record's guest address, or 0 on failure.
U32 XServer::openDisplay(KThread* thread) {
    KProcess* process = thread->process.get();
    KMemory* memory = thread->memory;
    U32 record = process->alloc(thread, Display::SIZE);
    U32 pair = process->alloc(thread, 8);
    if (!record || !pair) {
        process->free(record);
        process->free(pair);
        return 0;
    }
    if (static_cast<S32>(ksocketpair(thread, 1, 1, 0, pair, 0)) != 0) {
        process->free(record);
        process->free(pair);
        return 0;
    }
    // The pair buffer is two 32-bit descriptors, the guest's end first; it is only scratch space
    // and is freed once both are read.
    S32 guestFd = static_cast<S32>(memory->readd(pair));
    S32 serverFd = static_cast<S32>(memory->readd(pair + 4));
    process->free(pair);
    // Yields null when the descriptor is missing or is not a unix socket. wakeGuest and
    // drainWakeBytes test for that and then do nothing.
    auto socketOf = [process](S32 fd) {
        std::shared_ptr<KFileDescriptor> descriptor = process->getFileDescriptor(fd);
        return descriptor ? std::dynamic_pointer_cast<KUnixSocketObject>(descriptor->kobject) : nullptr;
    };
    std::shared_ptr<KUnixSocketObject> guestEnd = socketOf(guestFd);
    std::shared_ptr<KUnixSocketObject> serverEnd = socketOf(serverFd);

    memory->memset(record, 0, Display::SIZE);
    U32 vendor = process->createString(thread, BString::copy(VENDOR));
    U32 minKeycode, maxKeycode;
    XKeyboard::getMinMaxKeycodes(minKeycode, maxKeycode);
    auto put = [memory, record](size_t offset, U32 value) { memory->writed(record + static_cast<U32>(offset), value); };
    put(offsetof(Display, fd), static_cast<U32>(guestFd));
    put(offsetof(Display, proto_major_version), 11);
    put(offsetof(Display, proto_minor_version), 4);
    put(offsetof(Display, vendor), vendor);
    put(offsetof(Display, byte_order), 0);
    put(offsetof(Display, bitmap_bit_order), 0);
    put(offsetof(Display, release), 1);
    // Matches the initial lastSerial of 1, so the first serial is 2 whether it comes from the
    // record or from the host's count.
    put(offsetof(Display, request), 1);
    // Shares the vendor string, so closeDisplay must free it once only, through the vendor field.
    put(offsetof(Display, display_name), vendor);
    put(offsetof(Display, nscreens), 1);
    put(offsetof(Display, min_keycode), minKeycode);
    put(offsetof(Display, max_keycode), maxKeycode);
    put(offsetof(Display, screens), createScreen(thread, record));

    U32 displayId = getNextId();
    // This field is how later calls get from a guest Display address back to the DisplayData.
    put(offsetof(Display, displayId), displayId);
    auto display = std::make_shared<DisplayData>(record, displayId, getRoot()->id, thread->process, guestFd,
                                                 serverFd, guestEnd, serverEnd);
    std::scoped_lock lock(displaysMutex);
    displays.set(displayId, display);
    return record;
}

// The connection leaves the table before its guest memory is freed, so no new lookup by id can
// reach a freed record. The vendor and screens addresses are read from the record, which therefore
// has to be freed last.
U32 XServer::closeDisplay(KThread* thread, const std::shared_ptr<DisplayData>& display) {
    ungrabPointerOfDisplay(display->id);
    {
        std::scoped_lock lock(displaysMutex);
        displays.remove(display->id);
    }
    KMemory* memory = thread->memory;
    U32 record = display->displayAddress;
    KProcess* process = thread->process.get();
    process->free(memory->readd(record + offsetof(Display, vendor)));
    process->free(memory->readd(record + offsetof(Display, screens)));
    process->free(record);
    return 0;
}

std::shared_ptr<DisplayData> XServer::getDisplayDataByAddressOfDisplay(KThread* thread, U32 address) {
    U32 id = thread->memory->readd(address + offsetof(Display, displayId));
    std::shared_ptr<DisplayData> display = getDisplayDataById(id);
    // The id comes from guest memory and may hold any value, so a connection of another process is
    // refused here and looks the same as an unknown one.
    if (display && display->processId != thread->process->id) {
        return nullptr;
    }
    return display;
}

// Drops the connections of the ended process, then the windows they created. No guest memory is
// freed here, unlike in closeDisplay. Each table's lock is released before the next step, so
// displaysMutex and windowsMutex are never nested here and destroyWindowTree runs with neither
// held.
void XServer::processExit(U32 pid) {
    forgetKeysymNamesOf(pid);
    std::vector<U32> gone;
    {
        std::scoped_lock lock(displaysMutex);
        for (auto& slot : displays) {
            if (slot.value->processId == pid) {
                gone.push_back(slot.key);
            }
        }
        // Ids are gathered first and removed afterwards, so the table is not changed while it is
        // being iterated.
        for (U32 id : gone) {
            displays.remove(id);
        }
    }
    if (gone.empty()) {
        return;
    }
    std::vector<U32> owned;
    {
        std::scoped_lock lock(windowsMutex);
        for (auto& slot : windows) {
            if (std::find(gone.begin(), gone.end(), slot.value->displayId) != gone.end()) {
                owned.push_back(slot.key);
            }
        }
    }
    // Parents are older than their children (reparenting aside): oldest first takes most
    // subtrees whole; windows already gone with a parent are skipped.
    std::sort(owned.begin(), owned.end());
    for (U32 id : owned) {
        destroyWindowTree(id);
    }
}
