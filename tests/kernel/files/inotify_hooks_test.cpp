// The file operations report their changes to inotify watchers of the parent folder: which calls
// report, with which mask and name, and that failed calls report nothing.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "filekernel.h"
#include "io/fsopenflags.h"
#include "kernel/memfd.h"
#include "kernel/syscalls/objectcalls.h"
#include "emulation/cpu/common/cpu.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"

namespace {

constexpr U32 K_AT_REMOVEDIR = 0x200;
// The twelve low bits cover every ordinary inotify event, so a row that expects no event can't
// pass merely because the watch did not ask for it.
constexpr U32 ALL_EVENTS = 0xFFF;

// The operations of the case table are free lambdas, not members, so the protected helpers they
// use are made public here.
class InotifyHooks : public FileKernel {
public:
    // For the operations of the case table.
    using FileKernel::DATA;
    using FileKernel::open;
    using FileKernel::path;
    using FileKernel::put;
    using FileKernel::thread;
    using FileKernel::write;

protected:
    // Lies above the bytes that write() places at DATA, so reading events and writing files don't
    // disturb each other. The 0x4000 bytes read here end at DATA + 0xC000, inside the mapped area.
    static constexpr U32 EVENTS = DATA + 0x8000;

    void prepareHost() override { std::filesystem::create_directories(root + "/tmp"); }
    void SetUp() override {
        FileKernel::SetUp();
        // Both folders are made before the watch exists, so their own creation never shows up
        // among the events.
        ASSERT_EQ(static_cast<S32>(syscall_mkdir(thread, path("/tmp/w"), 0777)), 0);
        ASSERT_EQ(static_cast<S32>(syscall_mkdir(thread, path("/tmp/other"), 0777)), 0);
        // 0x800 is O_NONBLOCK. events() relies on it: reading an empty queue must return an error
        // at once instead of waiting for a change.
        inotify = syscall_inotify_init1(thread, 0x800);
        ASSERT_GE(inotify, 0);
        ASSERT_EQ(syscall_inotify_add_watch(thread, inotify, path("/tmp/w"), ALL_EVENTS), 1);
    }

