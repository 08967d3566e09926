// The environment, FSAVE and FXSAVE images, written to and read from a plain byte array that
// stands in for guest memory.

#include <random>
#include <vector>

#include "emulation/cpu/common/fpu_image.h"
#include "fpu_fixture.h"

namespace {

constexpr U32 BASE = 0x1000;

// Wider accesses are built from byte ones, low byte first, as x86 orders them. Offsets go through
// at(), so an access outside the 1024 bytes throws; an address below BASE wraps to a huge offset
// and throws too.
class ByteMemory {
public:
    ByteMemory() : bytes(1024, 0xCC) {}

    U8 readb(U32 a) { return bytes.at(a - BASE); }
    U16 readw(U32 a) { return static_cast<U16>(readb(a) | readb(a + 1) << 8); }
    U32 readd(U32 a) { return readw(a) | static_cast<U32>(readw(a + 2)) << 16; }
    U64 readq(U32 a) { return readd(a) | static_cast<U64>(readd(a + 4)) << 32; }
    void writeb(U32 a, U8 v) { bytes.at(a - BASE) = v; }
    void writew(U32 a, U16 v) {
        writeb(a, static_cast<U8>(v));
        writeb(a + 1, static_cast<U8>(v >> 8));
    }
    void writed(U32 a, U32 v) {
        writew(a, static_cast<U16>(v));
        writew(a + 2, static_cast<U16>(v >> 16));
    }
    void writeq(U32 a, U64 v) {
        writed(a, static_cast<U32>(v));
        writed(a + 4, static_cast<U32>(v >> 32));
    }

    // Bytes written: the first and one past the last offset no longer holding the fill.
    U32 writtenEnd() const {
        // The last differing offset wins, so gaps inside an image still count towards its size. A
        // final byte written as 0xCC would be missed, and an untouched array gives 0.
        U32 end = 0;
        for (U32 i = 0; i < bytes.size(); ++i)
            if (bytes[i] != 0xCC)
                end = i + 1;
        return end;
    }

    std::vector<U8> bytes;
};

// Refers to the fixture's own unit, so changes made by fxrstor are visible through fpu. The
// fixture initialises it as an aggregate, which makes the member order matter.
struct ImageCpu {
    FPU& fpu;
    struct {
        U64 uq[2];
    } xmm[8] = {};
    U32 mxcsr = 0x1F80;
    ByteMemory* memory;
    void setMxcsr(U32 value) { mxcsr = value; }
};

class FpuImageTest : public FpuTest {
protected:
    // Only the address of memory is taken here, which is valid although memory is constructed
    // after cpu.
    ImageCpu cpu{fpu, {}, 0x1F80, &memory};
    ByteMemory memory;
};

}  // namespace

TEST_F(FpuImageTest, EnvironmentSizeFollowsCodeSize) {
    fpu_image::storeEnvironment(fpu, &memory, BASE, true);
    EXPECT_EQ(memory.writtenEnd(), 28u);
    EXPECT_EQ(memory.readd(BASE), 0x037Fu);
    // The tag word is the third of seven fields: at offset 8 when fields take 4 bytes, at 4 when
    // they take 2. All ones means eight empty registers.
    EXPECT_EQ(memory.readd(BASE + 8), 0xFFFFu);

    ByteMemory small;
    fpu_image::storeEnvironment(fpu, &small, BASE, false);
    EXPECT_EQ(small.writtenEnd(), 14u);
    EXPECT_EQ(small.readw(BASE + 4), 0xFFFF);
}

TEST_F(FpuImageTest, LoadedEnvironmentRecomputesEs) {
    fpu_image::storeEnvironment(fpu, &memory, BASE, true);
    memory.writed(BASE, 0x037B);              // ZM clear
    // The image holds ZE without ES, so the ES seen after loading can only come from pairing ZE
    // with the unmasked ZM.
    memory.writed(BASE + 4, FPU::SW_ZE | 3 << 11);
    memory.writed(BASE + 12, 0x12345678);     // instruction offset, echoed back
    fpu_image::loadEnvironment(fpu, &memory, BASE, true);
    EXPECT_EQ(fpu.SW() & FPU::SW_ES, FPU::SW_ES);
    EXPECT_EQ(fpu.top, 3u);
    EXPECT_EQ(fpu.envPointers[0], 0x12345678u);
}

TEST_F(FpuImageTest, SaveWritesWholeStateThenInitialises) {
    pushDouble(1.0);
    pushExtended(2.0L);
    fpu.SetCW(0x0C7F);
    fpu_image::saveState(fpu, &memory, BASE, true);
    EXPECT_EQ(memory.writtenEnd(), 108u);
    EXPECT_EQ(memory.readq(BASE + 28), 0x8000000000000000ull);  // ST(0) = 2
    EXPECT_EQ(memory.readw(BASE + 36), 0x4000);
    // Registers follow the 28-byte environment at 10 bytes apiece, so ST(1) starts at 38 and its
    // exponent word is at 46.
    EXPECT_EQ(memory.readw(BASE + 46), 0x3FFF);                 // ST(1) = 1
    EXPECT_EQ(fpu.cw, 0x037Fu);
    EXPECT_EQ(fpu.GetTag(nullptr), 0xFFFFu);

    ByteMemory small;
    fpu_image::saveState(fpu, &small, BASE, false);
    EXPECT_EQ(small.writtenEnd(), 94u);
}

