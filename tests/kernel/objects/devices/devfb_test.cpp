// The frame buffer: screen information, colour map bounds, reads and writes within the buffer
// and the mapping at its fixed guest address.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "kernel/devs/devfb.h"
#include "kernel/objects/objectkernel.h"
#include "platform/sdl/sdldispatch.h"

namespace {

constexpr U32 SMEM_START = 0xF8000000;

class FrameBufferTest : public ObjectKernel {
protected:
    void SetUp() override {
        ObjectKernel::SetUp();
        markMainThread();  // host window work runs inline; with the host video not started it makes none
        device = std::make_unique<DevFB>(node("/"), 2);
    }
    U32 ioctl(U32 request, U32 argument = DATA) {
        thread->cpu->reg[2] = argument;
        return device->ioctl(thread, request);
    }

    // A 32-bit mode at DATA, the other fields as they are (the frame buffer is one for the run).
    void writeMode(U32 width, U32 height, U32 virtualHeight) {
        ASSERT_EQ(ioctl(0x4600), 0u);
        memory->writed(DATA, width);
        memory->writed(DATA + 4, height);
        memory->writed(DATA + 8, width);
        memory->writed(DATA + 12, virtualHeight);
        memory->writed(DATA + 24, 32);
    }

    std::unique_ptr<DevFB> device;
};

// Every size the guest gives is checked against the 8 MiB pixel buffer and the 256-entry colour
// map before anything is copied, including products that wrap in 32 bits.
TEST_F(FrameBufferTest, GuestSizesOutsideTheBuffersAreRefused) {
    writeMode(320, 240, 240);
    ASSERT_EQ(ioctl(0x4601), 0u);
    struct Mode {
        U32 width, height, virtualHeight;
        const char* what;
    };
    const Mode modes[] = {
        {0, 240, 240, "no width"},
        {320, 0, 240, "no height"},
        {320, 480, 240, "taller than its virtual height"},
        {2048, 1025, 1025, "one row beyond the buffer"},
        {0x40000000, 1, 1, "a byte count that wraps to 0 in 32 bits"},
        {0x10000, 0x10000, 0x10000, "a pixel count that wraps in 32 bits"},
    };
    for (const Mode& mode : modes) {
        writeMode(mode.width, mode.height, mode.virtualHeight);
        EXPECT_EQ(static_cast<S32>(ioctl(0x4601)), -22) << mode.what;
    }
    EXPECT_EQ(device->length(), 320 * 240 * 4) << "a refused mode leaves the current one";
    writeMode(2048, 1024, 1024);
    EXPECT_EQ(ioctl(0x4601), 0u) << "exactly the buffer";
    EXPECT_EQ(static_cast<S32>(device->map(thread, 0, 0x1000000, 3, 1, 0)), -12) << "a mapping beyond the buffer";

    struct Range {
        U32 start, count;
        S32 result;
    };
    const Range ranges[] = {{256, 1, -22}, {0, 257, -22}, {255, 2, -22}, {0xFFFFFFFF, 2, -22}, {0, 256, 0},
                            {256, 0, 0}};
    U32 cmap = DATA + 0x300;
    for (U32 channel = 0; channel < 3; channel++) {
        memory->writed(cmap + 8 + 4 * channel, DATA + 0x400 + 0x200 * channel);
    }
    for (const Range& range : ranges) {
        memory->writed(cmap, range.start);
        memory->writed(cmap + 4, range.count);
        EXPECT_EQ(static_cast<S32>(ioctl(0x4604, cmap)), range.result) << range.start << "+" << range.count;
        EXPECT_EQ(static_cast<S32>(ioctl(0x4605, cmap)), range.result) << range.start << "+" << range.count;
    }
    // A table the guest cannot reach.
    memory->writed(cmap, 0);
    memory->writed(cmap + 4, 16);
    memory->writed(cmap + 12, 0x7FFF0000);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4604, cmap)), -14);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4601, 0x7FFF0000)), -14);
}

