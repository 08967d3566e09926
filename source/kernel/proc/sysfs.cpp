// The /sys tree of the emulated machine and the texts of its files.

#include "kernel/proc/sysfs.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "io/fs.h"
#include "io/fsfilenode.h"
#include "io/fsvirtualnode.h"
#include "kernel/devs/devfb.h"
#include "kernel/knetworkinterfaces.h"
#include "kernel/ksystem.h"
#include "kernel/proc/bufferaccess.h"
#include "platform/linux/platform.h"

namespace {

// Presents the guest with a /sys tree of a plausible PC: a SCSI disk with one partition, a USB
// controller with a mouse, a frame buffer, DMI data, network interfaces and processors.
// createSysfs runs the builders in order; createSysBus and createSysDevices go first because the
// mouse, frame buffer and processor builders hang their folders on the nodes those two return.
// Most texts are settled while the tree is built and captured in the file's opener, whereas the
// online list and the frequencies are worked out at each open. Host numbers come through one
// replaceable table of functions. Links are plain relative texts, so they may be made before their
// targets.
constexpr U32 READ_ONLY_MODE = 0400;
// The masks and lists of the tree are 32-bit words: no more processors than bits.
constexpr U32 MAX_CPUS = 32;

// The order must follow the members of SysfsHostFigures. The last two functions are called alike,
// with a processor index, so swapping them would quietly exchange the current and the maximum
// frequency.
const SysfsHostFigures platformFigures = {
    Platform::getCpuCount,
    Platform::getCpuFreqMHz,
    Platform::getCpuCurScalingFreqMHz,
    Platform::getCpuMaxScalingFreqMHz,
};

// Read by the openers on guest threads; replaced only while none runs.
std::atomic<const SysfsHostFigures*> hostFigures{&platformFigures};

// The pointer is loaded on each call, so a replaced table takes effect with the next figure read.
const SysfsHostFigures& figures() {
    return *hostFigures.load();
}

// The host count lowered to the affinity count when that is set and smaller.
U32 affinityLimitedCpuCount() {
    // The same rule as cpuCount in the /proc files: 8 host processors with an affinity of 2 give
    // 2. The result may be 0 when the host reports none, which callers have to handle.
    U32 count = figures().cpuCount();
    U32 affinity = KSystem::cpuAffinityCountForApp;
    if (affinity != 0 && affinity < count) {
        count = affinity;
    }
    return count;
}

BString decimal(U32 value) {
    return BString::valueOf(static_cast<unsigned>(value));
}

FsOpenNode* openText(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text) {
    return new BufferAccess(node, flags, text);
}

BString pathIn(const std::shared_ptr<FsNode>& parent, const char* name) {
    return parent->getPath().stringByApppendingPath(name);
}

// A directory of the tree that may already exist, from the guest root image or an earlier builder.
std::shared_ptr<FsNode> sysDirectory(const std::shared_ptr<FsNode>& parent, const char* name) {
    BString childName = BString::copy(name);
    // The folder is returned with whatever it already holds. That lets builders share one:
    // createSysBusUsb and sysAddMouse both reach bus/usb this way, and neither wipes out the
    // other's entries.
    if (std::shared_ptr<FsNode> existing = parent->getChildByName(childName)) {
        return existing;
    }
    return Fs::addFileNode(pathIn(parent, name), BString(), BString(), true, parent);
}

// A directory that only this tree makes: it replaces whatever had the name.
std::shared_ptr<FsNode> sysNewDirectory(const std::shared_ptr<FsNode>& parent, const char* name) {
    // Used for the processors and network interfaces, whose number varies, so that entries left in
    // the guest root image do not mix with the generated ones.
    return Fs::addFileNode(pathIn(parent, name), BString(), BString(), true, parent);
}

// The lambda holds its own BString, so the caller's text may be a temporary. Each open shows the
// text as it was when the tree was built.
void sysText(const std::shared_ptr<FsNode>& parent, const char* name, const BString& text) {
    Fs::addVirtualFile(
        pathIn(parent, name),
        [text](const std::shared_ptr<FsNode>& node, U32 flags, U32) { return openText(node, flags, text); },
        READ_ONLY_MODE, 0, parent);
}

// For files whose text must be current at each open. The data comes back to the opener: the
// processor index for the frequency files, 0 where it is not used.
void sysOpener(const std::shared_ptr<FsNode>& parent, const char* name, FsOpenFunction opener, U32 data) {
    Fs::addVirtualFile(pathIn(parent, name), std::move(opener), READ_ONLY_MODE, 0, parent, data);
}

// Both pointers are borrowed and need to last only until sysTexts returns, as the text is copied
// there. A row that uses c_str() therefore needs a named BString that outlives the call, not a
// temporary.
struct SysText {
    const char* name;
    const char* text;
};

// The target counts from the folder that holds the link. In /sys/devices/virtual/dmi/id,
// "../../../../class/dmi" climbs past dmi, virtual and devices to /sys and ends at /sys/class/dmi.
// Moving a folder to another depth means changing its links too.
struct SysLink {
    const char* name;
    const char* target;
};

void sysTexts(const std::shared_ptr<FsNode>& parent, std::initializer_list<SysText> texts) {
    for (const SysText& entry : texts) {
        sysText(parent, entry.name, BString::copy(entry.text));
    }
}

// Targets are kept as given, also where they lead out of this tree.
void sysLinks(const std::shared_ptr<FsNode>& parent, std::initializer_list<SysLink> links) {
    for (const SysLink& link : links) {
        Fs::addDynamicLinkFile(pathIn(parent, link.name), 0, parent, false, BString::copy(link.target));
    }
}

// What a Linux kernel reports for an idle disk or partition: reads, merges, sectors and
// milliseconds, then writes, in-flight and the rest, all small.
constexpr const char* DISK_STAT =
    "     221        0    10946      104        0        0        0        0        0      148      104        0"
    "        0        0        0        0        0";
constexpr const char* PARTITION_STAT =
    "     163        0     8482       80        0        0        0        0        0      120       80        0"
    "        0        0        0        0        0";
// One constant feeds both the modalias file and the uevent text of the DMI folder, so the two
// cannot drift apart.
constexpr const char* DMI_MODALIAS =
    "dmi:bvnPhoenixTechnologiesLTD:bvr6.00:bd11/12/2020:svnVMware,Inc.:pnVMwareVirtualPlatform:pvrNone:"
    "rvnIntelCorporation:rn440BXDesktopReferencePlatform:rvrNone:cvnNoEnclosure:ct1:cvrN/A:";

// The interfaces are read once, while the tree is built; a later change to their list does not
// reach these files. Each one is shown as up and with a carrier at all times.
void addNetworkInterfaces(const std::shared_ptr<FsNode>& net) {
    for (const KEmulatedNetworkInterface& interface : getEmulatedNetworkInterfaces()) {
        std::shared_ptr<FsNode> folder = sysNewDirectory(net, interface.name.c_str());
        // The buffer serves twice, for the address and then the flags, which works because each
        // text is copied before the next is written. An address line needs 19 bytes: 17
        // characters, the newline and the NUL.
        char text[64];
        const U8* mac = interface.mac;
        snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        sysText(folder, "address", BString::copy(text));
        sysText(folder, "broadcast", BString::copy("ff:ff:ff:ff:ff:ff\n"));
        sysText(folder, "carrier", BString::copy("1\n"));
        sysText(folder, "dormant", BString::copy("0\n"));
        snprintf(text, sizeof(text), "0x%x\n", interface.flags);
        sysText(folder, "flags", BString::copy(text));
        sysText(folder, "ifindex", sysfsValue(decimal(interface.index)));
        // On Linux an iflink equal to the ifindex marks an interface that is not stacked on
        // another one.
        sysText(folder, "iflink", sysfsValue(decimal(interface.index)));
        sysText(folder, "mtu", sysfsValue(decimal(interface.mtu)));
        sysText(folder, "operstate", BString::copy("up\n"));
        sysText(folder, "tx_queue_len", BString::copy("1000\n"));
        sysText(folder, "type", sysfsValue(decimal(interface.hardwareType)));
        // An interface eth0 with index 2 gives the two lines INTERFACE=eth0 and IFINDEX=2.
        BString uevent = BString::copy("INTERFACE=");
        uevent += interface.name;
        uevent += "\nIFINDEX=";
        uevent += interface.index;
        uevent += "\n";
        sysText(folder, "uevent", uevent);
    }
}

// Makes one cpuN folder for each processor, with its topology, its caches and, where known, its
// frequencies. The count is taken once, so the number of folders stays as it was at start-up.
void addProcessors(const std::shared_ptr<FsNode>& devices) {
    std::shared_ptr<FsNode> system = sysNewDirectory(devices, "system");
    std::shared_ptr<FsNode> cpus = sysNewDirectory(system, "cpu");
    U32 count = affinityLimitedCpuCount();
    // The guest needs at least one processor, and more than 32 would not fit the masks: a host
    // count of 0 becomes 1, and 40 becomes 32.
    if (count == 0) {
        count = 1;
    } else if (count > MAX_CPUS) {
        count = MAX_CPUS;
    }
    // The present list is fixed now, while the online list is asked for again at each open. Both
    // follow the same limits, so they agree as long as the host count and the affinity do not
    // change.
    sysText(cpus, "present", sysfsAllCpuList(count));
    sysOpener(cpus, "online", openSysCpuOnline, 0);
    // A frequency of 0 means unknown. The cpufreq folders are then left out altogether, so
    // programs find no figure instead of a wrong one.
    bool frequencyKnown = figures().cpuFreqMHz() != 0;
    // One row for each cache that a processor shows; sharedByAll decides whether its map names all
    // processors or just its own.
    struct CacheIndex {
        U32 level;
        const char* type;
        const char* size;
        bool sharedByAll;
    };
    // The position of a row is its index number in the tree, so the shared level 3 cache is
    // index3.
    static const CacheIndex caches[] = {
        {1, "Data", "32K", false},
        {1, "Instruction", "32K", false},
        {2, "Unified", "256K", false},
        {3, "Unified", "8192K", true},
    };
    for (U32 i = 0; i < count; i++) {
        BString name = BString::copy("cpu");
        name += i;
        std::shared_ptr<FsNode> cpu = sysNewDirectory(cpus, name.c_str());
        std::shared_ptr<FsNode> topology = sysNewDirectory(cpu, "topology");
        // Each processor is a package of its own with a single core 0 and no sibling but itself,
        // in step with the text of /proc/cpuinfo.
        sysText(topology, "physical_package_id", sysfsValue(decimal(i)));
        sysText(topology, "core_id", BString::copy("0\n"));
        sysText(topology, "thread_siblings", sysfsCpuMask(i));
        sysText(topology, "thread_siblings_list", sysfsCpuList(i));
        std::shared_ptr<FsNode> cache = sysNewDirectory(cpu, "cache");
        // The bound comes from the table, so a new row needs no other change here.
        for (U32 index = 0; index < sizeof(caches) / sizeof(caches[0]); index++) {
            const CacheIndex& c = caches[index];
            addSysfsCpuCacheIndex(cpu->getPath(), cache, i, count, index, c.level, c.type, c.size, c.sharedByAll);
        }
        if (frequencyKnown) {
            std::shared_ptr<FsNode> cpufreq = sysNewDirectory(cpu, "cpufreq");
            // The processor's index goes along as data, and the scaling openers use it to ask for
            // that processor's figure.
            sysOpener(cpufreq, "scaling_cur_freq", openSysCpuScalingCurrentFrequency, i);
            sysOpener(cpufreq, "cpuinfo_max_freq", openSysCpuMaxFrequency, i);
            sysOpener(cpufreq, "scaling_max_freq", openSysCpuScalingMaxFrequency, i);
        }
    }
}

}  // namespace

