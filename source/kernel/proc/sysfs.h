#ifndef ZEMBREL_KERNEL_PROC_SYSFS_H
#define ZEMBREL_KERNEL_PROC_SYSFS_H

#include <memory>

#include "io/fsnode.h"
#include "io/fsopennode.h"
#include "util/bstring.h"
#include "util/types.h"

// The /sys tree: one fixed machine (the emulated network interfaces, the host's processors up to
// 32, a SCSI disk, a USB mouse, a frame buffer and a DMI identity), built once at start-up.

// The host figures the tree is built from and that its openers read again at every open.
struct SysfsHostFigures {
    U32 (*cpuCount)();
    U32 (*cpuFreqMHz)();
    U32 (*cpuCurScalingFreqMHz)(U32 cpu);
    U32 (*cpuMaxScalingFreqMHz)(U32 cpu);
};
// The host's own figures (Platform).
const SysfsHostFigures& platformSysfsHostFigures();
// Replaces the figures, for tests of other hosts; the figures must outlive every later open.
// Call it while no guest thread runs.
void setSysfsHostFigures(const SysfsHostFigures& figures);

void createSysfs(const std::shared_ptr<FsNode>& root);

// The builders; each looks its directories up by name and creates only the missing ones.
std::shared_ptr<FsNode> createSysBus(const std::shared_ptr<FsNode>& sys);
std::shared_ptr<FsNode> createSysBusUsb(const std::shared_ptr<FsNode>& bus);
void sysAddUsbDrivers(const std::shared_ptr<FsNode>& usb);
std::shared_ptr<FsNode> createSysDevices(const std::shared_ptr<FsNode>& sys);
std::shared_ptr<FsNode> createSysDev(const std::shared_ptr<FsNode>& sys);
void sysAddMouse(const std::shared_ptr<FsNode>& bus, const std::shared_ptr<FsNode>& devices);
void sysAddFrameBuffer(const std::shared_ptr<FsNode>& sys, const std::shared_ptr<FsNode>& devices);
// <cpuPath>/cache/index<index>; a cache shared by all describes all cpuCount processors.
void addSysfsCpuCacheIndex(const BString& cpuPath, const std::shared_ptr<FsNode>& cache, U32 cpu, U32 cpuCount,
                           U32 index, U32 level, const char* type, const char* size, bool sharedByAll);

// The texts of the processor files.
BString sysfsValue(const BString& text);
BString sysfsCpuMask(U32 cpu);
BString sysfsCpuList(U32 cpu);
BString sysfsAllCpuList(U32 count);

// /sys/devices/system/cpu/online (data unused) and the cpufreq files (data: the processor).
FsOpenNode* openSysCpuOnline(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openSysCpuMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openSysCpuScalingCurrentFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openSysCpuScalingMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

#endif
