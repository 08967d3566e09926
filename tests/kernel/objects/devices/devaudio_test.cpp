// The OSS devices over recording stand-ins for the host audio and MIDI output.

#include <vector>

#include "kernel/devs/devaudio.h"
#include "kernel/objects/objectkernel.h"
#include "platform/knativesystem.h"
#include "platform/sdl/kdspaudio.h"
#include "platform/sdl/knativeaudio.h"

namespace {

class RecordingDsp : public KDspAudio {
public:
    void openAudio(U32 f, U32 s, U32 c) override {
        opened.push_back({f, s, c});
        open = true;
    }
    void soundEnabled() override {}
    bool isOpen() override { return open; }
    void closeAudio() override { open = false; }
    S32 writeAudio(const U8*, U32 length) override { return static_cast<S32>(length); }
    U32 getFragmentSize() override { return 1024; }
    void setFragmentSize(U32) override {}
    U32 getBufferSize() override { return 0; }
    U32 getBufferCapacity() override { return 8192; }
    bool isWriteReady() override { return true; }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>&, U32) override {}

    struct Open {
        U32 format, speed, channels;
        bool operator==(const Open&) const = default;
    };
    std::vector<Open> opened;
    bool open = false;
};

class RecordingMidi : public KNativeAudio {
public:
    bool load() override { return true; }
    U32 midiOutOpen() override { isOpen = true; return 0; }
    U32 midiOutClose() override { return 0; }
    U32 midiOutData(U32 data) override { shortMessages.push_back(data); return 0; }
    U32 midiOutLongData(const U8* data, U32 length) override {
        longMessages.emplace_back(data, data + length);
        return 0;
    }
    U32 midiOutGetNumDevs() override { return 1; }
    U32 midiOutGetVolume() override { return 0; }
    U32 midiOutSetVolume(U32) override { return 0; }
    U32 midiOutReset() override { return 0; }
    BString midiOutGetName(U32) override { return BString::copy("Stand-in MIDI"); }
    bool midiOutIsOpen() override { return isOpen; }

    bool isOpen = false;
    std::vector<U32> shortMessages;
    std::vector<std::vector<U8>> longMessages;
};

class AudioDeviceTest : public ObjectKernel {
protected:
    static constexpr U32 ARGUMENT = DATA + 0x100;

    U32 ioctl(FsOpenNode& device, U32 request, U32 value) {
        memory->writed(ARGUMENT, value);
        thread->cpu->reg[2] = ARGUMENT;
        return device.ioctl(thread, request);
    }
    // An OSS request word: read bit, size 4, the number.
    static U32 readRequest(U32 number) { return 0xC0040000 | number; }
    static U32 writeRequest(U32 number) { return 0x40040000 | number; }

    void sequence(DevSequencer& device, const std::vector<U8>& bytes) {
        std::vector<U8> events;
        for (U8 byte : bytes) {
            events.insert(events.end(), {5, byte, 0, 0});
        }
        ASSERT_EQ(device.writeNative(events.data(), static_cast<U32>(events.size())), events.size());
    }
};

TEST_F(AudioDeviceTest, DspOpensWithItsSettingsAtTheFirstWrite) {
    auto audio = std::make_shared<RecordingDsp>();
    DevDsp dsp(node("/"), 2, audio);
    U8 samples[4] = {};
    ASSERT_EQ(dsp.writeNative(samples, 4), 4u);
    ASSERT_EQ(audio->opened.size(), 1u);
    EXPECT_EQ(audio->opened[0], (RecordingDsp::Open{8, 11025, 1}));

    EXPECT_EQ(ioctl(dsp, readRequest(0x5005), 0x10), 0u);
    EXPECT_EQ(memory->readd(ARGUMENT), 0x10u);
    EXPECT_FALSE(audio->open) << "a new format closes the output";
    EXPECT_EQ(ioctl(dsp, readRequest(0x5005), 2), 0u);
    EXPECT_EQ(memory->readd(ARGUMENT), 8u);
    EXPECT_EQ(ioctl(dsp, readRequest(0x5005), 0), 0u);
    EXPECT_EQ(memory->readd(ARGUMENT), 8u);
    // An unknown format the caller cannot be told about is refused instead of ending the run.
    EXPECT_EQ(static_cast<S32>(ioctl(dsp, writeRequest(0x5005), 0x1000)), -22);
    EXPECT_EQ(ioctl(dsp, readRequest(0x5006), 6), 0u);
    EXPECT_EQ(memory->readd(ARGUMENT), 2u);
    EXPECT_EQ(ioctl(dsp, readRequest(0x5002), 22050), 0u);
    ASSERT_EQ(dsp.writeNative(samples, 4), 4u);
    EXPECT_EQ(audio->opened.back(), (RecordingDsp::Open{8, 22050, 2}));
    EXPECT_EQ(static_cast<S32>(ioctl(dsp, readRequest(0x5003), 3)), -22);
    EXPECT_EQ(static_cast<S32>(ioctl(dsp, 0x5016, 0)), -22);
    EXPECT_EQ(static_cast<S32>(ioctl(dsp, 0x1234, 0)), -19);
    thread->cpu->reg[2] = ARGUMENT;
    ASSERT_EQ(dsp.ioctl(thread, 0x8010500C), 0u);
    EXPECT_EQ(memory->readd(ARGUMENT), 8u);
    EXPECT_EQ(memory->readd(ARGUMENT + 8), 1024u);
    EXPECT_EQ(memory->readd(ARGUMENT + 12), 8192u);
}

