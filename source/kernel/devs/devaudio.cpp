// The OSS devices /dev/dsp, /dev/mixer and /dev/sequencer over the host audio and MIDI output.

#include "kernel/devs/devaudio.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "emulation/cpu/common/cpu.h"
#include "kernel/kerrno.h"
#include "kernel/kmemory/kmemory.h"
#include "kernel/kpoll.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/sdl/kdspaudio.h"
#include "platform/sdl/knativeaudio.h"
#include "util/log.h"
#include "util/zembrelcondition.h"

namespace {

// The direction bit of an ioctl request number, set when the caller expects data back through its
// argument.
constexpr U32 READ_BIT = 0x80000000;
// Covers the last field writeAudioInfo stores, a word at offset 424. Both callers test this many
// bytes for writing before they call it.
constexpr U32 AUDIO_INFO_SIZE = 432;

// Bits of one sample of an OSS format as the output plays it.
U32 frameBits(U32 format) {
    // 0x40 falls to the default: DevDsp keeps it as a format of its own, but its samples are 8
    // bits wide.
    switch (format) {
    case 0x10: case 0x20: case 0x80: case 0x100: return 16;
    case 0x4000: return 32;
    default: return 8;
    }
}

// Bits 16 to 29 of a request carry the size of its argument: 0xC0045002 shifted right by 16 is
// 0xC004, and the mask leaves 4.
U32 requestSize(U32 request) {
    return (request >> 16) & 0x3FFF;
}

// A thread without a cpu yields address 0, which then goes through the same canRead and canWrite
// tests as any other address.
U32 ioctlArgument(KThread* thread) {
    return thread->cpu ? thread->cpu->reg[2] : 0;
}

// The terminator is copied too, so an empty text still writes one zero byte. Nothing is checked
// here; the caller must have tested the range.
void writeString(KMemory* memory, U32 address, const char* text) {
    memory->memcpy(address, text, static_cast<U32>(strlen(text) + 1));
}

// The oss_audioinfo record; the dsp and the mixer differ in name, formats and limits.
void writeAudioInfo(KMemory* memory, U32 at, bool dsp) {
    // Fields are placed by byte offset from the start of the guest's record, so each offset has to
    // stay as it is even when a neighbouring field changes.
    writeString(memory, at + 4, dsp ? "Zembrel audio" : "Zembrel mixer");
    memory->writed(at + 68, 0);
    memory->writed(at + 72, 0xFFFFFFFF);
    memory->writed(at + 76, 0x20000);
    memory->writed(at + 80, 0);
    // The two masks differ only in 0x4000, the 32-bit format, which the mixer's record leaves out.
    memory->writed(at + 84, dsp ? 0x4178 : 0x178);
    memory->writed(at + 88, 0);
    writeString(memory, at + 92, "");
    for (U32 offset = 156; offset <= 168; offset += 4) {
        memory->writed(at + offset, 0);
    }
    memory->writed(at + 172, 1);
    memory->writed(at + 176, 0);
    // The dsp's limits: 11025 to 48000 for the rate, then 1 to 2 channels. The mixer reports zeros
    // for all four.
    memory->writed(at + 180, dsp ? 11025 : 0);
    memory->writed(at + 184, dsp ? 48000 : 0);
    memory->writed(at + 188, dsp ? 1 : 0);
    memory->writed(at + 192, dsp ? 2 : 0);
    memory->writed(at + 196, 0);
    memory->writed(at + 200, 0);
    writeString(memory, at + 204, "");
    memory->writed(at + 236, 0);
    // Twenty words from offset 240 end at 320, exactly where the next string starts.
    for (U32 i = 0; i < 20; i++) {
        memory->writed(at + 240 + 4 * i, 0);
    }
    writeString(memory, at + 320, "");
    writeString(memory, at + 384, "");
    memory->writed(at + 400, 0xFFFFFFFF);
    writeString(memory, at + 404, "/dev/dsp");
    memory->writed(at + 420, 0);
    memory->writed(at + 424, 0);
}

// Message lengths by status byte; 0 for none (and for system exclusive, handled apart).
U32 midiMessageLength(U8 status) {
    // Lengths include the status byte itself. Bytes below 0x80 and undefined statuses get 0, which
    // makes MIDI_RawOutByte ignore the data that follows them.
    if (status >= 0x80 && status <= 0xBF) {
        return 3;
    }
    if (status >= 0xC0 && status <= 0xDF) {
        return 2;
    }
    if (status >= 0xE0 && status <= 0xEF) {
        return 3;
    }
    switch (status) {
    case 0xF1: case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: return 1;
    default: return 0;
    }
}

// The MIDI parser, one for the whole emulator; guarded by its mutex, so two writers do not
// interleave inside one message.
struct MidiParser {
    std::mutex mutex;
    // The last status byte below 0xF8. While it is 0xF0, data bytes are collected in sysex instead
    // of message.
    U32 status = 0;
    // 0 until the first status byte arrives, so stray data bytes before it are dropped.
    U32 messageLength = 0;
    // The next free slot of message.
    U32 position = 0;
    U8 message[4] = {};
    // Holds the leading 0xF0 as well, and its last slot is kept free for the closing 0xF7.
    U8 sysex[1024] = {};
    U32 sysexLength = 0;
};

MidiParser& parser() {
    // Built on first use and kept until the program ends, so a half-received message survives the
    // closing of the device that sent it.
    static MidiParser state;
    return state;
}

U32 packShort(const U8* bytes, U32 length) {
    // The first byte ends up lowest: 0x90, 0x3C, 0x64 become 0x643C90. More than 4 bytes would
    // shift past the 32-bit word.
    U32 packed = 0;
    for (U32 i = 0; i < length; i++) {
        packed |= static_cast<U32>(bytes[i]) << (8 * i);
    }
    return packed;
}

}  // namespace

