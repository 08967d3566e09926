// The frame buffer /dev/fb0: screen information, colour map, reads, writes and the mapping at
// its fixed guest address; presented through SDL on the main thread.

#include "kernel/devs/devfb.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "emulation/cpu/common/cpu.h"
#include "emulation/softmmu/soft_mmu.h"
#include "emulation/softmmu/soft_ram.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "platform/sdl/knativescreen.h"
#include "platform/sdl/sdldispatch.h"

namespace {

constexpr U32 SMEM_START = 0xF8000000;
// The pixel buffer: the first mode's smem_len, which no later mode may exceed.
constexpr U32 BUFFER_BYTES = 0x800000;
constexpr U32 VAR_WORDS = 36;
constexpr U32 K_MAP_SHARED = 0x01;
constexpr U32 K_MAP_FIXED = 0x10;
constexpr U32 K_PROT_READ = 0x1;
constexpr U32 K_PROT_WRITE = 0x2;
constexpr U32 K_PROT_EXEC = 0x4;
enum VarField : U32 { XRES = 0, YRES, XRES_VIRTUAL, YRES_VIRTUAL, XOFFSET, YOFFSET, BITS_PER_PIXEL, GRAYSCALE,
                      RED_OFFSET, RED_LENGTH, RED_MSB, GREEN_OFFSET, GREEN_LENGTH, GREEN_MSB, BLUE_OFFSET,
                      BLUE_LENGTH, BLUE_MSB, TRANSP_OFFSET, TRANSP_LENGTH, TRANSP_MSB, NONSTD, ACTIVATE,
                      HEIGHT, WIDTH };

struct FixedInfo {
    char id[16] = "Zembrel FB";
    U32 smemStart = SMEM_START;
    U32 smemLen = BUFFER_BYTES;
    U32 type = 0;
    U32 typeAux = 0;
    U32 visual = 2;
    U16 xpanstep = 0;
    U16 ypanstep = 0;
    U16 ywrapstep = 0;
    U32 lineLength = 12800;
    U32 mmioStart = 0;
    U32 mmioLen = 0;
    U32 accel = 0;
    U16 capabilities = 0;
};

// The one frame buffer of the emulator. mutex guards the screen information and the colour map;
// the pixels are guest memory once mapped and are copied without it. The host window, renderer
// and texture belong to the main thread, which never takes mutex while it presents, so a guest
// thread that holds mutex may wait for the main thread without a deadlock.
struct FrameBuffer {
    std::mutex mutex;
    // Held by a mode set across its state change and its window rebuild, so two mode sets
    // cannot leave a window of one mode with the screen information of the other. Lock order:
    // setupMutex, then mutex; the main thread takes neither while presenting.
    std::mutex setupMutex;
    bool initialised = false;
    U32 var[VAR_WORDS] = {};
    FixedInfo fix;
    U16 cmap[3][256] = {};
    std::atomic<U8*> pixels{nullptr};  // BUFFER_BYTES, page aligned, never freed
    SDL_Window* window = nullptr;      // main thread only
    SDL_Renderer* renderer = nullptr;  // main thread only
    SDL_Texture* texture = nullptr;    // main thread only
    // The texture's size: what a present uploads, whatever mode is being set meanwhile.
    U32 textureWidth = 0;   // main thread only
    U32 textureHeight = 0;  // main thread only
};

FrameBuffer& fb() {
    static FrameBuffer buffer;
    return buffer;
}

U8* pixels() {
    FrameBuffer& state = fb();
    std::scoped_lock lock(state.mutex);
    if (!state.pixels.load()) {
        U8* buffer = static_cast<U8*>(std::aligned_alloc(K_PAGE_SIZE, BUFFER_BYTES));
        memset(buffer, 0, BUFFER_BYTES);
        state.pixels = buffer;
    }
    return state.pixels;
}

// Caller holds the mutex.
void initialise(FrameBuffer& state) {
    if (state.initialised) {
        return;
    }
    U32 width = 800;
    U32 height = 600;
    U32 depth = 32;
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        width = screen->screenWidth();
        height = screen->screenHeight();
        depth = screen->screenBpp();
    }
    state.var[XRES] = state.var[XRES_VIRTUAL] = width;
    state.var[YRES] = state.var[YRES_VIRTUAL] = height;
    state.var[BITS_PER_PIXEL] = depth;
    state.var[RED_LENGTH] = state.var[GREEN_LENGTH] = state.var[BLUE_LENGTH] = 8;
    state.var[HEIGHT] = 300;
    state.var[WIDTH] = 400;
    state.initialised = true;
}