TEST_F(FpuImageTest, RestorePlacesFirstValueAtTop) {
    fpu_image::saveState(fpu, &memory, BASE, true);
    // With TOP at 5, the first register slot has to land in physical register 5.
    memory.writed(BASE + 4, 5 << 11);
    memory.writed(BASE + 8, 0);  // all valid
    memory.writeq(BASE + 28, 0xC000000000000000ull);
    memory.writew(BASE + 36, 0x3FFF);
    fpu_image::restoreState(fpu, &memory, BASE, true);
    EXPECT_EQ(fpu.top, 5u);
    EXPECT_EQ(fpu.regs80[5].significand, 0xC000000000000000ull);
    EXPECT_FALSE(fpu.isDouble[5]);
    EXPECT_EQ(st(0), 1.5L);
}

TEST_F(FpuImageTest, FxsaveAfterFinit) {
    fpu_image::fxsave(&cpu, BASE);
    EXPECT_EQ(memory.readw(BASE), 0x037F);
    EXPECT_EQ(memory.readw(BASE + 2), 0);
    EXPECT_EQ(memory.readb(BASE + 4), 0);
    EXPECT_EQ(memory.readd(BASE + 24), 0x1F80u);
    EXPECT_EQ(memory.readd(BASE + 28), 0x0000FFFFu);
    EXPECT_EQ(memory.readb(BASE + 42), 0xCC);   // register padding is not written
    // XMM registers start at 160 and take 16 bytes each: 160 + 8 * 16 = 288.
    EXPECT_EQ(memory.writtenEnd(), 288u);
}

TEST_F(FpuImageTest, FxsaveSlotsFollowTopAndRoundTrip) {
    pushDouble(1.0);
    pushDouble(2.0);
    pushDouble(3.0);
    cpu.xmm[2].uq[1] = 0x0123456789ABCDEFull;
    fpu_image::fxsave(&cpu, BASE);
    EXPECT_EQ(memory.readw(BASE + 2) >> 11, 5);
    EXPECT_EQ(memory.readw(BASE + 32 + 8), 0x4000);  // 3.0
    EXPECT_EQ(memory.readw(BASE + 48 + 8), 0x4000);  // 2.0
    EXPECT_EQ(memory.readw(BASE + 64 + 8), 0x3FFF);  // 1.0
    // Slots run in stack order, but the abridged tag has one bit per physical register: three
    // pushes fill 7, 6 and 5, giving 0xE0.
    EXPECT_EQ(memory.readb(BASE + 4), 0xE0);
    EXPECT_EQ(memory.readq(BASE + 160 + 32 + 8), 0x0123456789ABCDEFull);

    // Clearing both register sets first means the values checked below must come from the image.
    fpu.FINIT();
    cpu.xmm[2].uq[1] = 0;
    fpu_image::fxrstor(&cpu, BASE);
    EXPECT_EQ(fpu.top, 5u);
    EXPECT_EQ(st(0), 3.0L);
    EXPECT_EQ(st(2), 1.0L);
    EXPECT_EQ(fpu.GetTag(nullptr, fpu.STV(3)), FPU::TAG_Empty);
    EXPECT_EQ(cpu.xmm[2].uq[1], 0x0123456789ABCDEFull);
}

TEST_F(FpuImageTest, FxsaveInMmxModeShowsMmxRegisters) {
    fpu.startMMX();
    fpu.regs80[1].significand = 0x1122334455667788ull;
    fpu_image::fxsave(&cpu, BASE);
    // MMX mode has TOP at 0, so physical register 1 appears in the second slot, at 32 + 16.
    EXPECT_EQ(memory.readq(BASE + 48), 0x1122334455667788ull);
    EXPECT_EQ(memory.readb(BASE + 4), 0xFF);
}

TEST_F(FpuImageTest, FxrstorOfAbridgedTagOneLeavesOnlyRegisterZero) {
    fpu_image::fxsave(&cpu, BASE);
    memory.writeb(BASE + 4, 0x01);
    memory.writeq(BASE + 32, 0);
    memory.writew(BASE + 40, 0);
    fpu_image::fxrstor(&cpu, BASE);
    EXPECT_EQ(fpu.GetTag(nullptr), 0xFFFDu);  // register 0 reads as zero, the rest empty
}

TEST_F(FpuImageTest, FxrstorThenFxsaveReproducesTheImage) {
    std::mt19937 random(0x5EED0301);
    ByteMemory source;
    for (U8& b : source.bytes)
        b = static_cast<U8>(random());
    source.writew(BASE, 0x037F);  // masked, so ES comes out clear
    cpu.memory = &source;
    fpu_image::fxrstor(&cpu, BASE);
    cpu.memory = &memory;
    fpu_image::fxsave(&cpu, BASE);
    EXPECT_EQ(memory.readw(BASE), source.readw(BASE));
    EXPECT_EQ(memory.readw(BASE + 2), source.readw(BASE + 2) & ~FPU::SW_ES);
    EXPECT_EQ(memory.readb(BASE + 4), source.readb(BASE + 4));
    EXPECT_EQ(memory.readd(BASE + 24), source.readd(BASE + 24));
    // Only the 10 value bytes of an x87 slot are compared, because its padding is random in the
    // source and never written in the copy.
    for (U32 i = 0; i < 8; ++i) {
        EXPECT_EQ(memory.readq(BASE + 32 + 16 * i), source.readq(BASE + 32 + 16 * i));
        EXPECT_EQ(memory.readw(BASE + 40 + 16 * i), source.readw(BASE + 40 + 16 * i));
        EXPECT_EQ(memory.readq(BASE + 160 + 16 * i), source.readq(BASE + 160 + 16 * i));
        EXPECT_EQ(memory.readq(BASE + 168 + 16 * i), source.readq(BASE + 168 + 16 * i));
    }
}
