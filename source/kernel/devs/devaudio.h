#ifndef ZEMBREL_KERNEL_DEVS_DEVAUDIO_H
#define ZEMBREL_KERNEL_DEVS_DEVAUDIO_H

#include <memory>

#include "kernel/devs/fsvirtualopennode.h"

class KDspAudio;
class KNativeAudio;

// /dev/dsp: OSS PCM output through the host audio. The output opens at the first write with the
// format, rate and channels set so far; a change closes it so that the next write reopens it.
class DevDsp : public FsVirtualOpenNode {
public:
    DevDsp(const std::shared_ptr<FsNode>& node, U32 flags, std::shared_ptr<KDspAudio> audio);
    ~DevDsp() override;

    U32 ioctl(KThread* thread, U32 request) override;
    U32 readNative(U8*, U32) override { return 0; }
    U32 writeNative(U8* buffer, U32 len) override;
    bool setLength(S64) override { return false; }
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<ZembrelCondition>& parentCondition, U32 events) override;

    const std::shared_ptr<KDspAudio> audio;
    U32 speed = 11025;
    U32 channels = 1;
    U32 format = 8;  // AFMT_U8
};

// /dev/mixer: the information requests OSS programs make before they open /dev/dsp.
class DevMixer : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    U32 ioctl(KThread* thread, U32 request) override;
    U32 readNative(U8*, U32) override { return 0; }
    U32 writeNative(U8*, U32) override { return 0; }
};

// /dev/sequencer: OSS sequencer events turned into MIDI messages for the host MIDI output.
class DevSequencer : public FsVirtualOpenNode {
public:
    DevSequencer(const std::shared_ptr<FsNode>& node, U32 flags, std::shared_ptr<KNativeAudio> midi);

    U32 ioctl(KThread* thread, U32 request) override;
    U32 readNative(U8*, U32) override { return 0; }
    U32 writeNative(U8* buffer, U32 len) override;
    // One byte of a MIDI stream: running status, system exclusive, real-time bytes.
    void MIDI_RawOutByte(U8 byte);

    const std::shared_ptr<KNativeAudio> midi;
};

FsOpenNode* openDevDsp(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevMixer(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevSequencer(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
// Shuts the host audio output down.
void dspShutdown();

#endif
