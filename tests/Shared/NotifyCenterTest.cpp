/*
 * Checks that a notification posted by name reaches the observers of that name across centers and
 * processes that share a folder, and that removing an observer is final. The tests post through a
 * center and let recorders wait for the delivery, which happens on another thread. To show that
 * something did not arrive, they send a probe after it and read the count once the probe is in.
 * Observers with blocking or self-removing callbacks cover removal while a delivery is running.
 */
#include "Shared/Platform/NotifyCenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "SettingsTestSupport.h"

namespace voxtane {
namespace {

class NotifyCenterTest : public ::testing::Test {
protected:
    // Declared before the center, which is constructed from it. Each test gets a new folder, so
    // posts of one test cannot reach another.
    std::string folder = test::freshStoreFolder() + "-notify";
    NotifyCenter center{folder};
};

TEST_F(NotifyCenterTest, PostReachesObserversOfThatNameOnly) {
    test::NotificationRecorder settings(center, "org.voxtane.settingsChanged");
    test::NotificationRecorder other(center, "org.voxtane.other");
    ASSERT_TRUE(settings.registered());
    ASSERT_TRUE(center.post("org.voxtane.settingsChanged"));
    EXPECT_TRUE(settings.waitForCount(1));
    // A count of zero read at once would prove nothing, as a wrong delivery might still be on its
    // way; the probe comes after it in order.
    EXPECT_EQ(test::countAfterProbe(other, center), 0);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(NotifyCenterTest, PostFromAnotherCenterOnTheSameFolderArrives) {
    test::NotificationRecorder recorder(center, "n");
    // The two centers share nothing but the folder, so the post has to travel through it.
    NotifyCenter poster(folder);
    ASSERT_TRUE(poster.post("n"));
    EXPECT_TRUE(recorder.waitForCount(1));
}

TEST_F(NotifyCenterTest, PostFromAnotherProcessArrives) {
    test::NotificationRecorder recorder(center, "n");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, which skips the exit handler that isolatedRoot registered; a
    // normal exit would delete the folder that the parent still uses.
    if (child == 0) {
        NotifyCenter poster(folder); // the parent's delivery thread does not exist here
        ::_exit(poster.post("n") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(recorder.waitForCount(1));
}

TEST_F(NotifyCenterTest, RejectsNamesThatAreNotPlainFileNames) {
    // The list covers the empty name, the two directory names, a leading dot and a slash; posting
    // and observing must refuse them alike.
    for (const char* name : {"", ".", "..", ".hidden", "a/b", "../escape"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(center.post(name));
        EXPECT_FALSE(center.addObserver(this, [](NotifyCenter&, void*, const std::string&) {}, name));
    }
}

TEST(NotifyCenterFolder, RefusesFolderThatIsNotADirectory) {
    std::string file = test::freshStoreFolder();
    std::ofstream(file) << "x";
    NotifyCenter center(file);
    EXPECT_FALSE(center.post("n"));
    EXPECT_FALSE(center.addObserver(nullptr, [](NotifyCenter&, void*, const std::string&) {}, "n"));
}

TEST(NotifyCenterFolder, DefaultFolderFollowsOverrideThenRuntimeDir) {
    // This call sets VOXTANE_NOTIFY_DIR. Without it, getenv below could return null, from which a
    // string must not be built. The value is put back at the end so that later tests keep their
    // private folder.
    test::isolatedRoot();
    EXPECT_EQ(NotifyCenter::defaultFolder(), test::isolatedRoot() + "/notify");
    std::string saved = std::getenv("VOXTANE_NOTIFY_DIR");
    ::unsetenv("VOXTANE_NOTIFY_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(NotifyCenter::defaultFolder(), "/run/user/4242/voxtane-notify");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(NotifyCenter::defaultFolder(), "/tmp/voxtane-notify-" + std::to_string(::geteuid()));
    ::setenv("VOXTANE_NOTIFY_DIR", saved.c_str(), 1);
}

// Removal must not return while the observer's callback still runs: the observer may be
// destroyed right after.
struct BlockingObserver {
    std::promise<void> entered;
    std::promise<void> release;
    // Must stay below release, because members are initialised in the order of their declaration.
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> finished{false};
    static void callback(NotifyCenter&, void* observer, const std::string&) {
        auto* self = static_cast<BlockingObserver*>(observer);
        // A promise can be set only once, so this observer is good for a single delivery.
        self->entered.set_value();
        self->released.wait();
        self->finished = true;
    }
};

TEST_F(NotifyCenterTest, RemoveWaitsForCallbackInFlight) {
    BlockingObserver observer;
    ASSERT_TRUE(center.addObserver(&observer, &BlockingObserver::callback, "n"));
    ASSERT_TRUE(center.post("n"));
    // Removal may start only when the callback is known to be running; otherwise it could finish
    // first and the test would not cover the wait.
    ASSERT_EQ(observer.entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        center.removeObserver(&observer, "n");
        removed = true;
        // The callback sets finished as its last step, so seeing it here shows that removeObserver
        // returned after that step.
        EXPECT_TRUE(observer.finished);
    });
    // The remover is blocked until the callback is released; releasing lets both finish.
    EXPECT_FALSE(removed);
    observer.release.set_value();
    remover.join();
    EXPECT_TRUE(removed);
}

struct SelfRemovingObserver {
    std::atomic<int> calls{0};
    static void callback(NotifyCenter& center, void* observer, const std::string& name) {
        auto* self = static_cast<SelfRemovingObserver*>(observer);
        ++self->calls;
        center.removeObserver(observer, name); // must not wait for itself
    }
};

TEST_F(NotifyCenterTest, CallbackMayRemoveItsOwnObserver) {
    SelfRemovingObserver observer;
    ASSERT_TRUE(center.addObserver(&observer, &SelfRemovingObserver::callback, "n"));
    test::NotificationRecorder recorder(center, "n");
    ASSERT_TRUE(center.post("n"));
    ASSERT_TRUE(recorder.waitForCount(1));
    ASSERT_TRUE(center.post("n"));
    // The second delivery to the recorder shows that the second post did go out, so the observer's
    // count of 1 is not due to a lost notification.
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(observer.calls, 1);
}

TEST_F(NotifyCenterTest, RemovedObserverGetsNothingAndOthersStay) {
    test::NotificationRecorder kept(center, "n");
    {
        test::NotificationRecorder dropped(center, "n");
    } // removed by its destructor
    int droppedCalls = 0;
    ASSERT_TRUE(center.addObserver(&droppedCalls, [](NotifyCenter&, void* o, const std::string&) {
        ++*static_cast<int*>(o);
    }, "n"));
    // The observer is known by the address of the counter, and no name is needed to remove it.
    center.removeEveryObserver(&droppedCalls);
    ASSERT_TRUE(center.post("n"));
    EXPECT_TRUE(kept.waitForCount(1));
    // The probe also gives a wrong delivery to the dropped observers time to show before the
    // counter is read.
    EXPECT_EQ(test::countAfterProbe(kept, center), 1);
    EXPECT_EQ(droppedCalls, 0);
}

} // namespace
} // namespace voxtane
