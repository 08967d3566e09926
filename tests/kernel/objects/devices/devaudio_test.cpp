// The OSS devices over recording stand-ins for the host audio and MIDI output.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/devs/devaudio.h"
#include "kernel/ksystem.h"
#include "kernel/objects/objectkernel.h"
#include "platform/sdl/kdspaudio.h"
#include "platform/sdl/knativeaudio.h"
#include "util/zembrelcondition.h"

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

// An output with room for a set number of bytes; the test frees room and wakes the registered
// poller as the host's drain timer would.
class LimitedDsp : public KDspAudio {
public:
    void openAudio(U32, U32, U32) override { open = true; }
    void soundEnabled() override {}
    bool isOpen() override { return open; }
    void closeAudio() override { open = false; }
    S32 writeAudio(const U8* data, U32 length) override {
        std::scoped_lock lock(mutex);
        if (!room) {
            return -11;
        }
        U32 n = std::min(length, room);
        room -= n;
        taken.insert(taken.end(), data, data + n);
        return static_cast<S32>(n);
    }
    U32 getFragmentSize() override { return 1024; }
    void setFragmentSize(U32) override {}
    U32 getBufferSize() override { return 0; }
    U32 getBufferCapacity() override { return 4096; }
    bool isWriteReady() override {
        std::scoped_lock lock(mutex);
        return room != 0;
    }
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& condition, U32 events) override {
        std::scoped_lock lock(mutex);
        waiter = events ? condition : nullptr;
    }
    // True while a writer waits registered on a full output.
    bool writerWaits() {
        std::scoped_lock lock(mutex);
        return waiter && !room;
    }
    void wake(U32 freed) {
        std::shared_ptr<ZembrelCondition> condition;
        {
            std::scoped_lock lock(mutex);
            room += freed;
            condition = waiter;
        }
        if (condition) {
            std::scoped_lock lock(condition->mutex);
            condition->signalAll();
        }
    }
    std::vector<U8> bytesTaken() {
        std::scoped_lock lock(mutex);
        return taken;
    }

    std::atomic<bool> open{false};
    std::mutex mutex;
    U32 room = 3000;  // guarded by mutex
    std::vector<U8> taken;  // guarded by mutex
    std::shared_ptr<ZembrelCondition> waiter;  // guarded by mutex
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

// Waits until the writer sleeps on the full output, bounded only far beyond any load.
bool waitForBlockedWriter(LimitedDsp& audio) {
    for (int i = 0; i < 60000 && !audio.writerWaits(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return audio.writerWaits();
}

// Writes the samples as `guest` from a host thread of its own and interrupts that guest thread
// once the write waits for room; what the write returned. The writer is woken and joined even
// when it was not seen waiting, so that such a failure fails the test instead of ending the run.
U32 writeInterruptedWhileWaiting(KThread* guest, DevDsp& dsp, LimitedDsp& audio, std::vector<U8>& samples) {
    U32 written = 0;
    std::thread writer([&] {
        KThread::runningThread = guest;
        written = dsp.writeNative(samples.data(), static_cast<U32>(samples.size()));
        KThread::runningThread = nullptr;
    });
    EXPECT_TRUE(waitForBlockedWriter(audio)) << "the write never waited for room";
    {
        std::scoped_lock sync(guest->waitingCondSync);
        guest->interrupted = 1;
    }
    audio.wake(0);
    writer.join();
    return written;
}

TEST_F(AudioDeviceTest, BlockingDspWriteTakesTheWholeBufferAndNonBlockingAShortCount) {
    std::vector<U8> samples(10000);
    for (size_t i = 0; i < samples.size(); i++) {
        samples[i] = static_cast<U8>(i * 7);
    }
    // Non-blocking: what fits, then EAGAIN.
    auto nonBlockingAudio = std::make_shared<LimitedDsp>();
    DevDsp nonBlocking(node("/"), 0x802, nonBlockingAudio);
    EXPECT_EQ(nonBlocking.writeNative(samples.data(), 10000), 3000u);
    EXPECT_EQ(static_cast<S32>(nonBlocking.writeNative(samples.data(), 10000)), -11);

    // Blocking: the write waits for room until every byte is taken, in order.
    auto audio = std::make_shared<LimitedDsp>();
    DevDsp dsp(node("/"), 2, audio);
    U32 written = 0;
    std::thread writer([&] { written = dsp.writeNative(samples.data(), 10000); });
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(waitForBlockedWriter(*audio)) << "round " << round;
        audio->wake(3000);
    }
    writer.join();
    EXPECT_EQ(written, 10000u);
    EXPECT_EQ(audio->bytesTaken(), samples);
    EXPECT_FALSE(audio->waiter) << "the wait's registration is undone";
}

TEST_F(AudioDeviceTest, SignalStopsABlockingDspWriteWithWhatWasTaken) {
    auto audio = std::make_shared<LimitedDsp>();
    DevDsp dsp(node("/"), 2, audio);
    std::vector<U8> samples(5000);
    EXPECT_EQ(writeInterruptedWhileWaiting(thread, dsp, *audio, samples), 3000u)
        << "the bytes already taken, as Linux reports a write a signal cut short";

    // Interrupted before any byte: the call restarts after the handler.
    audio->room = 0;
    EXPECT_EQ(static_cast<S32>(writeInterruptedWhileWaiting(thread, dsp, *audio, samples)), K_WAIT_INTERRUPTED);
}

// The host output itself with sound off: its silent queue drains at the real-time rate and the
// drain timer wakes the blocked writer, which asks the same output from its own thread.
TEST_F(AudioDeviceTest, BlockingDspWriteWithSoundOffWaitsForTheSilentQueue) {
    KSystem::soundEnabled = false;
    {
        DevDsp dsp(node("/"), 2, KDspAudio::createDspAudio());
        EXPECT_EQ(ioctl(dsp, readRequest(0x5005), 0x10), 0u);
        EXPECT_EQ(ioctl(dsp, readRequest(0x5002), 22050), 0u);
        // Twice the 5,512-byte window of 22,050 Hz mono 16-bit: the second half waits for the first.
        std::vector<U8> samples(11024);
        EXPECT_EQ(dsp.writeNative(samples.data(), 11024), 11024u);
        EXPECT_LE(dsp.audio->getBufferSize(), 5512u);
    }
    KDspAudio::shutdown();
    KSystem::soundEnabled = true;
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
    KSystem::soundEnabled = false;
    midi->shortMessages.clear();
    sequence(sequencer, {0x90, 0x3C, 0x40});
    EXPECT_TRUE(midi->shortMessages.empty());
    KSystem::soundEnabled = true;
    thread->cpu->reg[2] = DATA + 0x1000;
    memory->writed(DATA + 0x1000 + 32, 0);
    ASSERT_EQ(sequencer.ioctl(thread, 0x5C00510C), 0u);
    EXPECT_EQ(get(DATA + 0x1000, 14), std::string("Stand-in MIDI") + '\0');
}

}  // namespace