    // The queued events, one line each: mask in hex, name, and for a move the number of the
    // cookie in order of appearance (its value is the counter's, shared by all objects).
    std::string events() {
        // A record is four words (watch number, mask, cookie, name length) followed by the name.
        // Reading takes the records out of the queue, so a second call returns only what happened
        // since the first.
        std::ostringstream out;
        std::vector<U32> cookies;
        // An empty queue gives a negative result, the loop is never entered and the text stays
        // empty, which is what the rows without events compare with.
        S32 got = static_cast<S32>(syscall_read(thread, inotify, EVENTS, 0x4000));
        for (U32 at = 0; got > 0 && at < static_cast<U32>(got);) {
            U32 mask = kernel.memory->readd(EVENTS + at + 4);
            U32 cookie = kernel.memory->readd(EVENTS + at + 8);
            U32 len = kernel.memory->readd(EVENTS + at + 12);
            std::string name = get(EVENTS + at + 16, len);
            // The length in the record includes the NUL padding after the name, so the name is cut
            // at its first NUL before it is printed.
            name.resize(std::strlen(name.c_str()));
            out << std::hex << mask << " " << name;
            if (cookie) {
                // Both halves of a rename carry the same cookie, so the second half finds the
                // entry of the first and prints the same number. A different number would show
                // that the halves were not paired.
                auto known = std::find(cookies.begin(), cookies.end(), cookie);
                if (known == cookies.end()) {
                    cookies.push_back(cookie);
                    // push_back may move the elements, which makes the old iterator invalid, so it
                    // is taken anew.
                    known = cookies.end() - 1;
                }
                out << " cookie" << (known - cookies.begin());
            }
            out << "\n";
            // The length counts the padding too: a name "f" stored in 4 bytes puts the next record
            // 20 bytes further on.
            at += 16 + len;
        }
        return out.str();
    }

public:
    // Creates the file and leaves the descriptor open. It uses EXPECT because ASSERT can't be used
    // in a function that returns a value.
    S32 openedFile(const std::string& text) {
        S32 fd = open(text, K_O_WRONLY | K_O_CREAT);
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Makes errno values readable: the result 0xFFFFFFEF becomes -17, which is EEXIST.
    S32 call(U32 result) { return static_cast<S32>(result); }

protected:
    S32 inotify = -1;
};

// One row of the table: an optional preparation, the operation under test, its result and the
// complete text events() must return afterwards, with a newline after each event.
struct HookCase {
    const char* name;
    std::function<void(InotifyHooks&)> prepare;  // runs before the events are drained
    std::function<S32(InotifyHooks&)> operation;
    S32 result;
    const char* events;
};

// The masks are the inotify bits in hex: 2 modified, 4 attributes, 40 moved from, 80 moved to, 100
// created, 200 deleted, with 40000000 added for a folder. So 40000100 is a created folder. An
// empty text means that nothing at all may be queued.
const HookCase kHookCases[] = {
    {"OpenThatCreates", nullptr, [](InotifyHooks& k) { return k.open("/tmp/w/a.txt", K_O_WRONLY | K_O_CREAT) >= 0 ? 0 : -1; },
     0, "100 a.txt\n"},
    {"OpenOfAnExistingFile", [](InotifyHooks& k) { k.openedFile("/tmp/w/a.txt"); },
     [](InotifyHooks& k) { return k.open("/tmp/w/a.txt", K_O_WRONLY | K_O_CREAT) >= 0 ? 0 : -1; }, 0, ""},
    {"WriteOfOneByte", [](InotifyHooks& k) { k.openedFile("/tmp/w/abcd"); },
     [](InotifyHooks& k) { return k.write(k.open("/tmp/w/abcd", K_O_WRONLY), "x"); }, 1, "2 abcd\n"},
    {"WriteOfNothing", [](InotifyHooks& k) { k.openedFile("/tmp/w/abcd"); },
     [](InotifyHooks& k) { return k.write(k.open("/tmp/w/abcd", K_O_WRONLY), ""); }, 0, ""},
    // Positioned writes report nothing.
    {"PositionedWrite", [](InotifyHooks& k) { k.openedFile("/tmp/w/p"); },
     [](InotifyHooks& k) {
         k.put(InotifyHooks::DATA, "xy");
         return k.call(syscall_pwrite64(k.thread, k.open("/tmp/w/p", K_O_WRONLY), InotifyHooks::DATA, 2, 0));
     },
     2, ""},
    {"Fchmod", [](InotifyHooks& k) { k.openedFile("/tmp/w/m"); },
     [](InotifyHooks& k) { return k.call(syscall_fchmod(k.thread, k.open("/tmp/w/m", 0), 0600)); }, 0, "4 m\n"},
    // Only the descriptor form reports a change of attributes.
    {"ChmodByPath", [](InotifyHooks& k) { k.openedFile("/tmp/w/m"); },
     [](InotifyHooks& k) { return k.call(syscall_chmod(k.thread, k.path("/tmp/w/m"), 0600)); }, 0, ""},
    {"Mkdir", nullptr, [](InotifyHooks& k) { return k.call(syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755)); }, 0,
     "40000100 d\n"},
    {"MkdirOfAnExistingName", [](InotifyHooks& k) { k.openedFile("/tmp/w/d"); },
     [](InotifyHooks& k) { return k.call(syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755)); }, -17, ""},
    {"Rmdir", [](InotifyHooks& k) { syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755); },
     [](InotifyHooks& k) { return k.call(syscall_rmdir(k.thread, k.path("/tmp/w/d"))); }, 0, "40000200 d\n"},
    {"UnlinkatRemovedir", [](InotifyHooks& k) { syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755); },
     [](InotifyHooks& k) { return k.call(syscall_unlinkat(k.thread, K_AT_FDCWD, k.path("/tmp/w/d"), K_AT_REMOVEDIR)); },
     0, "40000200 d\n"},
    {"RmdirOfAFolderWithEntries", [](InotifyHooks& k) {
         // Only the folder itself is an entry of the watched folder; the file inside it serves to
         // make rmdir fail with ENOTEMPTY.
         syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755);
         k.openedFile("/tmp/w/d/f");
     },
     [](InotifyHooks& k) { return k.call(syscall_rmdir(k.thread, k.path("/tmp/w/d"))); }, -39, ""},
    {"Unlink", [](InotifyHooks& k) { k.openedFile("/tmp/w/u"); },
     [](InotifyHooks& k) { return k.call(syscall_unlink(k.thread, k.path("/tmp/w/u"))); }, 0, "200 u\n"},
    {"UnlinkatOfAFile", [](InotifyHooks& k) { k.openedFile("/tmp/w/u"); },
     [](InotifyHooks& k) { return k.call(syscall_unlinkat(k.thread, K_AT_FDCWD, k.path("/tmp/w/u"), 0)); }, 0,
     "200 u\n"},
    {"UnlinkOfAMissingName", nullptr,
     [](InotifyHooks& k) { return k.call(syscall_unlink(k.thread, k.path("/tmp/w/missing"))); }, -2, ""},
    {"Link", [](InotifyHooks& k) { k.openedFile("/tmp/w/src"); },
     [](InotifyHooks& k) { return k.call(syscall_link(k.thread, k.path("/tmp/w/src"), k.path("/tmp/w/dst", 1))); }, 0,
     "100 dst\n"},
    {"LinkOntoAnExistingName", [](InotifyHooks& k) {
         // Both names must exist beforehand, so that the link fails with EEXIST and the target's
         // creation is drained with the other preparation events.
         k.openedFile("/tmp/w/src");
         k.openedFile("/tmp/w/dst");
     },
     [](InotifyHooks& k) { return k.call(syscall_link(k.thread, k.path("/tmp/w/src"), k.path("/tmp/w/dst", 1))); }, -17,
     ""},
    {"SymlinkReportsNothing", nullptr,
     [](InotifyHooks& k) { return k.call(syscall_symlink(k.thread, k.path("target"), k.path("/tmp/w/l", 1))); }, 0, ""},
    {"RenameInsideTheFolder", [](InotifyHooks& k) { k.openedFile("/tmp/w/old"); },
     [](InotifyHooks& k) { return k.call(syscall_rename(k.thread, k.path("/tmp/w/old"), k.path("/tmp/w/new", 1))); }, 0,
     "40 old cookie0\n80 new cookie0\n"},
    {"RenameOfAFolder", [](InotifyHooks& k) { syscall_mkdir(k.thread, k.path("/tmp/w/d"), 0755); },
     [](InotifyHooks& k) { return k.call(syscall_rename(k.thread, k.path("/tmp/w/d"), k.path("/tmp/w/e", 1))); }, 0,
     "40000040 d cookie0\n40000080 e cookie0\n"},
    // The other half of the pair goes to a folder nobody watches.
    {"RenameOutOfTheFolder", [](InotifyHooks& k) { k.openedFile("/tmp/w/out"); },
     [](InotifyHooks& k) {
         // The new path goes to slot 1. In the same slot it would share one address with the old
         // path, and the call would see a single name twice.
         return k.call(syscall_renameat(k.thread, K_AT_FDCWD, k.path("/tmp/w/out"), K_AT_FDCWD, k.path("/tmp/other/out", 1)));
     },
     0, "40 out cookie0\n"},
    {"RenameIntoTheFolder", [](InotifyHooks& k) { k.openedFile("/tmp/other/in"); },
     [](InotifyHooks& k) { return k.call(syscall_rename(k.thread, k.path("/tmp/other/in"), k.path("/tmp/w/in", 1))); }, 0,
     "80 in cookie0\n"},
    {"RenameOfAMissingName", nullptr,
     [](InotifyHooks& k) { return k.call(syscall_rename(k.thread, k.path("/tmp/w/none"), k.path("/tmp/w/x", 1))); }, -2, ""},
    // Changes in other folders and below a watched folder's subfolders are not its events.
    {"CreateInAnUnwatchedFolder", [](InotifyHooks& k) { syscall_mkdir(k.thread, k.path("/tmp/w/sub"), 0755); },
     [](InotifyHooks& k) {
         // Both files must really be created for the result to be 0; otherwise the missing events
         // would prove nothing.
         bool made = k.open("/tmp/other/f", K_O_WRONLY | K_O_CREAT) >= 0 && k.open("/tmp/w/sub/f", K_O_WRONLY | K_O_CREAT) >= 0;
         return made ? 0 : -1;
     },
     0, ""},
};