DevDsp::DevDsp(const std::shared_ptr<FsNode>& node, U32 flags, std::shared_ptr<KDspAudio> audio)
    : FsVirtualOpenNode(node, flags), audio(std::move(audio)) {}

DevDsp::~DevDsp() {
    if (audio) {
        audio->closeAudio();
    }
}

U32 DevDsp::writeNative(U8* buffer, U32 len) {
    // Leaves before the open below, so an empty write does not start the host output.
    if (!len) {
        return 0;
    }
    if (!audio->isOpen()) {
        audio->openAudio(format, speed, channels);
    }
    S32 result = audio->writeAudio(buffer, len);
    bool complete = result >= 0 && static_cast<U32>(result) >= len;
    // What is left after this test is a blocking write that was taken in part or met a full
    // buffer. Hard errors and a result of 0 go back at once, since waiting for room would not help
    // them.
    if (isNonBlocking() || complete || (result < 0 && result != -K_EAGAIN) || result == 0) {
        return static_cast<U32>(result);
    }
    // A blocking open takes the whole buffer as OSS does, waiting for room instead of handing a
    // short count or EAGAIN to a program that never asked for non-blocking writes; the output's
    // drain timer wakes the wait. A signal or the thread's end stops it with what was taken.
    U32 written = result > 0 ? static_cast<U32>(result) : 0;
    // Registered once for the whole loop. The loop is left only by its condition or by break, so
    // the matching call with events 0 below is always reached; a return inside the loop would skip
    // it.
    auto wait = std::make_shared<ZembrelCondition>(BString::copy("DevDsp::writeWait"));
    audio->waitForEvents(wait, K_POLLOUT);
    // The output takes whole frames only; a trailing partial frame is left to the caller.
    U32 frame = std::max<U32>(1, channels * frameBits(format) / 8);
    while (len - written >= frame) {
        result = audio->writeAudio(buffer + written, len - written);
        if (result > 0) {
            written += static_cast<U32>(result);
            continue;
        }
        if (result != -K_EAGAIN) {
            break;
        }
        // Room is tested again under the condition's lock, so a signaller that takes the same lock
        // cannot slip in between the test and the wait. If room has appeared meanwhile, the loop
        // simply tries the write again.
        std::unique_lock<std::mutex> lock(wait->mutex);
        if (!audio->isWriteReady()) {
            wait->wait(lock);
            if (S32 woken = wakeUpResult()) {
                result = woken;
                break;
            }
        }
    }
    audio->waitForEvents(wait, 0);
    // Bytes already taken win over a later error: the caller sees a short count, because an error
    // code would make it send the same sound twice.
    if (written || result >= 0) {
        return written;
    }
    return static_cast<U32>(result);
}

bool DevDsp::isWriteReady() {
    return audio->isWriteReady();
}

void DevDsp::waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) {
    audio->waitForEvents(parentCondition, events);
}

