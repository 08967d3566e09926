// Fuzzes the pixel operations of pixmaps: each input is a list of operations with raw 32-bit
// coordinates and sizes on a few pixmaps of 8-, 16- and 32-bit pixels, and image data in guest
// memory at raw offsets. AddressSanitizer reports any access outside a buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/kmemory/kmemory.h"
#include "kernel/kprocess.h"
#include "kernel/kthread.h"
#include "support/testkernel/testcpu.h"
#include "x11/xdrawable.h"

TEST_CPU_ALLOCATOR

namespace {

constexpr U32 GUEST_DATA = 0x10000000;
constexpr U32 GUEST_DATA_SIZE = 0x10000;

// Reads the input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool done() const { return at >= size; }
    U8 byte() { return at < size ? data[at++] : 0; }
    U32 word() {
        U32 value = 0;
        for (int i = 0; i < 4; i++) {
            value |= static_cast<U32>(byte()) << (8 * i);
        }
        return value;
    }
    // Mostly small values around the pixmaps, sometimes any 32-bit value.
    S32 coordinate() {
        U8 kind = byte();
        return kind < 200 ? static_cast<S32>(static_cast<S8>(byte())) : static_cast<S32>(word());
    }
    U32 length() { return static_cast<U32>(coordinate()); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

struct Guest {
    Guest() {
        process = std::make_shared<KProcess>(10);
        process->memory = KMemory::create(process.get());
        thread = std::make_unique<KThread>(11, process);
        process->addThread(thread.get());
        getMemData(process->memory.get())->allocPages(GUEST_DATA >> 12, GUEST_DATA_SIZE >> 12,
                                                      PAGE_READ | PAGE_WRITE | PAGE_ALLOCATED, 0, nullptr);
        std::vector<U8> fill(GUEST_DATA_SIZE);
        for (size_t i = 0; i < fill.size(); i++) {
            fill[i] = static_cast<U8>(i * 31);
        }
        process->memory->memcpy(GUEST_DATA, fill.data(), GUEST_DATA_SIZE);
        // Images the operations allocate come from the process's guest heap.
    }
    std::shared_ptr<KProcess> process;
    std::unique_ptr<KThread> thread;
};

std::shared_ptr<Visual> visualOfBits(U32 bits) {
    auto visual = std::make_shared<Visual>();
    visual->bits_per_rgb = bits;
    return visual;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Guest guest;
    static const std::shared_ptr<Visual> visuals[3] = {visualOfBits(8), visualOfBits(16), visualOfBits(32)};
    Input input(data, size);
    KThread* thread = guest.thread.get();
    ChangeThread running(thread);

    std::vector<std::unique_ptr<XPixmap>> pixmaps;
    for (int i = 0; i < 4; i++) {
        U32 width = input.byte() % 70;
        U32 height = input.byte() % 70;
        pixmaps.push_back(std::make_unique<XPixmap>(width, height, 24, visuals[input.byte() % 3]));
    }
    auto gc = std::make_unique<XGC>(nullptr);
    while (!input.done()) {
        XPixmap& target = *pixmaps[input.byte() % pixmaps.size()];
        XPixmap& source = *pixmaps[input.byte() % pixmaps.size()];
        gc->values.function = input.byte() % 2 ? 3 : 6;
        gc->values.foreground = input.word();
        U8 op = input.byte() % 7;
        S32 x = input.coordinate(), y = input.coordinate();
        S32 x2 = input.coordinate(), y2 = input.coordinate();
        U32 w = input.length(), h = input.length();
        switch (op) {
        case 0:
            target.fillRectangle(thread, gc.get(), x, y, w, h);
            break;
        case 1:
            // Lines on pixels of other sizes end the emulator by design.
            if (target.bitsPerPixel() == 32) {
                target.drawLine(thread, gc.get(), x, y, input.byte() % 2 ? x : x2, input.byte() % 2 ? y : y2);
            }
            break;
        case 2:
            if (target.bitsPerPixel() == 32) {
                target.drawRectangle(thread, gc.get(), x, y, w, h);
            }
            break;
        case 3:
            target.copy(thread, gc.get(), source, x, y, w, h, x2, y2);
            break;
        case 4: {
            U32 address = GUEST_DATA + input.word() % (GUEST_DATA_SIZE + 0x2000);
            target.copyImageData(thread, gc.get(), address, input.word() % 1024, target.bitsPerPixel(), x, y, x2, y2,
                                 w, h);
            break;
        }
        case 5: {
            XImage image{};
            image.width = input.length();
            image.height = input.length();
            image.bytes_per_line = input.word() % 1024;
            image.bits_per_pixel = target.bitsPerPixel();
            image.data = GUEST_DATA + input.word() % (GUEST_DATA_SIZE + 0x2000);
            target.putImage(thread, gc.get(), image, x, y, x2, y2, w, h);
            break;
        }
        case 6: {
            // Small areas only: the image is allocated in full in guest memory.
            U32 image = target.getImage(thread, x, y, w % 200, h % 200, 0xFFFFFFFF, 2, 0, 0, 0);
            if (image) {
                guest.process->free(guest.process->memory->readd(image + offsetof(XImage, data)));
                guest.process->free(image);
            }
            break;
        }
        }
    }
    return 0;
}