// Hands out the table in use at start; passing it to setSysfsHostFigures brings the platform's own
// functions back after a replacement.
const SysfsHostFigures& platformSysfsHostFigures() {
    return platformFigures;
}

// Keeps the address, not a copy, so the table must live as long as it is in use and must not be a
// temporary. Texts already built, such as the present list and the number of cpu folders, stay as
// they are; the online list and the frequencies follow the new table.
void setSysfsHostFigures(const SysfsHostFigures& replacement) {
    hostFigures.store(&replacement);
}

// Adds the newline that ends a value in Linux's sysfs files.
BString sysfsValue(const BString& text) {
    return text + "\n";
}

// A hexadecimal word with the processor's bit set: processor 5 gives 1 << 5, which is 32 and reads
// "20". The remainder keeps the shift below the width of the word, as a shift by 32 would be
// undefined; addProcessors stays below 32, so no two of its processors share a bit.
BString sysfsCpuMask(U32 cpu) {
    return sysfsValue(BString::valueOf(1u << (cpu % 32), 16));
}

BString sysfsCpuList(U32 cpu) {
    return sysfsValue(decimal(cpu));
}

// A count of 4 gives "0-3". Counts of 0 and 1 both give "0", which also keeps count - 1 from
// wrapping round to a huge number.
BString sysfsAllCpuList(U32 count) {
    if (count <= 1) {
        return BString::copy("0\n");
    }
    return sysfsValue("0-" + decimal(count - 1));
}

