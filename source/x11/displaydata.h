#ifndef ZEMBREL_X11_DISPLAYDATA_H
#define ZEMBREL_X11_DISPLAYDATA_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/bhashtable.h"
#include "util/types.h"
#include "x11/guestheldlock.h"
#include "x11/xevent.h"

class KProcess;
class KThread;
class KUnixSocketObject;

// One display connection of a guest process: its guest Display record, the local socket pair
// that carries wake-up bytes, the event queue, the masks the client selected on windows, its X
// context data and its XRandR size list.
//
// Only the process that opened a connection uses it (the server refuses other processes). The
// guest library locks the event queue across gate calls (lock, get, remove, unlock) with
// eventLock; producers on other threads append under queueMutex alone, which never waits for the
// guest, so the indexes the guest reads stay valid (appends go to the back) and no producer holds
// a server lock while a guest decides when to unlock.
class DisplayData {
public:
    DisplayData(U32 displayAddress, U32 id, U32 rootId, const std::shared_ptr<KProcess>& process,
                S32 guestFd, S32 serverFd, const std::shared_ptr<KUnixSocketObject>& guestEnd,
                const std::shared_ptr<KUnixSocketObject>& serverEnd);
    ~DisplayData();
    DisplayData(const DisplayData&) = delete;
    DisplayData& operator=(const DisplayData&) = delete;

    // Queues a copy at the back (at the front for a put-back) and wakes the guest: one byte on
    // the server end while the guest end has none to read.
    void putEvent(const XEvent& event, bool front);
    // The guest's queue lock, kept across calls; lockEvents answers the number of queued events
    // (0 when the thread is being ended and took nothing).
    U32 lockEvents(KThread* thread);
    void unlockEvents(KThread* thread);
    // The event at index, 0 the oldest; false when there is none.
    bool getEvent(U32 index, XEvent& out);
    // Removes the event at index when there is one; an emptied queue leaves no wake-up byte.
    void removeEvent(U32 index);
    // Takes out the oldest event of that type and window; false when there is none.
    bool findAndRemoveEvent(KThread* thread, U32 window, U32 type, XEvent& out);
    U32 eventCount();

    U32 getEventMask(U32 window);
    void setEventMask(U32 window, U32 mask);
    U32 getInput2Mask(U32 window);
    // The mask store's result: 0.
    U32 setInput2Mask(U32 window, U32 mask);

    // The next serial: the Display record's request counter, incremented in the owning
    // process's memory. When that memory cannot be written (the record was unmapped, the
    // process has gone) the serial still advances on the host.
    U32 getNextEventSerial();

    // X context data: 0 found (value in out) or 2 (XCNOENT).
    U32 getContextData(U32 resource, U32 context, U32& out);
    U32 setContextData(U32 resource, U32 context, U32 value);
    U32 deleteContextData(U32 resource, U32 context);

    // The XRandR lists, built on first use and never rebuilt.
    struct XrrCache {
        U32 sizes = 0;      // guest address of the size list
        U32 sizeCount = 0;
        U32 rates = 0;      // guest address of the one-entry rate list
        U32 width[6] = {};
        U32 height[6] = {};
    };
    XrrCache& xrrSizes(KThread* thread);
    U32 xrrRates(KThread* thread);

    const U32 displayAddress;
    const U32 id;
    const U32 rootId;
    const S32 guestFd;
    const S32 serverFd;
    const std::weak_ptr<KProcess> process;
    const U32 processId;

    GuestHeldLock displayLock{"DisplayData::displayLock"};
    std::atomic<bool> locked{false};
    GuestHeldLock eventLock{"DisplayData::eventLock"};

private:
    // The caller holds queueMutex.
    void wakeGuest();
    void drainWakeBytes();
    bool ownerAlive();

    // Both ends stay with the connection, so a guest that closes or reuses their descriptors
    // cannot make the server write into another object.
    const std::shared_ptr<KUnixSocketObject> guestEnd;
    const std::shared_ptr<KUnixSocketObject> serverEnd;

    std::mutex queueMutex;
    std::deque<XEvent> queue;  // guarded by queueMutex

    std::mutex maskMutex;
    BHashTable<U32, U32> eventMasks;   // guarded by maskMutex
    BHashTable<U32, U32> input2Masks;  // guarded by maskMutex

    std::mutex contextMutex;
    BHashTable<U32, std::shared_ptr<BHashTable<U32, U32>>> contexts;  // guarded by contextMutex

    std::mutex serialMutex;
    U32 lastSerial = 1;  // guarded by serialMutex

    std::mutex xrrMutex;
    std::unique_ptr<XrrCache> xrrCache;  // guarded by xrrMutex
};

// The screen sizes offered for a host display mode of w x h, largest first.
std::vector<std::pair<U32, U32>> xrrSizeList(U32 w, U32 h);
// The XRandR helpers of the screen-configuration calls.
U32 XrrGetSizes(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 screen, U32 countOut);
bool XrrGetSize(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 index, U32& width, U32& height);
U32 XrrRates(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 screen, U32 sizeIndex, U32 countOut);
U32 XrrConfigCurrentRate();
U32 XrrConfigCurrentConfiguration(KThread* thread, const std::shared_ptr<DisplayData>& display, U32 rotationOut);

#endif