// GoogleTest finds this function through the namespace of the type and prints the name of the row
// in place of its raw bytes.
void PrintTo(const HookCase& c, std::ostream* out) {
    *out << c.name;
}

class InotifyHookCase : public InotifyHooks, public ::testing::WithParamInterface<HookCase> {};

TEST_P(InotifyHookCase, ReportsAsTabled) {
    const HookCase& c = GetParam();
    // Rows without a preparation hold an empty function, and calling that would throw.
    if (c.prepare) {
        c.prepare(*this);
    }
    // Drops the events of the preparation. Without this, the row for an existing file would still
    // see "100 a.txt" from its creation.
    events();
    EXPECT_EQ(c.operation(*this), c.result);
    EXPECT_EQ(events(), c.events);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, InotifyHookCase, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase>& info) { return info.param.name; });

// Every live inotify object of the emulator hears a change, each with its own watch numbers,
// and an object whose descriptor was closed is left out.
TEST_F(InotifyHooks, EveryLiveObjectHearsAChange) {
    S32 second = syscall_inotify_init1(thread, 0x800);
    ASSERT_GE(second, 0);
    // Watch numbers start at 1 in each object. Watching another folder first gives /tmp/w the
    // number 2 here, while it is 1 in the fixture's object, so a mixed-up number would be noticed.
    ASSERT_EQ(syscall_inotify_add_watch(thread, second, path("/tmp/other"), ALL_EVENTS), 1);
    ASSERT_EQ(syscall_inotify_add_watch(thread, second, path("/tmp/w"), 0x100), 2);
    S32 closed = syscall_inotify_init1(thread, 0x800);
    ASSERT_EQ(syscall_inotify_add_watch(thread, closed, path("/tmp/w"), ALL_EVENTS), 1);
    ASSERT_EQ(call(syscall_close(thread, closed)), 0);

    ASSERT_GE(open("/tmp/w/f", K_O_WRONLY | K_O_CREAT), 0);
    EXPECT_EQ(events(), "100 f\n");
    // One record of 16 bytes plus a 4-byte name field. Its first word is the watch number checked
    // next.
    ASSERT_EQ(call(syscall_read(thread, second, EVENTS, 100)), 20);
    EXPECT_EQ(kernel.memory->readd(EVENTS), 2u) << "the watch of /tmp/w in the second object";
}