// A mode set waits for the main thread to rebuild the window; the main thread presents in the
// meantime and must not wait for anything the mode set holds.
TEST_F(FrameBufferTest, AModeSetWaitingForTheMainThreadLetsItPresent) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    registerSdlCustomEvent();
    U32 type = sdlCustomEvent.load();
    writeMode(320, 240, 240);
    U32 result = 1;
    std::thread guest([&] {
        thread->cpu->reg[2] = DATA;
        result = device->ioctl(thread, 0x4601);  // not the main thread: dispatched
    });
    SDL_Event event;
    // Bounded only far beyond any load.
    for (int i = 0; i < 60000 && SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, type, type) != 1; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, type, type), 1) << "the window work never reached the queue";
    auto present = std::async(std::launch::async, [] { return flipFB(); });
    if (present.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "flipFB is blocked by the waiting mode set\n");
        std::abort();  // the two threads wait for each other for ever
    }
    present.get();
    runSdlCallback(static_cast<SdlCallback*>(event.user.data1));
    guest.join();
    EXPECT_EQ(result, 0u);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(FrameBufferTest, ModeSetDecidesLayoutAndIsBounded) {
    ASSERT_EQ(ioctl(0x4600), 0u);
    EXPECT_EQ(memory->readd(DATA + 36), 8u) << "red length";
    EXPECT_EQ(memory->readd(DATA + 88), 300u) << "height in millimetres";
    memory->writed(DATA, 640);
    memory->writed(DATA + 4, 480);
    memory->writed(DATA + 8, 640);
    memory->writed(DATA + 12, 480);
    memory->writed(DATA + 24, 32);
    ASSERT_EQ(ioctl(0x4601), 0u);
    ASSERT_EQ(ioctl(0x4602, DATA + 0x200), 0u);
    EXPECT_EQ(memory->readd(DATA + 0x200 + 16), SMEM_START);
    EXPECT_EQ(memory->readd(DATA + 0x200 + 20), 640u * 480 * 4);
    EXPECT_EQ(memory->readd(DATA + 0x200 + 44), 2560u);
    ASSERT_EQ(ioctl(0x4600), 0u);
    EXPECT_EQ(memory->readd(DATA + 32), 16u);
    EXPECT_EQ(memory->readd(DATA + 44), 8u);
    EXPECT_EQ(memory->readd(DATA + 56), 0u);
    // A mode larger than the buffer is refused.
    memory->writed(DATA, 4096);
    memory->writed(DATA + 4, 4096);
    memory->writed(DATA + 12, 4096);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4601)), -22);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4699)), -1);
}

TEST_F(FrameBufferTest, ColourMapRangesStayInside) {
    U32 cmap = DATA + 0x300;
    memory->writed(cmap, 250);
    memory->writed(cmap + 4, 6);
    for (U32 channel = 0; channel < 3; channel++) {
        memory->writed(cmap + 8 + 4 * channel, DATA + 0x400 + 0x40 * channel);
        for (U32 k = 0; k < 6; k++) {
            memory->writew(DATA + 0x400 + 0x40 * channel + 2 * k, static_cast<U16>(channel * 100 + k));
        }
    }
    ASSERT_EQ(ioctl(0x4605, cmap), 0u);
    memory->memset(DATA + 0x400, 0, 0x100);
    ASSERT_EQ(ioctl(0x4604, cmap), 0u);
    EXPECT_EQ(memory->readw(DATA + 0x400 + 0x80 + 10), 205u);
    memory->writed(cmap + 4, 7);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4605, cmap)), -22);
    memory->writed(cmap, 0xFFFFFFF0);
    memory->writed(cmap + 4, 0x20);
    EXPECT_EQ(static_cast<S32>(ioctl(0x4604, cmap)), -22);
}

TEST_F(FrameBufferTest, MappingSharesThePixelsWithReadsAndWrites) {
    EXPECT_EQ(device->map(thread, 0, 4096, 3, 1, 0), SMEM_START);
    EXPECT_EQ(device->map(thread, 0, 4096, 3, 1, 0), SMEM_START) << "a second mapping reuses the pages";
    // The pages carry the flags of an ordinary mapping with the protection asked for.
    MMU& entry = getMemData(memory)->entry(SMEM_START >> 12);
    EXPECT_EQ(entry.getFlags(), static_cast<U32>(PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE | PAGE_SHARED));
    EXPECT_EQ(device->map(thread, 0, 4096, 1, 2, 0), SMEM_START);
    EXPECT_EQ(entry.getFlags(), static_cast<U32>(PAGE_ALLOCATED | PAGE_READ)) << "read-only and private";
    EXPECT_EQ(device->map(thread, 0, 4096, 3, 1, 0), SMEM_START);
    EXPECT_EQ(static_cast<S32>(device->map(thread, 0x40000000, 4096, 3, 0x11, 0)), -22);
    memory->writed(SMEM_START + 8, 0x00FF8040);
    device->seek(8);
    U8 bytes[4];
    ASSERT_EQ(device->readNative(bytes, 4), 4u);
    EXPECT_EQ(bytes[0], 0x40);
    U8 pixel[4] = {1, 2, 3, 4};
    device->seek(12);
    ASSERT_EQ(device->writeNative(pixel, 4), 4u);
    EXPECT_EQ(memory->readd(SMEM_START + 12), 0x04030201u);
    // The file pointer stops at the end of the buffer.
    EXPECT_EQ(device->seek(0x7FFFFFFF), device->length());
    EXPECT_EQ(device->readNative(bytes, 4), 0u);
    EXPECT_EQ(device->writeNative(pixel, 4), 0u);
}

}  // namespace
