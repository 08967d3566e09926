// The frame buffer: screen information, colour map bounds, reads and writes within the buffer
// and the mapping at its fixed guest address.

#include "kernel/devs/devfb.h"
#include "kernel/objects/objectkernel.h"
#include "platform/sdl/sdldispatch.h"

namespace {

constexpr U32 SMEM_START = 0xF8000000;

class FrameBufferTest : public ObjectKernel {
protected:
    void SetUp() override {
        ObjectKernel::SetUp();
        markMainThread();  // host window work runs inline; without a video driver it makes none
        device = std::make_unique<DevFB>(node("/"), 2);
    }
    U32 ioctl(U32 request, U32 argument = DATA) {
        thread->cpu->reg[2] = argument;
        return device->ioctl(thread, request);
    }

    std::unique_ptr<DevFB> device;
};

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
