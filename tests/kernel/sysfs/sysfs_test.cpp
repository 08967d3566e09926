// The /sys tree: every entry with its text or link target, the processor directories for hosts
// of several sizes (the host figures are injected), the openers that read the host at each open,
// and the reuse of /sys folders of the guest root image.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/fsvirtualnode.h"
#include "io/scratchroot.h"
#include "kernel/devs/devfb.h"
#include "kernel/ksystem.h"
#include "kernel/proc/sysfs.h"
#include "platform/linux/platform.h"

namespace {

// The host the tree is built for; the tests change it between builds and opens.
struct FakeHost {
    // The figures are static because SysfsHostFigures receives plain static functions, which carry
    // no object; a test changes the host by assigning these members. They outlive a single test,
    // so SetUp resets each of them.
    static inline U32 cpus = 4;
    static inline U32 mhz = 0;
    // Adding the processor number makes each processor's answer different, so a file that asked
    // for the wrong processor shows up: with a base of 1200, processor 3 reports 1203.
    static inline U32 scalingBase = 0;  // current scaling frequency of processor i: base + i
    static inline U32 scalingMax = 0;
    static U32 cpuCount() { return cpus; }
    static U32 cpuFreqMHz() { return mhz; }
    static U32 curScaling(U32 cpu) { return scalingBase + cpu; }
    static U32 maxScaling(U32) { return scalingMax; }
};
// The order must match the members of SysfsHostFigures. The first two functions share one
// signature and so do the last two, so a swap within a pair would still compile and only show up
// as wrong texts.
const SysfsHostFigures fakeFigures = {FakeHost::cpuCount, FakeHost::cpuFreqMHz, FakeHost::curScaling,
                                      FakeHost::maxScaling};

// These prefixes are joined into the tables below during static initialisation. Within one source
// file that runs from top to bottom, so they must stay above every table that uses them, and P
// above D and U.
const std::string P = "/sys/devices/pci0000:00";
const std::string D = P + "/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda";
const std::string U = P + "/0000:00:11.0/0000:02:00.0/usb1";
const std::string DMI = "/sys/devices/virtual/dmi/id";
const std::string FB = "/sys/devices/virtual/graphics";
// This has to be a named string rather than a temporary, because fixedFiles keeps only the c_str()
// pointer. The pointer stays valid since the string is const and is destroyed after the table.
const std::string DMI_MODALIAS =
    "dmi:bvnPhoenixTechnologiesLTD:bvr6.00:bd11/12/2020:svnVMware,Inc.:pnVMwareVirtualPlatform:pvrNone:"
    "rvnIntelCorporation:rn440BXDesktopReferencePlatform:rvrNone:cvnNoEnclosure:ct1:cvrN/A:";
const std::string DMI_UEVENT = "MODALIAS=" + DMI_MODALIAS;

// Every file of the fixed subtrees; nullptr stands for an attribute whose short value is ours to
// choose (it must exist, hold some text and end without a newline like the others).
struct FixedFile {
    std::string path;
    // Compared exactly, including the end of the text: a value written here without a newline must
    // be served without one. An empty string demands an empty file, which is different from
    // nullptr.
    const char* text;
};
// Several values here repeat one another and must be changed together. The device number 8:0
// appears in dev, in MAJOR and MINOR of uevent and in the name of a /sys/dev/block link; the USB
// ids appear padded in idVendor (0e0f) and without leading zeros in PRODUCT (e0f/3/103).
// local_cpulist "0-3" and local_cpus "f" hold only for the four processors that SetUp configures.
const std::vector<FixedFile> fixedFiles = {
    {P + "/0000:00:10.0/ari_enabled", nullptr},
    {P + "/0000:00:10.0/broken_parity_status", nullptr},
    {P + "/0000:00:10.0/class", "0x010000"},
    {P + "/0000:00:10.0/consistent_dma_mask_bits", nullptr},
    {P + "/0000:00:10.0/d3cold_allowed", nullptr},
    {P + "/0000:00:10.0/device", "0x0030"},
    {P + "/0000:00:10.0/dma_mask_bits", nullptr},
    {P + "/0000:00:10.0/driver_override", nullptr},
    {P + "/0000:00:10.0/enable", nullptr},
    {P + "/0000:00:10.0/irq", nullptr},
    {P + "/0000:00:10.0/local_cpulist", "0-3"},
    {P + "/0000:00:10.0/local_cpus", "f"},
    {P + "/0000:00:10.0/modalias", "pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
    {P + "/0000:00:10.0/msi_bus", nullptr},
    {P + "/0000:00:10.0/subsystem_device", "0x1976"},
    {P + "/0000:00:10.0/subsystem_vendor", "0x15ad"},
    {P + "/0000:00:10.0/uevent",
     "DRIVER=mptspi\nPCI_CLASS=10000\nPCI_ID=1000:0030\nPCI_SUBSYS_ID=15AD:1976\nPCI_SLOT_NAME=0000:00:10.0\n"
     "MODALIAS=pci:v00001000d00000030sv000015ADsd00001976bc01sc00i00"},
    {P + "/0000:00:10.0/vendor", "0x1000"},
    {P + "/0000:00:10.0/host2/uevent", "DEVTYPE=scsi_host"},
    {P + "/0000:00:10.0/host2/target2:0:0/uevent", "DEVTYPE=scsi_target"},
    {D + "/alignment_offset", nullptr},
    {D + "/capability", "50"},
    {D + "/dev", "8:0"},
    {D + "/discard_alignment", nullptr},
    {D + "/events", ""},
    {D + "/events_async", ""},
    {D + "/events_poll_msecs", nullptr},
    {D + "/ext_range", nullptr},
    {D + "/hidden", nullptr},
    {D + "/range", nullptr},
    {D + "/removable", nullptr},
    {D + "/size", "83886080"},
    {D + "/stat", nullptr},
    {D + "/uevent", "MAJOR=8\nMINOR=0\nDEVNAME=sda\nDEVTYPE=disk"},
    {D + "/sda1/alignment_offset", nullptr},
    {D + "/sda1/dev", "8:1"},
    {D + "/sda1/discard_alignment", nullptr},
    {D + "/sda1/inflight", nullptr},
    {D + "/sda1/partition", "1"},
    {D + "/sda1/ro", nullptr},
    {D + "/sda1/size", "75495424"},
    {D + "/sda1/stat", nullptr},
    {D + "/sda1/uevent", "MAJOR=8\nMINOR=1\nDEVNAME=sda1\nDEVTYPE=partition\nPARTN=1"},
    {DMI + "/bios_date", "11/12/2020"},
    {DMI + "/bios_vendor", "Phoenix Technologies LTD"},
    {DMI + "/bios_version", "6.00"},
    {DMI + "/board_asset_tag", ""},
    {DMI + "/board_name", "440BX Desktop Reference Platform"},
    {DMI + "/board_serial", "None"},
    {DMI + "/board_vendor", "Intel Corporation"},
    {DMI + "/board_version", "None"},
    {DMI + "/chassis_asset_tag", "No Asset Tag"},
    {DMI + "/chassis_serial", "None"},
    {DMI + "/chassis_type", "1"},
    {DMI + "/chassis_vendor", "No Enclosure"},
    {DMI + "/chassis_version", "N/A"},
    {DMI + "/modalias", DMI_MODALIAS.c_str()},
    {DMI + "/product_family", ""},
    {DMI + "/product_name", "Virtual Platform"},
    {DMI + "/product_serial", "56 4d e7 f8 ec ed 58 a6-f2 4b ab aa f1 37 49 00"},
    {DMI + "/product_sku", ""},
    {DMI + "/product_uuid", "f8e74d56-edec-a658-f24b-abaaf1374900"},
    {DMI + "/product_version", "None"},
    {DMI + "/sys_vendor", "Zembrel"},
    {DMI + "/uevent", DMI_UEVENT.c_str()},
    {U + "/authorized", nullptr},
    {U + "/authorized_default", nullptr},
    {U + "/avoid_reset_quirk", nullptr},
    {U + "/bcdDevice", "0419"},
    {U + "/bConfigurationValue", nullptr},
    {U + "/bDeviceClass", "09"},
    {U + "/bDeviceProtocol", "00"},
    {U + "/bDeviceSubClass", "00"},
    {U + "/bmAttributes", nullptr},
    {U + "/bMaxPacketSize0", nullptr},
    {U + "/bMaxPower", nullptr},
    {U + "/bNumConfigurations", nullptr},
    {U + "/bNumInterfaces", nullptr},
    {U + "/busnum", "1"},
    {U + "/configuration", ""},
    {U + "/dev", "189:0"},
    {U + "/devnum", "1"},
    {U + "/devpath", "0"},
    {U + "/idProduct", "0001"},
    {U + "/idVendor", "1d6b"},
    {U + "/interface_authorized_default", nullptr},
    {U + "/ltm_capable", nullptr},
    {U + "/manufacturer", "Linux 4.19.0-9-686-pae uhci_hcd"},
    {U + "/maxchild", "2"},
    {U + "/product", "UHCI Host Controller"},
    {U + "/quirks", nullptr},
    {U + "/removable", nullptr},
    {U + "/rx_lanes", nullptr},
    {U + "/serial", "0000:02:00.0"},
    {U + "/speed", "12"},
    {U + "/tx_lanes", nullptr},
    {U + "/uevent",
     "MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=1d6b/1/419\nTYPE=9/0/0\n"
     "BUSNUM=001\nDEVNUM=001"},
    {U + "/urbnum", nullptr},
    {U + "/version", " 1.10"},
    {U + "/1-0:1.0/authorized", nullptr},
    {U + "/1-0:1.0/bAlternateSetting", nullptr},
    {U + "/1-0:1.0/bInterfaceClass", "09"},
    {U + "/1-0:1.0/bInterfaceNumber", "00"},
    {U + "/1-0:1.0/bInterfaceProtocol", "00"},
    {U + "/1-0:1.0/bInterfaceSubClass", "00"},
    {U + "/1-0:1.0/bNumEndpoints", nullptr},
    {U + "/1-0:1.0/modalias", "usb:v1D6Bp0001d0419dc09dsc00dp00ic09isc00ip00in00"},
    {U + "/1-0:1.0/supports_autosuspend", nullptr},
    {U + "/1-0:1.0/usb1-port1/connect_type", nullptr},
    {U + "/1-0:1.0/usb1-port1/over_current_count", nullptr},
    {U + "/1-0:1.0/usb1-port1/quirks", nullptr},
    {U + "/1-0:1.0/usb1-port1/uevent", ""},
    {U + "/1-1/authorized", nullptr},
    {U + "/1-1/avoid_reset_quirk", nullptr},
    {U + "/1-1/bcdDevice", "0103"},
    {U + "/1-1/bConfigurationValue", nullptr},
    {U + "/1-1/bDeviceClass", "00"},
    {U + "/1-1/bDeviceProtocol", "00"},
    {U + "/1-1/bDeviceSubClass", "00"},
    {U + "/1-1/bmAttributes", nullptr},
    {U + "/1-1/bMaxPacketSize0", nullptr},
    {U + "/1-1/bMaxPower", nullptr},
    {U + "/1-1/bNumConfigurations", nullptr},
    {U + "/1-1/bNumInterfaces", nullptr},
    {U + "/1-1/busnum", "1"},
    {U + "/1-1/configuration", "Zembrel"},
    {U + "/1-1/dev", "189:1"},
    {U + "/1-1/devnum", "2"},
    {U + "/1-1/devpath", "1"},
    {U + "/1-1/idProduct", "0003"},
    {U + "/1-1/idVendor", "0e0f"},
    {U + "/1-1/ltm_capable", nullptr},
    {U + "/1-1/manufacturer", "Zembrel"},
    {U + "/1-1/maxchild", "0"},
    {U + "/1-1/product", "USB Mouse"},
    {U + "/1-1/quirks", nullptr},
    {U + "/1-1/removable", nullptr},
    {U + "/1-1/rx_lanes", nullptr},
    {U + "/1-1/tx_lanes", nullptr},
    {U + "/1-1/uevent",
     "MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=e0f/3/103\nTYPE=0/0/0\n"
     "BUSNUM=001\nDEVNUM=002"},
    {U + "/1-1/urbnum", nullptr},
    {U + "/1-1/version", " 1.10"},
    {U + "/1-1/1-1:1.0/authorized", nullptr},
    {U + "/1-1/1-1:1.0/bAlternateSetting", nullptr},
    {U + "/1-1/1-1:1.0/bInterfaceClass", "03"},
    {U + "/1-1/1-1:1.0/bInterfaceNumber", "00"},
    {U + "/1-1/1-1:1.0/bInterfaceProtocol", "02"},
    {U + "/1-1/1-1:1.0/bInterfaceSubClass", "01"},
    {U + "/1-1/1-1:1.0/bNumEndpoints", nullptr},
    {U + "/1-1/1-1:1.0/modalias", "usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"},
    {U + "/1-1/1-1:1.0/supports_autosuspend", nullptr},
    {U + "/1-1/1-1:1.0/uevent",
     "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=e0f/3/103\nTYPE=0/0/0\nINTERFACE=3/1/2\n"
     "MODALIAS=usb:v0E0Fp0003d0103dc00dsc00dp00ic03isc01ip02in00"},
    {FB + "/fbcon/cursor_blink", nullptr},
    {FB + "/fbcon/rotate", nullptr},
    {FB + "/fbcon/uevent", ""},
    {FB + "/fb0/bits_per_pixel", nullptr},  // checked against the frame buffer below
    {FB + "/fb0/blank", ""},
    {FB + "/fb0/dev", "29:0"},
    {FB + "/fb0/name", "svgadrmfb"},
    {FB + "/fb0/pan", nullptr},
    {FB + "/fb0/uevent", "MAJOR=29\nMINOR=0\nDEVNAME=fb0"},
};

// Targets are relative to the directory that holds the link: from /sys/class/graphics, "../../"
// leads to /sys, and the rest names devices/virtual/graphics/fb0. Moving an entry to another depth
// therefore changes the number of "../" steps. The targets are compared as text and not followed;
// some, such as module/usbcore, name places that the tree built here does not contain.
const std::map<std::string, std::string> links = {
    {"/sys/bus/usb/drivers/usb/1-1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
    {"/sys/bus/usb/drivers/usb/module", "../../../../module/usbcore"},
    {"/sys/bus/usb/drivers/usb/usb1", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
    {"/sys/bus/usb/drivers/hub/1-0:1.0", "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-0:1.0"},
    {"/sys/bus/usb/drivers/hub/module", "../../../../module/usbcore"},
    {"/sys/bus/usb/drivers/usbhid/1-1:1.0",
     "../../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1/1-1:1.0"},
    {"/sys/bus/usb/drivers/usbhid/module", "../../../../module/usbhid"},
    {"/sys/bus/usb/devices/1-1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
    {"/sys/bus/usb/devices/usb1", "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
    {P + "/0000:00:10.0/driver", "../../../bus/pci/drivers/mptspi"},
    {P + "/0000:00:10.0/subsystem", "../../../bus/pci"},
    {P + "/0000:00:10.0/host2/subsystem", "../../../../bus/scsi"},
    {P + "/0000:00:10.0/host2/target2:0:0/subsystem", "../../../../../bus/scsi"},
    {D + "/bdi", "../../../../../../../virtual/bdi/8:0"},
    {D + "/device", "../../../2:0:0:0"},
    {D + "/sda1/subsystem", "../../../../../../../../../class/block"},
    {DMI + "/subsystem", "../../../../class/dmi"},
    {"/sys/dev/block/8:0", "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda"},
    {"/sys/dev/block/8:1", "../../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sda/sda1"},
    {"/sys/dev/char/189:0", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1"},
    {"/sys/dev/char/189:1", "../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1/1-1"},
    {U + "/driver", "../../../../../bus/usb/drivers/usb"},
    {U + "/subsystem", "../../../../../bus/usb"},
    {U + "/1-0:1.0/driver", "../../../../../../bus/usb/drivers/hub"},
    {U + "/1-0:1.0/subsystem", "../../../../../../bus/usb"},
    {U + "/1-0:1.0/usb1-port1/device", "../../1-1"},
    {U + "/1-1/driver", "../../../../../../bus/usb/drivers/usb"},
    {U + "/1-1/port", "../1-0:1.0/usb1-port1"},
    {U + "/1-1/1-1:1.0/driver", "../../../../../../../bus/usb/drivers/usbhid"},
    {U + "/1-1/1-1:1.0/subsystem", "../../../../../../../bus/usb"},
    {"/sys/class/graphics/fb0", "../../devices/virtual/graphics/fb0"},
    {"/sys/class/graphics/fbcon", "../../devices/virtual/graphics/fbcon"},
    {FB + "/fbcon/subsystem", "../../../../class/graphics"},
    {FB + "/fb0/device", "../../../0000:00:0f.0"},
    {FB + "/fb0/subsystem", "../../../../../class/graphics"},
};

// The texts of the network entries, written out from the interfaces' fixed configuration.
const std::map<std::string, std::string> networkFiles = {
    {"lo/address", "00:00:00:00:00:00\n"},
    {"lo/broadcast", "ff:ff:ff:ff:ff:ff\n"},
    {"lo/carrier", "1\n"},
    {"lo/dormant", "0\n"},
    {"lo/flags", "0x49\n"},
    {"lo/ifindex", "1\n"},
    {"lo/iflink", "1\n"},
    {"lo/mtu", "65536\n"},
    {"lo/operstate", "up\n"},
    {"lo/tx_queue_len", "1000\n"},
    {"lo/type", "772\n"},
    {"lo/uevent", "INTERFACE=lo\nIFINDEX=1\n"},
    {"eth0/address", "02:00:5e:10:00:02\n"},
    {"eth0/broadcast", "ff:ff:ff:ff:ff:ff\n"},
    {"eth0/carrier", "1\n"},
    {"eth0/dormant", "0\n"},
    {"eth0/flags", "0x1043\n"},
    {"eth0/ifindex", "2\n"},
    {"eth0/iflink", "2\n"},
    {"eth0/mtu", "1500\n"},
    {"eth0/operstate", "up\n"},
    {"eth0/tx_queue_len", "1000\n"},
    {"eth0/type", "1\n"},
    {"eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n"},
};

// The directories of the fixed subtrees, each holding only what the tables above list.
const std::set<std::string> fixedDirectories = {
    "/sys",
    "/sys/bus",
    "/sys/bus/usb",
    "/sys/bus/usb/drivers",
    "/sys/bus/usb/drivers/usb",
    "/sys/bus/usb/drivers/hub",
    "/sys/bus/usb/drivers/usbhid",
    "/sys/bus/usb/devices",
    "/sys/devices",
    P,
    P + "/0000:00:10.0",
    P + "/0000:00:10.0/host2",
    P + "/0000:00:10.0/host2/target2:0:0",
    P + "/0000:00:10.0/host2/target2:0:0/2:0:0:0",
    P + "/0000:00:10.0/host2/target2:0:0/2:0:0:0/block",
    D,
    D + "/sda1",
    P + "/0000:00:11.0",
    P + "/0000:00:11.0/0000:02:00.0",
    U,
    U + "/1-0:1.0",
    U + "/1-0:1.0/usb1-port1",
    U + "/1-1",
    U + "/1-1/1-1:1.0",
    "/sys/devices/virtual",
    "/sys/devices/virtual/dmi",
    DMI,
    FB,
    FB + "/fbcon",
    FB + "/fb0",
    "/sys/dev",
    "/sys/dev/block",
    "/sys/dev/char",
    "/sys/class",
    "/sys/class/graphics",
    "/sys/class/net",
    "/sys/class/net/lo",
    "/sys/class/net/eth0",
    "/sys/devices/system",
    "/sys/devices/system/cpu",
};

// One node found by walk(), with the kind decided there. The shared pointer keeps the node alive
// while the test inspects it.
struct Entry {
    enum Kind { Directory, File, Link } kind;
    std::shared_ptr<FsNode> node;
};

// Fixture that builds /sys for an invented host. The figures, the injected functions and the
// affinity count are globals read by the code under test, so SetUp puts them in a known state and
// TearDown restores the last two. No tree exists until a test calls build(), which lets the test
// choose its host first.
class SysfsTest : public ScratchRoot {
protected:
    void SetUp() override {
        ScratchRoot::SetUp();
        // Must be read before the next line clears the global, or TearDown would restore zero
        // instead of the earlier value.
        savedAffinity = KSystem::cpuAffinityCountForApp;
        // Zero means no limit: the number of processors then follows the host figure alone.
        KSystem::cpuAffinityCountForApp = 0;
        FakeHost::cpus = 4;
        FakeHost::mhz = 0;
        FakeHost::scalingBase = 0;
        FakeHost::scalingMax = 0;
        setSysfsHostFigures(fakeFigures);
    }
    void TearDown() override {
        // The injected functions are global too, so leaving the fake ones in place would let later
        // tests in the same program build their tree from FakeHost.
        setSysfsHostFigures(platformSysfsHostFigures());
        KSystem::cpuAffinityCountForApp = savedAffinity;
        ScratchRoot::TearDown();
    }

    // A fresh tree for the host as it is now.
    void build() {
        // The restart comes first because Fs::rootNode is read for the call below and must be the
        // root of the new run. Tests set the host figures and the affinity count before calling
        // build(), so they rely on the restart leaving both alone.
        restart();
        createSysfs(Fs::rootNode);
    }

    // Reads a whole file through path lookup, open and read, in the way a guest would reach it.
    // Failures come back as marker texts holding the path, so a comparison fails with a readable
    // message instead of a null pointer ending the test program.
    static std::string read(const std::string& path) {
        std::shared_ptr<FsNode> found = node(path.c_str());
        if (!found) {
            return "<missing " + path + ">";
        }
        // The caller owns what open() returns; the unique_ptr releases it on each way out. Each
        // call opens the file anew, which matters for the files whose text is made at open.
        std::unique_ptr<FsOpenNode> open(found->open(0));
        if (!open) {
            return "<not opened " + path + ">";
        }
        std::string out;
        U8 buffer[512];
        // Reads until a call returns 0, so a text longer than the buffer is joined from pieces:
        // 700 bytes would arrive as 512, then 188, then 0. The bytes are appended by count and
        // need no terminator.
        for (U32 n; (n = open->readNative(buffer, sizeof(buffer))) > 0;) {
            out.append(reinterpret_cast<char*>(buffer), n);
        }
        return out;
    }

    // Every entry below /sys by guest path, links not followed.
    static std::map<std::string, Entry> walk() {
        // Walks depth first with an explicit stack. The order of visits doesn't matter, because
        // the result is a map keyed by full path.
        std::map<std::string, Entry> entries;
        std::vector<std::pair<std::string, std::shared_ptr<FsNode>>> pending = {{"/sys", node("/sys")}};
        while (!pending.empty()) {
            // The pair is copied out, not bound by reference, because pop_back() on the next line
            // destroys the element.
            auto [path, current] = pending.back();
            pending.pop_back();
            // Links are tested before directories because a link reports isDirectory as false and
            // would otherwise be recorded as a file. Not following them also keeps the walk
            // finite: usb1-port1/device points to 1-1, and 1-1/port points back to usb1-port1.
            if (current->isLink()) {
                entries[path] = {Entry::Link, current};
                continue;
            }
            if (!current->isDirectory) {
                entries[path] = {Entry::File, current};
                continue;
            }
            entries[path] = {Entry::Directory, current};
            std::vector<std::shared_ptr<FsNode>> children;
            current->getAllChildren(children);
            for (const std::shared_ptr<FsNode>& child : children) {
                // The path is built from the parent's path and the child's name, so the map is
                // keyed by where the entry was found in the tree, independent of what path the
                // node itself reports.
                pending.push_back({path + "/" + child->getName().c_str(), child});
            }
        }
        return entries;
    }

    // The affinity count found at the start of the test, put back by TearDown.
    U32 savedAffinity = 0;
};

// Checks the text builders on their own, at the edges where they change behaviour. A mask is one
// bit in hexadecimal: processor 5 gives 1 << 5 = 0x20, and processor 31 gives the top bit. The
// number wraps at 32, so 32 gives the mask of 0 and 37 that of 5. The list of all processors takes
// a count, not a number: 2 gives "0-1", while 0 and 1 both give a plain "0" without a range.
TEST_F(SysfsTest, TextHelpers) {
    struct Case {
        BString text;
        const char* expected;
    } cases[] = {
        {sysfsValue(BString::copy("up")), "up\n"},
        {sysfsCpuMask(0), "1\n"},
        {sysfsCpuMask(5), "20\n"},
        {sysfsCpuMask(31), "80000000\n"},
        {sysfsCpuMask(32), "1\n"},
        {sysfsCpuMask(37), "20\n"},
        {sysfsCpuList(0), "0\n"},
        {sysfsCpuList(17), "17\n"},
        {sysfsAllCpuList(0), "0\n"},
        {sysfsAllCpuList(1), "0\n"},
        {sysfsAllCpuList(2), "0-1\n"},
        {sysfsAllCpuList(32), "0-31\n"},
    };
    for (const Case& c : cases) {
        // One side is made a std::string so that the contents are compared; two char pointers
        // would be compared by address.
        EXPECT_EQ(std::string(c.text.c_str()), c.expected);
    }
}

// The whole tree of a four-processor host: nothing missing, nothing extra, every text and target.
TEST_F(SysfsTest, EveryEntryWithItsTextModeAndTarget) {
    build();
    std::map<std::string, Entry> entries = walk();

    // A copy, because the processor directories are added to it below while the shared table stays
    // as it is.
    std::set<std::string> expectedDirectories = fixedDirectories;
    std::map<std::string, std::string> expectedTexts;
    for (const FixedFile& file : fixedFiles) {
        // A std::string can't be built from nullptr, so files with a free value get an empty
        // placeholder. It records that the path must exist; the text itself is not compared, as
        // the set named free takes those paths out of the exact comparison.
        expectedTexts[file.path] = file.text ? file.text : "";
    }
    for (const auto& [relative, text] : networkFiles) {
        expectedTexts["/sys/class/net/" + relative] = text;
    }
    // The two texts differ in their ending: present closes with a newline, online does not. A
    // change that made them alike would fail here.
    expectedTexts["/sys/devices/system/cpu/present"] = "0-3\n";
    expectedTexts["/sys/devices/system/cpu/online"] = "0-3";
    // Both arrays are indexed by the cache folder number: index0 and index1 are the level 1 data
    // and instruction caches, index2 is level 2 and index3 is level 3.
    const char* cacheTypes[] = {"Data\n", "Instruction\n", "Unified\n", "Unified\n"};
    const char* cacheSizes[] = {"32K\n", "32K\n", "256K\n", "8192K\n"};
    // Each processor adds 7 directories (itself, topology, cache and four index folders) and 32
    // files (4 for topology and 7 in each index folder). Four processors make 156 entries, all of
    // which enter the final count.
    for (int cpu = 0; cpu < 4; cpu++) {
        std::string c = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
        // The character is the hexadecimal digit of 1 << cpu, so processor 2 gives "4". This works
        // only for the four processors of this test; a fifth would need a second digit.
        std::string mask = std::string(1, "1248"[cpu]) + "\n";
        std::string list = std::to_string(cpu) + "\n";
        expectedDirectories.insert({c, c + "/topology", c + "/cache"});
        // Every processor is presented as a package of its own with a single core. That is why the
        // package id is the processor number, the core id stays 0 and the sibling mask and list
        // name just the processor itself.
        expectedTexts[c + "/topology/physical_package_id"] = list;
        expectedTexts[c + "/topology/core_id"] = "0\n";
        expectedTexts[c + "/topology/thread_siblings"] = mask;
        expectedTexts[c + "/topology/thread_siblings_list"] = list;
        for (int index = 0; index < 4; index++) {
            std::string i = c + "/cache/index" + std::to_string(index);
            expectedDirectories.insert(i);
            // Only the level 3 cache is shared by the whole host, so its map has one bit per
            // processor: four bits give "f". The other caches belong to one processor and repeat
            // its own mask.
            expectedTexts[i + "/shared_cpu_map"] = index == 3 ? "f\n" : mask;
            expectedTexts[i + "/shared_cpu_list"] = index == 3 ? "0-3\n" : list;
            expectedTexts[i + "/level"] = index < 2 ? "1\n" : index == 2 ? "2\n" : "3\n";
            expectedTexts[i + "/type"] = cacheTypes[index];
            expectedTexts[i + "/coherency_line_size"] = "64\n";
            expectedTexts[i + "/ways_of_associativity"] = "8\n";
            expectedTexts[i + "/size"] = cacheSizes[index];
        }
    }

    std::set<std::string> free;  // the files whose value is ours
    for (const FixedFile& file : fixedFiles) {
        if (!file.text) {
            free.insert(file.path);
        }
    }
    // This pass goes from the tree to the tables and finds entries that nobody expects, as well as
    // wrong texts and targets. Missing entries can't appear in it; the checks after the loop find
    // those.
    for (const auto& [path, entry] : entries) {
        switch (entry.kind) {
        case Entry::Directory:
            EXPECT_TRUE(expectedDirectories.count(path)) << "unexpected directory " << path;
            break;
        case Entry::Link: {
            auto target = links.find(path);
            if (target == links.end()) {
                // Recorded without stopping, and the break leaves only the switch. One run thus
                // reports every unexpected entry, and the end iterator is not dereferenced below.
                ADD_FAILURE() << "unexpected link " << path;
                break;
            }
            EXPECT_EQ(entry.node->getLink().c_str(), target->second) << path;
            // The numbers such as 8:0 are only text in files and link names; the entries
            // themselves are not device nodes, so they carry no device number.
            EXPECT_EQ(entry.node->rdev, 0u) << path;
            EXPECT_FALSE(entry.node->isDirectory) << path;
            break;
        }
        case Entry::File: {
            auto expected = expectedTexts.find(path);
            if (expected == expectedTexts.end()) {
                ADD_FAILURE() << "unexpected file " << path;
                break;
            }
            // An ASSERT leaves the whole test at once, unlike the EXPECT checks around it, so the
            // remaining entries and the counts below are not examined after this failure.
            ASSERT_NE(dynamic_cast<FsVirtualNode*>(entry.node.get()), nullptr) << path;
            // Octal 0400: the owner may read, and nobody may write or execute.
            EXPECT_EQ(entry.node->getMode(), 0400u) << path;
            EXPECT_EQ(entry.node->rdev, 0u) << path;
            // Goes through the path again instead of using the node from the walk, so it also
            // shows that the lookup by name finds the file.
            std::string text = read(path);
            if (free.count(path)) {
                EXPECT_TRUE(text.empty() || (text.size() < 200 && text.back() != '\n')) << path << ": " << text;
            } else {
                EXPECT_EQ(text, expected->second) << path;
            }
            break;
        }
        }
    }
    // A path can be in only one of the three tables, so their sizes add up. With every found entry
    // already known to be expected, an equal count means that nothing is missing; the loops below
    // then name the paths that are.
    size_t expectedCount = expectedDirectories.size() + expectedTexts.size() + links.size();
    EXPECT_EQ(entries.size(), expectedCount) << "entries missing from the tree";
    for (const std::string& path : expectedDirectories) {
        // The count test must come first: operator[] would insert an empty entry for a missing
        // path, and the later loops would see it as present.
        EXPECT_TRUE(entries.count(path) && entries[path].kind == Entry::Directory) << "missing " << path;
    }
    for (const auto& [path, text] : expectedTexts) {
        EXPECT_TRUE(entries.count(path)) << "missing " << path;
    }
    for (const auto& [path, target] : links) {
        EXPECT_TRUE(entries.count(path)) << "missing " << path;
    }
    // A link reads back through path resolution as the guest's readlink sees it.
    bool isLink = false;
    // The argument false asks for the link itself and not for what it points to; getLink() below
    // needs the link node.
    std::shared_ptr<FsNode> fb0 = Fs::getNodeFromLocalPath(BString(), text("/sys/class/graphics/fb0"), false, &isLink);
    ASSERT_TRUE(fb0);
    EXPECT_EQ(std::string(fb0->getLink().c_str()), "../../devices/virtual/graphics/fb0");
}

// The number of processor directories follows the host, the affinity count and the 32-bit masks.
TEST_F(SysfsTest, ProcessorCountFromHostAndAffinity) {
    // Directories are numbered from 0 up to the smallest of three limits: the host count (at least
    // 1), the affinity count if it isn't zero, and 32. So 8 processors with affinity 3 give 3,
    // with affinity 12 still 8, and 40 with affinity 36 give 32.
    struct Case {
        U32 hostCpus;
        U32 affinity;
        U32 directories;
        const char* present;
        const char* online;
        // Follows the host count alone, without the affinity or the limit of 32, so 40 processors
        // give "0-39" beside 32 directories. It is written as a range even for one processor,
        // "0-0", unlike present and online.
        const char* localCpuList;
    } cases[] = {
        {0, 0, 1, "0\n", "0", "0-0"},  // no host figure: still the processor that runs us
        {1, 0, 1, "0\n", "0", "0-0"},
        {2, 0, 2, "0-1\n", "0-1", "0-1"},
        {8, 3, 3, "0-2\n", "0-2", "0-7"},
        {8, 12, 8, "0-7\n", "0-7", "0-7"},
        {8, 1, 1, "0\n", "0", "0-7"},
        {32, 0, 32, "0-31\n", "0-31", "0-31"},
        {40, 0, 32, "0-31\n", "0-31", "0-39"},
        {40, 36, 32, "0-31\n", "0-31", "0-39"},
    };
    for (const Case& c : cases) {
        // The cases share the checks below, so this adds the host and affinity of the current case
        // to each failure message.
        SCOPED_TRACE("host " + std::to_string(c.hostCpus) + ", affinity " + std::to_string(c.affinity));
        FakeHost::cpus = c.hostCpus;
        KSystem::cpuAffinityCountForApp = c.affinity;
        build();
        // Checking the last expected directory and the one after it pins the number from both
        // sides. The table has no case with 0 directories, so the subtraction can't wrap.
        std::string last = "/sys/devices/system/cpu/cpu" + std::to_string(c.directories - 1);
        std::string beyond = "/sys/devices/system/cpu/cpu" + std::to_string(c.directories);
        EXPECT_TRUE(node(last.c_str()));
        EXPECT_FALSE(node(beyond.c_str()));
        EXPECT_EQ(read("/sys/devices/system/cpu/present"), c.present);
        EXPECT_EQ(read("/sys/devices/system/cpu/online"), c.online);
        EXPECT_EQ(read(P + "/0000:00:10.0/local_cpulist"), c.localCpuList);
        // The level 3 cache is shared by the processors shown in the tree, so its list is the same
        // text as present, newline included.
        EXPECT_EQ(read(last + "/cache/index3/shared_cpu_list"), c.present);
    }
}

// A host of 32 fills the 32-bit mask completely, the edge where building it by shifting 1 by the
// count would overflow. A host of 12 checks a mask that is not a whole number of bytes: twelve
// bits give fff, and processor 11 alone gives 1 << 11 = 0x800.
TEST_F(SysfsTest, TopologyAndCacheMasksOfLargerHosts) {
    FakeHost::cpus = 32;
    build();
    std::string cpu5 = "/sys/devices/system/cpu/cpu5";
    EXPECT_EQ(read(cpu5 + "/topology/thread_siblings"), "20\n");
    EXPECT_EQ(read(cpu5 + "/topology/thread_siblings_list"), "5\n");
    EXPECT_EQ(read(cpu5 + "/topology/physical_package_id"), "5\n");
    EXPECT_EQ(read(cpu5 + "/cache/index2/shared_cpu_map"), "20\n");
    EXPECT_EQ(read(cpu5 + "/cache/index3/shared_cpu_map"), "ffffffff\n");
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu31/topology/thread_siblings"), "80000000\n");
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu31/cache/index3/shared_cpu_list"), "0-31\n");

    // The figure has no effect on a tree that already has its folders, so a second build is needed
    // for cpu11 to match the new host.
    FakeHost::cpus = 12;
    build();
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu11/cache/index3/shared_cpu_map"), "fff\n");
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu11/cache/index0/shared_cpu_map"), "800\n");
}

// The openers read the host at each open; the directory structure is that of the build.
TEST_F(SysfsTest, FrequencyFilesAndOnlineReadTheHostAtEachOpen) {
    // A frequency of 0 means that the host doesn't know it, and the tree is then built without
    // cpufreq folders.
    FakeHost::mhz = 0;
    build();
    EXPECT_FALSE(node("/sys/devices/system/cpu/cpu0/cpufreq"));

    // The three figures differ from one another so that each file can be traced to its own source:
    // scaling_cur_freq comes from scalingBase plus the processor number, cpuinfo_max_freq from mhz
    // and scaling_max_freq from scalingMax.
    FakeHost::mhz = 2400;
    FakeHost::scalingBase = 1200;
    FakeHost::scalingMax = 3100;
    build();
    for (U32 cpu = 0; cpu < 4; cpu++) {
        std::string c = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
        std::shared_ptr<FsNode> folder = node(c.c_str());
        // Stops the test here if the folder is missing, since the next line uses the pointer.
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->getChildCount(), 3u);
        EXPECT_EQ(read(c + "scaling_cur_freq"), std::to_string((1200 + cpu) * 1000));
        EXPECT_EQ(read(c + "cpuinfo_max_freq"), "2400000");
        EXPECT_EQ(read(c + "scaling_max_freq"), "3100000");
        EXPECT_EQ(node((c + "scaling_max_freq").c_str())->getMode(), 0400u);
    }

    // The files hold the host's MHz figure times 1000 in 32 bits, the width of the kernel's own
    // kHz fields; this figure, far past any processor, shows where it would wrap.
    FakeHost::mhz = 4300000;
    // From here on the host changes without a new build(), so each later check shows whether a
    // text is made at the open or was fixed when the tree was built.
    FakeHost::scalingBase = 800;
    FakeHost::cpus = 2;
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq"), "801000");
    // 4300000 * 1000 is 4300000000, which exceeds 32 bits by 4294967296 and leaves 5032704. Both
    // factors are unsigned, so the wrap is well defined.
    EXPECT_EQ(read("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"),
              std::to_string(static_cast<U32>(4300000u * 1000u)));
    // online follows the host down to 2 processors, while present and the cpu3 directory below
    // still describe the 4 of the build.
    EXPECT_EQ(read("/sys/devices/system/cpu/online"), "0-1");
    EXPECT_EQ(read("/sys/devices/system/cpu/present"), "0-3\n");
    EXPECT_TRUE(node("/sys/devices/system/cpu/cpu3"));
    // The affinity count is also read at the open: with a limit of 1, online shrinks from "0-1" to
    // "0".
    KSystem::cpuAffinityCountForApp = 1;
    EXPECT_EQ(read("/sys/devices/system/cpu/online"), "0");
}

// The text is the one of the build: a guest's later set-up of the frame buffer does not change it.
TEST_F(SysfsTest, BitsPerPixelIsTakenWhenTheTreeIsBuilt) {
    // Taken before build(), as the expected text must come from the state that the tree is built
    // on, not from the mode set up later.
    U32 before = fbGetBpp();
    build();
    std::string path = FB + "/fb0/bits_per_pixel";
    EXPECT_EQ(read(path), std::to_string(before));
    // The first open of the device sets up its mode.
    std::shared_ptr<FsNode> device = Fs::addVirtualFile(text("/fb0"), openDevFB, 020600, (29 << 8), Fs::rootNode);
    std::unique_ptr<FsOpenNode> frameBuffer(device->open(2));
    ASSERT_TRUE(frameBuffer);
    // Confirms that opening the device really left a colour depth behind, so the last check runs
    // after the set-up and not without it.
    EXPECT_NE(fbGetBpp(), 0u);
    EXPECT_EQ(read(path), std::to_string(before));
}

// The host's own figures: the processor files agree with what the platform reports.
TEST_F(SysfsTest, PlatformFiguresOfThisHost) {
    // Replaces the fake figures that SetUp installed. The affinity count stays 0 from SetUp, so
    // only the host count and the limit of 32 decide the result.
    setSysfsHostFigures(platformSysfsHostFigures());
    build();
    U32 host = Platform::getCpuCount();
    // The same limits as in the table of cases above, worked out here because the count depends on
    // the machine running the test: 0 becomes 1, and 64 becomes 32.
    U32 n = host == 0 ? 1 : host > 32 ? 32 : host;
    EXPECT_EQ(read("/sys/devices/system/cpu/present"), sysfsAllCpuList(n).c_str());
    // Written out by hand because online has no final newline, so the text from sysfsAllCpuList()
    // would not match. With 8 processors both describe "0-7".
    EXPECT_EQ(read("/sys/devices/system/cpu/online"), n > 1 ? "0-" + std::to_string(n - 1) : "0");
    EXPECT_TRUE(node(("/sys/devices/system/cpu/cpu" + std::to_string(n - 1)).c_str()));
    EXPECT_FALSE(node(("/sys/devices/system/cpu/cpu" + std::to_string(n)).c_str()));
    // This host reports no frequency, so there is no cpufreq folder.
    EXPECT_EQ(Platform::getCpuFreqMHz(), 0u);
    EXPECT_FALSE(node("/sys/devices/system/cpu/cpu0/cpufreq"));
}

// A root image that brings /sys folders of its own: they are kept and the entries go into them.
class SysfsInImageTest : public SysfsTest {
protected:
    // The files are placed under class and bus because the tree needs those two folders itself;
    // that forces createSysfs() to meet folders that already exist.
    void prepareHost() override {
        writeHost(root + "/sys/class/misc/keep", "kept");
        writeHost(root + "/sys/bus/keep", "kept too");
    }
};

TEST_F(SysfsInImageTest, ExistingFoldersAreReused) {
    build();
    std::shared_ptr<FsNode> sys = node("/sys");
    ASSERT_TRUE(sys);
    // A native path shows that the node still stands for a folder of the image. An empty one would
    // mean that a new virtual folder had taken its place and hidden the image's files.
    EXPECT_FALSE(sys->getNativePath().isEmpty()) << "the image's /sys was replaced";
    EXPECT_FALSE(node("/sys/class")->getNativePath().isEmpty());
    EXPECT_FALSE(node("/sys/bus")->getNativePath().isEmpty());
    EXPECT_EQ(read("/sys/class/misc/keep"), "kept");
    EXPECT_EQ(read("/sys/bus/keep"), "kept too");
    // The other half of the reuse: generated files and links must be reachable inside the kept
    // folders, next to the image's own files.
    EXPECT_EQ(read("/sys/class/net/eth0/address"), "02:00:5e:10:00:02\n");
    // With false, the lookup returns the link itself, so its stored target can be compared.
    EXPECT_EQ(node("/sys/class/graphics/fb0", false)->getLink(), "../../devices/virtual/graphics/fb0");
    EXPECT_EQ(node("/sys/bus/usb/devices/usb1", false)->getLink(),
              "../../../devices/pci0000:00/0000:00:11.0/0000:02:00.0/usb1");
}

}  // namespace