U32 DevDsp::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    U32 argument = ioctlArgument(thread);
    bool wantsResult = (request & READ_BIT) != 0;
    U32 size = requestSize(request);
    // Leaves value untouched and returns false when the guest address cannot be read.
    auto readValue = [&](U32& value) {
        if (!memory->canRead(argument, 4)) {
            return false;
        }
        value = memory->readd(argument);
        return true;
    };
    // The setters store the new setting before they call this, so it stays in force even when the
    // answer ends in EFAULT.
    auto answer = [&](U32 value) {
        if (!memory->canWrite(argument, 4)) {
            return static_cast<U32>(-K_EFAULT);
        }
        memory->writed(argument, value);
        return 0u;
    };
    U32 value = 0;
    // Only the low 16 bits select the case, so the write-only and the read-write form of a request
    // share one; wantsResult tells them apart.
    switch (request & 0xFFFF) {
    case 0x5000:  // SNDCTL_DSP_RESET
        // The values after a reset are not those of a fresh open: the rate becomes 8000, where a
        // new node starts with 11025.
        audio->closeAudio();
        speed = 8000;
        channels = 1;
        format = 8;
        return 0;
    case 0x5002:  // SNDCTL_DSP_SPEED
        if (size != 4 || !readValue(value)) {
            return static_cast<U32>(-K_EINVAL);
        }
        speed = value;
        return wantsResult ? answer(speed) : 0;
    case 0x5003:  // SNDCTL_DSP_STEREO
        // The order matters: value is only meaningful for the last test once readValue has filled
        // it. 0 asks for mono and 1 for stereo, hence the + 1 below.
        if (size != 4 || !readValue(value) || value > 1) {
            return static_cast<U32>(-K_EINVAL);
        }
        // Repeating the current setting leaves the output open, so sound already playing is not
        // cut off.
        if (channels != value + 1) {
            audio->closeAudio();
        }
        channels = value + 1;
        return wantsResult ? answer(channels - 1) : 0;
    case 0x5005:  // SNDCTL_DSP_SETFMT
        if (size != 4 || !readValue(value)) {
            return static_cast<U32>(-K_EINVAL);
        }
        // A value of 0 is a query: the format stays and the answer reports it.
        if (value) {
            if (value != format) {
                audio->closeAudio();
            }
            switch (value) {
            // These are replaced by unsigned 8-bit: a program asking for 0x200 is answered 8 and
            // has to convert its samples itself. A value in neither list leaves the former format,
            // which the answer then shows.
            case 1: case 2: case 4: case 8: case 0x200:
                format = 8;
                break;
            case 0x10: case 0x20: case 0x40: case 0x80: case 0x100: case 0x4000:
                format = value;
                break;
            default:
                break;
            }
        }
        if (wantsResult) {
            return answer(format);
        }
        // Without room for the answer the caller cannot learn the format was not taken.
        return value && value != format ? static_cast<U32>(-K_EINVAL) : 0;
    case 0x5006:  // SNDCTL_DSP_CHANNELS
        if (!readValue(value)) {
            return static_cast<U32>(-K_EFAULT);
        }
        if (channels != value) {
            audio->closeAudio();
        }
        // Every count other than 1 becomes stereo. A request for 6 channels is answered 2, so the
        // program can see what it got.
        channels = value == 1 ? 1 : 2;
        return wantsResult ? answer(channels) : 0;
    case 0x500A:
        // Logged but reported as success, so the program carries on with the output's own fragment
        // size.
        klog("DevDsp::ioctl was not expecting SNDCTL_DSP_SETFRAGMENT");
        return 0;
    case 0x500B:  // SNDCTL_DSP_GETFMTS
        // Exactly the formats SETFMT keeps unchanged: 0x4000, 0x100, 0x80, 0x40, 0x20, 0x10 and 8.
        return answer(0x41F8);
    case 0x500C: {  // SNDCTL_DSP_GETOSPACE
        if (!memory->canWrite(argument, 16)) {
            return static_cast<U32>(-K_EFAULT);
        }
        U32 bytes = audio->getBufferCapacity();
        U32 fragmentSize = audio->getFragmentSize();
        // Rounds down to whole fragments and gives 0 when the output reports no fragment size,
        // which would otherwise divide by zero. A capacity of 65536 with fragments of 4096 gives
        // 16, stored as both the free and the total count.
        U32 fragments = fragmentSize ? bytes / fragmentSize : 0;
        memory->writed(argument, fragments);
        memory->writed(argument + 4, fragments);
        memory->writed(argument + 8, fragmentSize);
        memory->writed(argument + 12, bytes);
        return 0;
    }
    case 0x500F:  // SNDCTL_DSP_GETCAPS
        return answer(0x1000);
    case 0x5010:
        klog("DevDsp::ioctl was not expecting SNDCTL_DSP_SETTRIGGER");
        return 0;
    case 0x5012:
        klog("DevDsp::ioctl was not expecting SNDCTL_DSP_GETOPTR");
        return 0;
    case 0x5016:  // SNDCTL_DSP_SETDUPLEX
        return static_cast<U32>(-K_EINVAL);
    case 0x5017:
        klog("DevDsp::ioctl was not expecting SNDCTL_DSP_GETODELAY");
        return 0;
    case 0x580C:  // SNDCTL_ENGINEINFO
        if (!wantsResult) {
            return static_cast<U32>(-K_ENODEV);
        }
        // The whole record is tested before its first field is written, so a bad address gets
        // EFAULT and no partial record.
        if (!memory->canWrite(argument, AUDIO_INFO_SIZE)) {
            return static_cast<U32>(-K_EFAULT);
        }
        writeAudioInfo(memory, argument, true);
        return 0;
    default:
        return static_cast<U32>(-K_ENODEV);
    }
}