// Sets the fields a mode decides; the caller holds mutex.
void applyMode(FrameBuffer& state) {
    U32 width = state.var[XRES];
    state.fix.visual = 2;
    state.var[RED_OFFSET] = 16;
    state.var[GREEN_OFFSET] = 8;
    state.var[BLUE_OFFSET] = 0;
    state.var[RED_LENGTH] = state.var[GREEN_LENGTH] = state.var[BLUE_LENGTH] = 8;
    state.fix.lineLength = width * 4;
    state.fix.smemLen = state.var[YRES_VIRTUAL] * width * 4;
    state.fix.type = 0;
}

// Rebuilds the host window for a mode on the main thread; the caller holds setupMutex only.
void fbSetupScreen(FrameBuffer& state, U32 width, U32 height) {
    sdlDispatch([&state, width, height]() -> U32 {
        if (state.texture) {
            SDL_DestroyTexture(state.texture);
        }
        if (state.renderer) {
            SDL_DestroyRenderer(state.renderer);
        }
        if (state.window) {
            SDL_DestroyWindow(state.window);
        }
        state.texture = nullptr;
        state.renderer = nullptr;
        state.window = nullptr;
        state.textureWidth = 0;
        state.textureHeight = 0;
        // With video off the host library's video part was never started; creating a window
        // would start it behind the user's back and show one anyway.
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            return 0;
        }
        state.window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, static_cast<int>(width),
                                        static_cast<int>(height), SDL_WINDOW_SHOWN);
        state.renderer = state.window ? SDL_CreateRenderer(state.window, -1, 0) : nullptr;
        if (state.renderer) {
            state.texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              static_cast<int>(width), static_cast<int>(height));
        }
        if (state.texture) {
            state.textureWidth = width;
            state.textureHeight = height;
        }
        if (state.window) {
            SDL_ShowCursor(0);
        }
        return 0;
    });
}

U32 ioctlArgument(KThread* thread) {
    return thread->cpu ? thread->cpu->reg[2] : 0;
}

}  // namespace

DevFB::DevFB(const std::shared_ptr<FsNode>& node, U32 flags) : FsVirtualOpenNode(node, flags) {
    FrameBuffer& state = fb();
    std::scoped_lock lock(state.mutex);
    initialise(state);
}

S64 DevFB::length() {
    FrameBuffer& state = fb();
    std::scoped_lock lock(state.mutex);
    return state.fix.smemLen;
}

S64 DevFB::seek(S64 position) {
    S64 limit = length();
    filePointer = static_cast<U64>(std::clamp<S64>(position, 0, limit));
    return static_cast<S64>(filePointer);
}

U32 DevFB::readNative(U8* buffer, U32 len) {
    U64 limit = static_cast<U64>(length());
    U32 count = filePointer >= limit ? 0 : static_cast<U32>(std::min<U64>(len, limit - filePointer));
    if (count) {
        memcpy(buffer, pixels() + filePointer, count);
        filePointer += count;
    }
    return count;
}

U32 DevFB::writeNative(U8* buffer, U32 len) {
    U64 limit = static_cast<U64>(length());
    U32 count = filePointer >= limit ? 0 : static_cast<U32>(std::min<U64>(len, limit - filePointer));
    if (count) {
        memcpy(pixels() + filePointer, buffer, count);
        filePointer += count;
    }
    return count;
}