TEST_F(AudioDeviceTest, MixerInformationRecords) {
    DevMixer mixer(node("/"), 2);
    thread->cpu->reg[2] = DATA + 0x1000;
    ASSERT_EQ(mixer.ioctl(thread, 0x81B05807), 0u);
    EXPECT_EQ(get(DATA + 0x1000 + 4, 14), std::string("Zembrel mixer") + '\0');
    EXPECT_EQ(get(DATA + 0x1000 + 404, 9), std::string("/dev/dsp") + '\0');
    ASSERT_EQ(mixer.ioctl(thread, 0x81A45801 | (0x1A4 << 16)), 0u);
    EXPECT_EQ(get(DATA + 0x1000, 10), std::string("OSS/Linux") + '\0');
    EXPECT_EQ(memory->readd(DATA + 0x1000 + 64), 0x40000u);
    EXPECT_EQ(memory->readb(DATA + 0x1000 + 68), 100u);
    EXPECT_EQ(memory->readd(DATA + 0x1000 + 204), 201u);
    EXPECT_EQ(static_cast<S32>(mixer.ioctl(thread, 0x5807)), -19);
}

TEST_F(AudioDeviceTest, SequencerBytesBecomeMidiMessages) {
    auto midi = std::make_shared<RecordingMidi>();
    DevSequencer sequencer(node("/"), 2, midi);
    // Running status: the second note is sent with the first one's status.
    sequence(sequencer, {0x90, 0x3C, 0x40, 0x3C, 0x00});
    EXPECT_TRUE(midi->isOpen);
    EXPECT_EQ(midi->shortMessages, (std::vector<U32>{0x403C90, 0x003C90}));
    // A real-time byte inside a message goes out at once and leaves the message whole.
    midi->shortMessages.clear();
    sequence(sequencer, {0x80, 0x3C, 0xF8, 0x00});
    EXPECT_EQ(midi->shortMessages, (std::vector<U32>{0xF8, 0x003C80}));
    std::vector<U8> sysex = {0xF0};
    for (int i = 0; i < 100; i++) {
        sysex.push_back(static_cast<U8>(i));
    }
    sysex.push_back(0xF7);
    sequence(sequencer, sysex);
    ASSERT_EQ(midi->longMessages.size(), 1u);
    EXPECT_EQ(midi->longMessages[0].size(), 102u);
    EXPECT_EQ(midi->longMessages[0].back(), 0xF7);
    // With sound off nothing is sent, and the write still takes all.
    KNativeSystem::soundEnabled = false;
    midi->shortMessages.clear();
    sequence(sequencer, {0x90, 0x3C, 0x40});
    EXPECT_TRUE(midi->shortMessages.empty());
    KNativeSystem::soundEnabled = true;
    thread->cpu->reg[2] = DATA + 0x1000;
    memory->writed(DATA + 0x1000 + 32, 0);
    ASSERT_EQ(sequencer.ioctl(thread, 0x5C00510C), 0u);
    EXPECT_EQ(get(DATA + 0x1000, 14), std::string("Stand-in MIDI") + '\0');
}

}  // namespace