// An in-memory file is in no folder, whatever its name: a write to one named like an entry of a
// watched folder reports nothing.
TEST_F(InotifyHooks, InMemoryFilesReportNothing) {
    // The name is the full path of a possible entry of the watched folder, so a report that went
    // by the name alone would appear in the queue.
    S32 fd = syscall_memfd_create(thread, path("/tmp/w/x"), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x"), 1);
    EXPECT_EQ(call(syscall_fchmod(thread, fd, 0600)), 0);
    EXPECT_EQ(events(), "");
}

// Signal-driven input: the process that set O_ASYNC gets SIGIO with code POLL_IN, band 0 and
// the descriptor; clearing O_ASYNC stops it. SIGIO is blocked, so it stays pending to be read.
TEST_F(InotifyHooks, AsyncOwnerGetsSigioWithTheDescriptor) {
    constexpr U32 F_GETFL = 3;
    constexpr U32 F_SETFL = 4;
    KSystem::publishPreparedProcess(process->id, kernel.process);
    // The destructor takes the process out of KSystem again even when a failing ASSERT leaves the
    // test early.
    struct Unpublish {
        U32 pid;
        ~Unpublish() { KSystem::eraseProcess(pid); }
    } unpublish{process->id};
    thread->sigMask = signalBit(K_SIGIO);
    // fcntl's first argument names the descriptor the owner is told about.
    thread->cpu->reg[3] = static_cast<U32>(inotify);
    // F_SETFL sets the whole group of changeable flags, so O_NONBLOCK is passed along; without it
    // the last events() call could wait on an empty queue.
    ASSERT_EQ(call(syscall_fcntl(thread, inotify, F_SETFL, K_O_ASYNC | K_O_NONBLOCK)), 0);
    EXPECT_TRUE(syscall_fcntl(thread, inotify, F_GETFL, 0) & K_O_ASYNC);

    ASSERT_GE(open("/tmp/w/f", K_O_WRONLY | K_O_CREAT), 0);
    EXPECT_TRUE(signalSetLoad(process->pendingSignals) & signalBit(K_SIGIO));
    KSigAction recorded = process->getSigAction(K_SIGIO);
    const U32* info = recorded.sigInfo;
    // The five words are the signal, errno 0, code 1 for POLL_IN, band 0 and the descriptor.
    EXPECT_EQ(std::vector<U32>(info, info + 5), (std::vector<U32>{K_SIGIO, 0, 1, 0, static_cast<U32>(inotify)}));

    // Clears the first SIGIO; left pending, it would make the later check fail although no new
    // signal was sent.
    signalSetStore(process->pendingSignals, 0);
    ASSERT_EQ(call(syscall_fcntl(thread, inotify, F_SETFL, K_O_NONBLOCK)), 0);
    EXPECT_FALSE(syscall_fcntl(thread, inotify, F_GETFL, 0) & K_O_ASYNC);
    // A new name is needed, since opening the existing f again would report no event and so could
    // not show that the signal stopped.
    ASSERT_GE(open("/tmp/w/g", K_O_WRONLY | K_O_CREAT), 0);
    EXPECT_FALSE(signalSetLoad(process->pendingSignals) & signalBit(K_SIGIO));
    // Both creations are still queued: O_ASYNC decides about the signal and not about the events.
    EXPECT_EQ(events(), "100 f\n100 g\n");
}

}  // namespace