U32 DevFB::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    U32 argument = ioctlArgument(thread);
    FrameBuffer& state = fb();
    if (request == 0x4601) {
        return putScreenInfo(thread);
    }
    std::scoped_lock lock(state.mutex);
    switch (request) {
    case 0x4600:  // FBIOGET_VSCREENINFO
        if (!memory->canWrite(argument, 160)) {
            return static_cast<U32>(-K_EFAULT);
        }
        for (U32 i = 0; i < VAR_WORDS; i++) {
            memory->writed(argument + 4 * i, state.var[i]);
        }
        memory->memset(argument + 4 * VAR_WORDS, 0, 16);
        return 0;
    case 0x4602: {  // FBIOGET_FSCREENINFO
        if (!memory->canWrite(argument, 62)) {
            return static_cast<U32>(-K_EFAULT);
        }
        const FixedInfo& fix = state.fix;
        memory->memcpy(argument, fix.id, 16);
        memory->writed(argument + 16, fix.smemStart);
        memory->writed(argument + 20, fix.smemLen);
        memory->writed(argument + 24, fix.type);
        memory->writed(argument + 28, fix.typeAux);
        memory->writed(argument + 32, fix.visual);
        memory->writew(argument + 36, fix.xpanstep);
        memory->writew(argument + 38, fix.ypanstep);
        memory->writew(argument + 40, fix.ywrapstep);
        memory->writed(argument + 44, fix.lineLength);
        memory->writed(argument + 48, fix.mmioStart);
        memory->writed(argument + 52, fix.mmioLen);
        memory->writed(argument + 56, fix.accel);
        memory->writew(argument + 60, fix.capabilities);
        return 0;
    }
    case 0x4604:    // FBIOGETCMAP
    case 0x4605: {  // FBIOPUTCMAP
        if (!memory->canRead(argument, 24)) {
            return static_cast<U32>(-K_EFAULT);
        }
        U32 start = memory->readd(argument);
        U32 count = memory->readd(argument + 4);
        // The guest's range must lie inside the 256 entries of each channel.
        if (start > 256 || count > 256 - start) {
            return static_cast<U32>(-K_EINVAL);
        }
        bool get = request == 0x4604;
        for (U32 channel = 0; channel < 3; channel++) {
            U32 table = memory->readd(argument + 8 + 4 * channel);
            if (count && !(get ? memory->canWrite(table, count * 2) : memory->canRead(table, count * 2))) {
                return static_cast<U32>(-K_EFAULT);
            }
            for (U32 k = 0; k < count; k++) {
                if (get) {
                    memory->writew(table + 2 * k, state.cmap[channel][start + k]);
                } else {
                    state.cmap[channel][start + k] = memory->readw(table + 2 * k);
                }
            }
        }
        return 0;
    }
    case 0x4606:  // FBIOPAN_DISPLAY
        return memory->canRead(argument, 4 * VAR_WORDS) ? 0 : static_cast<U32>(-K_EFAULT);
    case 0x4611:  // FBIOBLANK
        return 0;
    default:
        return static_cast<U32>(-1);
    }
}