U32 DevMixer::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    U32 argument = ioctlArgument(thread);
    // Both requests answered below return data, so one without the read bit is turned away before
    // its argument is looked at.
    if (!(request & READ_BIT)) {
        return static_cast<U32>(-K_ENODEV);
    }
    switch (request & 0xFFFF) {
    case 0x5807:  // SNDCTL_AUDIOINFO
        if (!memory->canWrite(argument, AUDIO_INFO_SIZE)) {
            return static_cast<U32>(-K_EFAULT);
        }
        writeAudioInfo(memory, argument, false);
        return 0;
    case 0x5801: {  // SNDCTL_SYSINFO
        U32 size = requestSize(request);
        // 292 is the end of the last field written below, "GPL" with its terminator at offset 288.
        // The size comes from the request number, so a larger record is accepted and tested at its
        // full length.
        if (size < 292 || !memory->canWrite(argument, size)) {
            return static_cast<U32>(size < 292 ? -K_EINVAL : -K_EFAULT);
        }
        // The filler has to come first, as the real fields are written over it. Words past offset
        // 292 keep their filler value.
        for (U32 i = 0; i < size / 4; i++) {
            memory->writed(argument + 4 * i, 2000 + i);
        }
        writeString(memory, argument, "OSS/Linux");
        writeString(memory, argument + 32, "4.0.0a");
        memory->writed(argument + 64, 0x40000);
        // 128 bytes from offset 68 end at 196, where the next word goes. The largest value is 227,
        // so it fits a byte.
        for (U32 i = 0; i < 128; i++) {
            memory->writeb(argument + 68 + i, static_cast<U8>(i + 100));
        }
        memory->writed(argument + 196, 1);
        // Two arrays of eight words, at 200 to 231 and 248 to 279. The single words around them,
        // at 232 to 244 and at 280 and 284, follow in the next loop.
        for (U32 i = 0; i < 8; i++) {
            memory->writed(argument + 200 + 4 * i, 200 + i);
            memory->writed(argument + 248 + 4 * i, 0);
        }
        for (U32 offset : {232u, 236u, 240u, 244u, 280u, 284u}) {
            memory->writed(argument + offset, 1);
        }
        writeString(memory, argument + 288, "GPL");
        return 0;
    }
    default:
        return static_cast<U32>(-K_ENODEV);
    }
}

DevSequencer::DevSequencer(const std::shared_ptr<FsNode>& node, U32 flags, std::shared_ptr<KNativeAudio> midi)
    : FsVirtualOpenNode(node, flags), midi(std::move(midi)) {}

U32 DevSequencer::writeNative(U8* buffer, U32 len) {
    // With sound off the data counts as written, so the program carries on as if it had been
    // played.
    if (!len || !KSystem::soundEnabled) {
        return len;
    }
    // Whole 4-byte events only; a trailing partial event is dropped.
    for (U32 offset = 0; offset + 4 <= len; offset += 4) {
        const U8* event = buffer + offset;
        if (event[0] == 5) {  // SEQ_MIDIPUTC: the byte, then the device
            // The host output opens with the first MIDI byte rather than with the device, so a
            // program that only asks for information never opens it.
            if (!midi->midiOutIsOpen()) {
                midi->midiOutOpen();
            }
            MIDI_RawOutByte(event[1]);
        } else {
            klog_fmt("Unhandled midi msg: %X", event[0]);
        }
    }
    return len;
}