// Recounts at each open, so a changed affinity shows at once. It is capped like the cpu folders,
// so 40 processors read "0-31" and the list does not name one without a folder.
FsOpenNode* openSysCpuOnline(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    U32 count = affinityLimitedCpuCount();
    if (count <= 1) {
        return openText(node, flags, BString::copy("0"));
    }
    return openText(node, flags, "0-" + decimal((count < MAX_CPUS ? count : MAX_CPUS) - 1));
}

// Frequencies are reported in kHz, as Linux does.
FsOpenNode* openSysCpuMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32) {
    // One figure serves all processors, so the index is ignored: 3000 MHz reads 3000000.
    return openText(node, flags, decimal(figures().cpuFreqMHz() * 1000u));
}

// The data is the processor index given by addProcessors. The host is asked at each open, so the
// figure can change from one read to the next.
FsOpenNode* openSysCpuScalingCurrentFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data) {
    return openText(node, flags, decimal(figures().cpuCurScalingFreqMHz(data) * 1000u));
}

FsOpenNode* openSysCpuScalingMaxFrequency(const std::shared_ptr<FsNode>& node, U32 flags, U32 data) {
    return openText(node, flags, decimal(figures().cpuMaxScalingFreqMHz(data) * 1000u));
}

// Makes one cache/indexN folder for a processor. The path is built from cpuPath but the node is
// attached to cache, so the two arguments must name the same processor's folder. cpuCount should
// be the clamped count, from 1 to 32, as addProcessors passes it.
void addSysfsCpuCacheIndex(const BString& cpuPath, const std::shared_ptr<FsNode>& cache, U32 cpu, U32 cpuCount,
                           U32 index, U32 level, const char* type, const char* size, bool sharedByAll) {
    BString path = cpuPath.stringByApppendingPath("cache/index");
    path += index;
    std::shared_ptr<FsNode> folder = Fs::addFileNode(path, BString(), BString(), true, cache);
    if (sharedByAll) {
        // One bit for each processor: 4 give (1 << 4) - 1, which is 15 and reads "f". A count of
        // 32 is handled apart because shifting a 32-bit word by 32 is undefined.
        U32 mask = cpuCount >= 32 ? 0xffffffffu : (1u << cpuCount) - 1;
        sysText(folder, "shared_cpu_map", sysfsValue(BString::valueOf(mask, 16)));
        sysText(folder, "shared_cpu_list", sysfsAllCpuList(cpuCount));
    } else {
        sysText(folder, "shared_cpu_map", sysfsCpuMask(cpu));
        sysText(folder, "shared_cpu_list", sysfsCpuList(cpu));
    }
    sysText(folder, "level", sysfsValue(decimal(level)));
    sysText(folder, "type", sysfsValue(BString::copy(type)));
    // The line size and the number of ways are the same for each cache, whatever its level.
    sysText(folder, "coherency_line_size", BString::copy("64\n"));
    sysText(folder, "ways_of_associativity", BString::copy("8\n"));
    sysText(folder, "size", sysfsValue(BString::copy(size)));
}