// FBIOPUT_VSCREENINFO: takes the guest's mode and rebuilds the host window for it.
U32 DevFB::putScreenInfo(KThread* thread) {
    KMemory* memory = thread->memory;
    U32 argument = ioctlArgument(thread);
    if (!memory->canRead(argument, 4 * VAR_WORDS)) {
        return static_cast<U32>(-K_EFAULT);
    }
    U32 wanted[VAR_WORDS];
    for (U32 i = 0; i < VAR_WORDS; i++) {
        wanted[i] = memory->readd(argument + 4 * i);
    }
    // A mode whose pixels would not fit the buffer is refused, not mapped past its end.
    U64 bytes = static_cast<U64>(wanted[YRES_VIRTUAL]) * wanted[XRES] * 4;
    if (!wanted[XRES] || !wanted[YRES] || wanted[YRES] > wanted[YRES_VIRTUAL] || bytes > BUFFER_BYTES) {
        return static_cast<U32>(-K_EINVAL);
    }
    FrameBuffer& state = fb();
    std::scoped_lock setup(state.setupMutex);
    {
        std::scoped_lock lock(state.mutex);
        memcpy(state.var, wanted, sizeof(wanted));
        applyMode(state);
    }
    // The pixels exist from the first mode on, so the main loop presents (and keeps its drawing
    // cadence) from its next pass instead of sleeping until something else wakes it.
    pixels();
    // Without mutex: the main thread may be presenting while this waits for it.
    fbSetupScreen(state, wanted[XRES], wanted[YRES]);
    return 0;
}

U32 DevFB::map(KThread* thread, U32 address, U32 len, S32 prot, S32 flags, U64) {
    // The buffer lives at one guest address only.
    if ((flags & K_MAP_FIXED) && address != SMEM_START) {
        return static_cast<U32>(-K_EINVAL);
    }
    U8* buffer = pixels();
    U32 smemLen = static_cast<U32>(length());
    U64 size = len < smemLen ? smemLen : (static_cast<U64>(len) + K_PAGE_MASK) & ~U64{K_PAGE_MASK};
    if (size > BUFFER_BYTES) {
        return static_cast<U32>(-K_ENOMEM);
    }
    KMemory* memory = thread->memory;
    std::scoped_lock lock(*memory);
    KMemoryData* data = getMemData(memory);
    U32 first = SMEM_START >> 12;
    U32 count = static_cast<U32>(size >> 12);
    for (U32 i = 0; i < count; i++) {
        MMU& entry = data->entry(first + i);
        bool ours = entry.getPageType() == RW && entry.getRamPtr() == buffer + static_cast<size_t>(i) * K_PAGE_SIZE;
        if (entry.getPageType() != Invalid && !ours) {
            return static_cast<U32>(-K_ENOMEM);  // something else lives where the buffer goes
        }
    }
    // The flags an ordinary mapping with this protection would get; a later mapping's win.
    U32 pageFlags = PAGE_ALLOCATED | ((prot & (K_PROT_READ | K_PROT_WRITE)) ? PAGE_READ : 0) |
                    ((prot & K_PROT_WRITE) ? PAGE_WRITE : 0) | ((prot & K_PROT_EXEC) ? PAGE_EXEC : 0) |
                    ((flags & K_MAP_SHARED) ? PAGE_SHARED : 0);
    for (U32 i = 0; i < count; i++) {
        MMU& entry = data->entry(first + i);
        if (entry.getPageType() == Invalid) {
            RamPage page = ramPageAllocNative(buffer + static_cast<size_t>(i) * K_PAGE_SIZE);
            entry.setPage(memory, first + i, RW, page);
            ramPageRelease(page);  // the entry holds its own use
        }
        entry.setFlags(pageFlags);
        entry.onPageChanged();
    }
    return SMEM_START;
}

FsOpenNode* openDevFB(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevFB(node, flags);
}

bool flipFB() {
    FrameBuffer& state = fb();
    U8* buffer = state.pixels.load();
    if (!state.texture || !buffer) {
        return false;
    }
    // The texture's own pitch: a mode set in progress may already have changed line_length.
    SDL_UpdateTexture(state.texture, nullptr, buffer, static_cast<int>(state.textureWidth * 4));
    SDL_RenderClear(state.renderer);
    SDL_RenderCopy(state.renderer, state.texture, nullptr, nullptr);
    SDL_RenderPresent(state.renderer);
    return true;
}

U32 fbGetBpp() {
    FrameBuffer& state = fb();
    std::scoped_lock lock(state.mutex);
    return state.var[BITS_PER_PIXEL];
}