void DevSequencer::MIDI_RawOutByte(U8 byte) {
    // Tested here as well because the method is public and can be reached without writeNative.
    if (!KSystem::soundEnabled) {
        return;
    }
    MidiParser& state = parser();
    std::scoped_lock lock(state.mutex);
    // Real-time bytes may come in the middle of another message, so they go out at once and leave
    // the parser alone: 0x90, 0x3C, 0xF8, 0x64 sends 0xF8 first and then the complete note.
    if (byte >= 0xF8) {
        midi->midiOutData(byte);
        return;
    }
    if (state.status == 0xF0) {
        if (byte < 0x80) {
            // An overlong message is cut: data past 1023 stored bytes is dropped, which leaves
            // room for the 0xF7 added below.
            if (state.sysexLength < sizeof(state.sysex) - 1) {
                state.sysex[state.sysexLength++] = byte;
            }
            return;
        }
        // Any status byte below 0xF8 ends the message, not only 0xF7. The byte then goes on to the
        // code below, so one that starts a new message is not lost.
        state.sysex[state.sysexLength++] = 0xF7;
        midi->midiOutLongData(state.sysex, state.sysexLength);
    }
    if (byte >= 0x80) {
        state.status = byte;
        state.messageLength = midiMessageLength(byte);
        state.position = 0;
        // The length of 0xF0 is 0, so the last block skips it; the byte is stored here as the
        // start of the collected message.
        if (byte == 0xF0) {
            state.sysex[0] = 0xF0;
            state.sysexLength = 1;
        }
    }
    if (state.messageLength) {
        state.message[state.position++] = byte;
        if (state.position >= state.messageLength) {
            midi->midiOutData(packShort(state.message, state.messageLength));
            // Slot 0 keeps the status byte for running status: after 0x90, 0x3C, 0x64, the two
            // bytes 0x40, 0x64 are enough to send another note, 0x644090.
            state.position = 1;
        }
    }
}

U32 DevSequencer::ioctl(KThread* thread, U32 request) {
    KMemory* memory = thread->memory;
    U32 argument = ioctlArgument(thread);
    switch (request & 0xFFFF) {
    case 0x5100:  // SNDCTL_SEQ_RESET
    case 0x5102:  // SNDCTL_SYNTH_INFO
        return 0;
    case 0x510A:  // SNDCTL_SEQ_NRSYNTHS
    case 0x510B:  // SNDCTL_SEQ_NRMIDIS
        if (request & READ_BIT) {
            if (!memory->canWrite(argument, 4)) {
                return static_cast<U32>(-K_EFAULT);
            }
            // No synthesizers are reported, only the host's MIDI outputs.
            memory->writed(argument, (request & 0xFFFF) == 0x510A ? 0 : midi->midiOutGetNumDevs());
        }
        return 0;
    case 0x510C: {  // SNDCTL_MIDI_INFO
        if (!memory->canWrite(argument, 44)) {
            return static_cast<U32>(-K_EFAULT);
        }
        // The record is input and output at once: the guest puts the device number at offset 32,
        // and the name goes to its start.
        BString name = midi->midiOutGetName(memory->readd(argument + 32));
        // At most 31 characters, so the terminator still fits the 32 bytes before the device
        // number. A name of 40 is cut to 31 and ends at byte 31.
        U32 count = std::min<U32>(static_cast<U32>(name.length()), 31);
        memory->memcpy(argument, name.c_str(), count);
        memory->writeb(argument + count, 0);
        memory->writeb(argument + 31, 0);
        memory->writed(argument + 36, 0);
        memory->writed(argument + 40, 0);
        return 0;
    }
    default:
        return static_cast<U32>(-K_ENODEV);
    }
}

FsOpenNode* openDevDsp(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    // The caller takes over the raw pointer; the node in turn shares ownership of the output it
    // was given.
    return new DevDsp(node, flags, KDspAudio::createDspAudio());
}

FsOpenNode* openDevMixer(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    return new DevMixer(node, flags);
}

FsOpenNode* openDevSequencer(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    std::shared_ptr<KNativeAudio> midi = KNativeAudio::createNativeAudio();
    // Without host MIDI support the open itself fails, so a DevSequencer made here always has an
    // output to call.
    if (!midi) {
        return nullptr;
    }
    midi->load();
    return new DevSequencer(node, flags, std::move(midi));
}

void dspShutdown() {
    KDspAudio::shutdown();
}