// The node is returned so that createSysfs can hand it on to sysAddMouse, which adds the device
// links beside the drivers.
std::shared_ptr<FsNode> createSysBus(const std::shared_ptr<FsNode>& sys) {
    std::shared_ptr<FsNode> bus = sysDirectory(sys, "bus");
    createSysBusUsb(bus);
    return bus;
}

std::shared_ptr<FsNode> createSysBusUsb(const std::shared_ptr<FsNode>& bus) {
    std::shared_ptr<FsNode> usb = sysDirectory(bus, "usb");
    sysAddUsbDrivers(usb);
    return usb;
}

// Lists under each driver the devices bound to it. The targets are folders that sysAddMouse makes
// later, so names such as 1-1:1.0 must stay the same in both places.
void sysAddUsbDrivers(const std::shared_ptr<FsNode>& usb) {
    std::shared_ptr<FsNode> drivers = sysDirectory(usb, "drivers");
    std::shared_ptr<FsNode> usbDriver = sysDirectory(drivers, "usb");
    std::shared_ptr<FsNode> hub = sysDirectory(drivers, "hub");
    std::shared_ptr<FsNode> usbhid = sysDirectory(drivers, "usbhid");
    sysLinks(usbDriver, {
        {"1-1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
        {"module", "../../../../module/usbcore"},
        {"usb1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
    });
    sysLinks(hub, {
        {"1-0:1.0", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-0:1.0"},
        {"module", "../../../../module/usbcore"},
    });
    sysLinks(usbhid, {
        {"1-1:1.0", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1/1-1:1.0"},
        {"module", "../../../../module/usbhid"},
    });
}

// Builds the disk's branch and the DMI folder. The returned node is the parent under which the
// mouse, the frame buffer and the processors are added afterwards.
std::shared_ptr<FsNode> createSysDevices(const std::shared_ptr<FsNode>& sys) {
    std::shared_ptr<FsNode> devices = sysDirectory(sys, "devices");
    std::shared_ptr<FsNode> pci = sysDirectory(devices, "pci0000:00");
    std::shared_ptr<FsNode> virtualDevices = sysDirectory(devices, "virtual");

    std::shared_ptr<FsNode> scsi = sysDirectory(pci, "0000:00:10.0");
    U32 hostCpus = figures().cpuCount();
    // A host that reports no processor still has the one that runs this code.
    BString localCpuList = "0-" + decimal(hostCpus == 0 ? 0 : hostCpus - 1);
    // The same identity appears in several rows: vendor, device, subsystem and class are repeated
    // inside modalias and uevent. Changing one of them means changing the others, or programs
    // would see two different controllers.
    sysTexts(scsi, {
        {"ari_enabled", "0"},
        {"broken_parity_status", "0"},
        {"class", "0x010000"},
        {"consistent_dma_mask_bits", "64"},
        {"d3cold_allowed", "1"},
        {"device", "0x0030"},
        {"dma_mask_bits", "64"},
        {"driver_override", "(null)"},
        {"enable", "1"},
        {"irq", "17"},
        {"local_cpulist", localCpuList.c_str()},
        {"local_cpus", "f"},
        {"modalias", "pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
        {"msi_bus", "1"},
        {"subsystem_device", "0x1976"},
        {"subsystem_vendor", "0x15ad"},
        {"uevent", "DRIVER=mptspi\nPCI_CLASS=10000\nPCI_ID=1000:0030\nPCI_SUBSYS_ID=15AD:1976\n"
                   "PCI_SLOT_NAME=0000:00:10.0\nMODALIAS=pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
        {"vendor", "0x1000"},
    });
    sysLinks(scsi, {{"driver", "../../../bus/pci/drivers/mptspi"}, {"subsystem", "../../../bus/pci"}});

    std::shared_ptr<FsNode> host = sysDirectory(scsi, "host2");
    sysTexts(host, {{"uevent", "DEVTYPE=scsi_host"}});
    sysLinks(host, {{"subsystem", "../../../../bus/scsi"}});
    std::shared_ptr<FsNode> target = sysDirectory(host, "target2:0:0");
    sysTexts(target, {{"uevent", "DEVTYPE=scsi_target"}});
    sysLinks(target, {{"subsystem", "../../../../../bus/scsi"}});
    std::shared_ptr<FsNode> lun = sysDirectory(target, "2:0:0:0");
    // The chain of folders down to block/sda is spelled out again in the links of createSysDev, so
    // a renamed folder must be renamed there too.
    std::shared_ptr<FsNode> block = sysDirectory(lun, "block");

    std::shared_ptr<FsNode> disk = sysDirectory(block, "sda");
    // Linux gives the size in sectors of 512 bytes, so 83886080 of them make 40 GiB. The number
    // 8:0 appears again as MAJOR and MINOR in uevent and as a link name in createSysDev.
    sysTexts(disk, {
        {"alignment_offset", "0"},
        {"capability", "50"},
        {"dev", "8:0"},
        {"discard_alignment", "0"},
        {"events", ""},
        {"events_async", ""},
        {"events_poll_msecs", "-1"},
        {"ext_range", "256"},
        {"hidden", "0"},
        {"range", "16"},
        {"removable", "0"},
        {"size", "83886080"},
        {"stat", DISK_STAT},
        {"uevent", "MAJOR=8\nMINOR=0\nDEVNAME=sda\nDEVTYPE=disk"},
    });
    sysLinks(disk, {{"bdi", "../../../../../../../virtual/bdi/8:0"}, {"device", "../../../2:0:0:0"}});

    std::shared_ptr<FsNode> partition = sysDirectory(disk, "sda1");
    // 75495424 sectors are 36 GiB less 1 MiB, so the partition fits within the disk; a changed
    // disk size must leave room for it.
    sysTexts(partition, {
        {"alignment_offset", "0"},
        {"dev", "8:1"},
        {"discard_alignment", "0"},
        {"inflight", "       0        0"},
        {"partition", "1"},
        {"ro", "0"},
        {"size", "75495424"},
        {"stat", PARTITION_STAT},
        {"uevent", "MAJOR=8\nMINOR=1\nDEVNAME=sda1\nDEVTYPE=partition\nPARTN=1"},
    });
    sysLinks(partition, {{"subsystem", "../../../../../../../../../class/block"}});

    std::shared_ptr<FsNode> dmi = sysDirectory(virtualDevices, "dmi");
    std::shared_ptr<FsNode> id = sysDirectory(dmi, "id");
    // Kept in a variable because the table borrows its characters until sysTexts returns.
    BString dmiUevent = BString::copy("MODALIAS=") + DMI_MODALIAS;
    // The serial and the uuid hold the same 16 bytes. The first three groups of the uuid are
    // byte-swapped, so the serial's opening 56 4d e7 f8 reads f8e74d56, and the remaining bytes
    // follow in order. Change them together.
    sysTexts(id, {
        {"bios_date", "11/12/2020"},
        {"bios_vendor", "Phoenix Technologies LTD"},
        {"bios_version", "6.00"},
        {"board_asset_tag", ""},
        {"board_name", "440BX Desktop Reference Platform"},
        {"board_serial", "None"},
        {"board_vendor", "Intel Corporation"},
        {"board_version", "None"},
        {"chassis_asset_tag", "No Asset Tag"},
        {"chassis_serial", "None"},
        {"chassis_type", "1"},
        {"chassis_vendor", "No Enclosure"},
        {"chassis_version", "N/A"},
        {"modalias", DMI_MODALIAS},
        {"product_family", ""},
        {"product_name", "Virtual Platform"},
        {"product_serial", "56 4d e7 f8 ec ed 58 a6-f2 4b ab aa f1 37 49 00"},
        {"product_sku", ""},
        {"product_uuid", "f8e74d56-edec-a658-f24b-abaaf1374900"},
        {"product_version", "None"},
        {"sys_vendor", "Zembrel"},
        {"uevent", dmiUevent.c_str()},
    });
    sysLinks(id, {{"subsystem", "../../../../class/dmi"}});
    return devices;
}

// Finds devices by number: each link is named major:minor and leads to the folder whose dev file
// holds the same number. The character links name the USB folders that sysAddMouse has yet to
// make.
std::shared_ptr<FsNode> createSysDev(const std::shared_ptr<FsNode>& sys) {
    std::shared_ptr<FsNode> dev = sysDirectory(sys, "dev");
    std::shared_ptr<FsNode> block = sysDirectory(dev, "block");
    std::shared_ptr<FsNode> character = sysDirectory(dev, "char");
    sysLinks(block, {
        {"8:0", "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda"},
        {"8:1", "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda/sda1"},
    });
    sysLinks(character, {
        {"189:0", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
        {"189:1", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
    });
    return dev;
}

// Expects the bus and devices nodes of the same tree. It goes through sysDirectory throughout, so
// it adds to the bus/usb and pci0000:00 folders that earlier builders made.
void sysAddMouse(const std::shared_ptr<FsNode>& bus, const std::shared_ptr<FsNode>& devices) {
    std::shared_ptr<FsNode> usbBus = sysDirectory(bus, "usb");
    std::shared_ptr<FsNode> usbDevices = sysDirectory(usbBus, "devices");
    // Programs look for USB devices in this folder; each link leads to the real folder under
    // devices.
    sysLinks(usbDevices, {
        {"1-1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
        {"usb1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
    });

    std::shared_ptr<FsNode> pci = sysDirectory(devices, "pci0000:00");
    std::shared_ptr<FsNode> bridge = sysDirectory(pci, "0000:00:11.0");
    std::shared_ptr<FsNode> controller = sysDirectory(bridge, "0000:02:00.0");
    std::shared_ptr<FsNode> hostController = sysDirectory(controller, "usb1");
    // The root hub is device 1 of bus 1. Linux counts USB minors from (bus - 1) * 128 + device -
    // 1, which gives 0 here and 1 for the mouse, and so the dev values 189:0 and 189:1. The
    // leading spaces in values such as " 1" and " 1.10" are part of Linux's own format.
    sysTexts(hostController, {
        {"authorized", "1"},
        {"authorized_default", "1"},
        {"avoid_reset_quirk", "0"},
        {"bcdDevice", "0419"},
        {"bConfigurationValue", "1"},
        {"bDeviceClass", "09"},
        {"bDeviceProtocol", "00"},
        {"bDeviceSubClass", "00"},
        {"bmAttributes", "e0"},
        {"bMaxPacketSize0", "64"},
        {"bMaxPower", "0mA"},
        {"bNumConfigurations", "1"},
        {"bNumInterfaces", " 1"},
        {"busnum", "1"},
        {"configuration", ""},
        {"dev", "189:0"},
        {"devnum", "1"},
        {"devpath", "0"},
        {"idProduct", "0001"},
        {"idVendor", "1d6b"},
        {"interface_authorized_default", "1"},
        {"ltm_capable", "no"},
        {"manufacturer", "Linux 4.19.0-9-686-pae uhci_hcd"},
        {"maxchild", "2"},
        {"product", "UHCI Host Controller"},
        {"quirks", "0x0"},
        {"removable", "unknown"},
        {"rx_lanes", "1"},
        {"serial", "0000:02:00.0"},
        {"speed", "12"},
        {"tx_lanes", "1"},
        {"uevent", "MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\nDRIVER=usb\n"
                   "PRODUCT=1d6b/1/419\nTYPE=9/0/0\nBUSNUM=001\nDEVNUM=001"},
        {"urbnum", "42"},
        {"version", " 1.10"},
    });
    sysLinks(hostController, {
        {"driver", "../../../../../bus/usb/drivers/usb"},
        {"subsystem", "../../../../../bus/usb"},
    });

    // The name of an interface reads bus-port:configuration.interface, with port 0 standing for
    // the root hub itself.
    std::shared_ptr<FsNode> rootHub = sysDirectory(hostController, "1-0:1.0");
    sysTexts(rootHub, {
        {"authorized", "1"},
        {"bAlternateSetting", " 0"},
        {"bInterfaceClass", "09"},
        {"bInterfaceNumber", "00"},
        {"bInterfaceProtocol", "00"},
        {"bInterfaceSubClass", "00"},
        {"bNumEndpoints", "01"},
        {"modalias", "usb:v1D6Bp0001d0419dc09dsc00dp00ic09isc00ip00in00"},
        {"supports_autosuspend", "1"},
    });
    sysLinks(rootHub, {
        {"driver", "../../../../../../bus/usb/drivers/hub"},
        {"subsystem", "../../../../../../bus/usb"},
    });
    std::shared_ptr<FsNode> port = sysDirectory(rootHub, "usb1-port1");
    sysTexts(port, {
        {"connect_type", "unknown"},
        {"over_current_count", "0"},
        {"quirks", "00000000"},
        {"uevent", ""},
    });
    // The port points at the mouse and the mouse's port link points back here, so the two links
    // must be kept as a pair.
    sysLinks(port, {{"device", "../../1-1"}});

    std::shared_ptr<FsNode> mouse = sysDirectory(hostController, "1-1");
    // The ids recur in uevent without their leading zeros: vendor 0e0f, product 0003 and release
    // 0103 become PRODUCT=e0f/3/103. The device class is 00 because the class is given by the
    // interface below.
    sysTexts(mouse, {
        {"authorized", "1"},
        {"avoid_reset_quirk", "0"},
        {"bcdDevice", "0103"},
        {"bConfigurationValue", "1"},
        {"bDeviceClass", "00"},
        {"bDeviceProtocol", "00"},
        {"bDeviceSubClass", "00"},
        {"bmAttributes", "a0"},
        {"bMaxPacketSize0", "8"},
        {"bMaxPower", "100mA"},
        {"bNumConfigurations", "1"},
        {"bNumInterfaces", " 1"},
        {"busnum", "1"},
        {"configuration", "Zembrel"},
        {"dev", "189:1"},
        {"devnum", "2"},
        {"devpath", "1"},
        {"idProduct", "0003"},
        {"idVendor", "0e0f"},
        {"ltm_capable", "no"},
        {"manufacturer", "Zembrel"},
        {"maxchild", "0"},
        {"product", "USB Mouse"},
        {"quirks", "0x0"},
        {"removable", "unknown"},
        {"rx_lanes", "1"},
        {"tx_lanes", "1"},
        {"uevent", "MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\nDRIVER=usb\n"
                   "PRODUCT=e0f/3/103\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=002"},
        {"urbnum", "12"},
        {"version", " 1.10"},
    });
    sysLinks(mouse, {
        {"driver", "../../../../../../bus/usb/drivers/usb"},
        {"port", "../1-0:1.0/usb1-port1"},
    });

    std::shared_ptr<FsNode> mouseInterface = sysDirectory(mouse, "1-1:1.0");
    // Class 03, subclass 01 and protocol 02 are the USB codes for a HID boot mouse, and this is
    // where a program can tell what the device is. They recur as INTERFACE=3/1/2 and in both
    // copies of the modalias, which have to match.
    sysTexts(mouseInterface, {
        {"authorized", "1"},
        {"bAlternateSetting", " 0"},
        {"bInterfaceClass", "03"},
        {"bInterfaceNumber", "00"},
        {"bInterfaceProtocol", "02"},
        {"bInterfaceSubClass", "01"},
        {"bNumEndpoints", "01"},
        {"modalias", "usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"},
        {"supports_autosuspend", "1"},
        {"uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=e0f/3/103\nTYPE=0/0/0\nINTERFACE=3/1/2\n"
                   "MODALIAS=usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"},
    });
    sysLinks(mouseInterface, {
        {"driver", "../../../../../../../bus/usb/drivers/usbhid"},
        {"subsystem", "../../../../../../../bus/usb"},
    });
}

// Makes the real folders under devices/virtual/graphics and lists them by link under
// class/graphics. It also makes the class folder if needed, which createSysfs then finds for the
// network interfaces.
void sysAddFrameBuffer(const std::shared_ptr<FsNode>& sys, const std::shared_ptr<FsNode>& devices) {
    std::shared_ptr<FsNode> classes = sysDirectory(sys, "class");
    std::shared_ptr<FsNode> graphicsClass = sysDirectory(classes, "graphics");
    sysLinks(graphicsClass, {
        {"fb0", "../../devices/virtual/graphics/fb0"},
        {"fbcon", "../../devices/virtual/graphics/fbcon"},
    });

    std::shared_ptr<FsNode> virtualDevices = sysDirectory(devices, "virtual");
    std::shared_ptr<FsNode> graphics = sysDirectory(virtualDevices, "graphics");
    std::shared_ptr<FsNode> fbcon = sysDirectory(graphics, "fbcon");
    sysTexts(fbcon, {{"cursor_blink", "1"}, {"rotate", "0"}, {"uevent", ""}});
    sysLinks(fbcon, {{"subsystem", "../../../../class/graphics"}});

    // The depth is the one of this moment: before any guest opens /dev/fb0 it is 0.
    BString bitsPerPixel = decimal(fbGetBpp());
    std::shared_ptr<FsNode> fb0 = sysDirectory(graphics, "fb0");
    sysTexts(fb0, {
        {"bits_per_pixel", bitsPerPixel.c_str()},
        {"blank", ""},
        {"dev", "29:0"},
        {"name", "svgadrmfb"},
        {"pan", "0,0"},
        {"uevent", "MAJOR=29\nMINOR=0\nDEVNAME=fb0"},
    });
    sysLinks(fb0, {
        {"device", "../../../0000:00:0f.0"},
        {"subsystem", "../../../../../class/graphics"},
    });
}

void createSysfs(const std::shared_ptr<FsNode>& root) {
    // A /sys folder from the guest root image is kept and added to; a new one is made only when
    // there is none.
    std::shared_ptr<FsNode> sys = Fs::getNodeFromLocalPath(BString(), BString::copy("/sys"), true);
    if (!sys) {
        sys = Fs::addFileNode(BString::copy("/sys"), BString(), BString(), true, root);
    }
    // These two come first because the calls below build on the nodes they return.
    std::shared_ptr<FsNode> bus = createSysBus(sys);
    std::shared_ptr<FsNode> devices = createSysDevices(sys);
    createSysDev(sys);
    sysAddMouse(bus, devices);
    sysAddFrameBuffer(sys, devices);

    std::shared_ptr<FsNode> classes = Fs::getNodeFromLocalPath(BString(), BString::copy("/sys/class"), true);
    if (!classes) {
        classes = Fs::addFileNode(BString::copy("/sys/class"), BString(), BString(), true, sys);
    }
    std::shared_ptr<FsNode> net = Fs::getNodeFromLocalPath(BString(), BString::copy("/sys/class/net"), true);
    if (!net) {
        net = Fs::addFileNode(BString::copy("/sys/class/net"), BString(), BString(), true, classes);
    }
    // The net folder itself may come from the image, but a folder in it named like an emulated
    // interface is replaced.
    addNetworkInterfaces(net);
    addProcessors(devices);
}
