#ifndef ZEMBREL_PLATFORM_LINUX_PLATFORM_H
#define ZEMBREL_PLATFORM_LINUX_PLATFORM_H

#include <vector>

#include "util/bstring.h"
#include "util/types.h"

class KThread;
class CPU;

// The emulator's thin layer over the host operating system for everything that is not media.
class Platform {
public:
    Platform() = delete;

    struct ListNodeResult {
        BString name;
        bool isDirectory = false;
    };

    static void init();
    static U64 getSystemTimeAsMicroSeconds();
    static void startMicroCounter();
    static U64 getMicroCounter();
    // One host sleep; an interrupted sleep is not resumed.
    static U32 nanoSleep(U64 nanoseconds);
    static U32 getCpuCount();
    // The calling host thread's processor-time clock and thread id, for reading its usage from
    // other threads while it runs.
    static void currentThreadCpuClock(S32& clock, S32& threadId);
    // User and system microseconds a running host thread has used: the calling thread's exactly,
    // another's total exactly with its system part at the host's tick resolution. Zero when the
    // host cannot tell.
    static void threadCpuTimes(S32 clock, S32 threadId, U64& user, U64& system);
    static U32 getCpuFreqMHz() { return 0; }
    static U32 getCpuCurScalingFreqMHz(U32) { return 0; }
    static U32 getCpuMaxScalingFreqMHz(U32) { return 0; }
    static void setCurrentThreadPriorityHigh();
    static void setCpuAffinityForThread(KThread* thread, U32 count);
    // Host page size in 4096-byte guest pages, computed once.
    static U32 getPageAllocationGranularity();
    static U32 getPagePermissionGranularity();
    static void* reserveNativeMemory64k(U32 count);
    static int commitNativeMemoryPage(void* address);
    static void releaseNativeMemory(void* address, U64 length);
    // Appends the entries of a host folder, "." and ".." left out; false when it cannot be opened.
    static bool listNodes(const BString& path, std::vector<ListNodeResult>& results);
    static int nativeSocketPair(int fds[2]);
    static BString procStat();
    static BString getResourceFilePath(const BString& name);

    // Granularity from a host page size; exposed so that hosts with other page sizes are testable.
    static U32 granularityForPageSize(long pageSize) { return pageSize >= 4096 ? (U32)(pageSize / 4096) : 1; }
    // Splits a sleep into host seconds and nanoseconds.
    static void splitNanoseconds(U64 nanoseconds, U64& seconds, U64& remainder) {
        seconds = nanoseconds / 1000000000ull;
        remainder = nanoseconds % 1000000000ull;
    }
};

// The small hooks the mobile build supplies to the host services.
void MacPlatormSetThreadPriority();
BString MacPlatformGetResourcePath(const BString& name);
// Guest interrupt 0x99: the OpenGL bridge does nothing in this build.
void callOpenGL(CPU* cpu, U32 value);

// A 40-byte record in the layout of the Windows pixel format descriptor.
#pragma pack(push, 1)
struct tagPixelFormat {
    U16 nSize;
    U16 nVersion;
    U32 dwFlags;
    U8 iPixelType;
    U8 cColorBits;
    U8 cRedBits;
    U8 cRedShift;
    U8 cGreenBits;
    U8 cGreenShift;
    U8 cBlueBits;
    U8 cBlueShift;
    U8 cAlphaBits;
    U8 cAlphaShift;
    U8 cAccumBits;
    U8 cAccumRedBits;
    U8 cAccumGreenBits;
    U8 cAccumBlueBits;
    U8 cAccumAlphaBits;
    U8 cDepthBits;
    U8 cStencilBits;
    U8 cAuxBuffers;
    U8 iLayerType;
    U8 bReserved;
    U32 dwLayerMask;
    U32 dwVisibleMask;
    U32 dwDamageMask;
};
#pragma pack(pop)
static_assert(sizeof(tagPixelFormat) == 40);

S32 getPixelFormats(tagPixelFormat* formats, S32 capacity);

#endif
