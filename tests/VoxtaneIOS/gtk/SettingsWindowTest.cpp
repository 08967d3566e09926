// Starts voxtane-settings on a private X server and session bus, finds its controls in the
// accessibility tree, moves a slider with the X test extension (xdotool) and through the
// accessible value, and checks that the shared store changed and that an observer in this
// process (standing for the provider) got the settings notification. A screenshot of the
// window is kept in the build folder.

#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Platform/SystemVoices.h"
#include "Shared/SettingsTestSupport.h"

extern char** environ;

namespace voxtane {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 60s; // every wait of this test ends by then, however loaded the machine

// A child process that is ended (SIGTERM, then SIGKILL) when the object goes.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int keepFd = -1,
          const std::string& output = "/dev/null") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end()); // later entries win in getenv
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Put the overrides first so that getenv finds them before inherited values.
        for (auto it = env.rbegin(); it != env.rend(); ++it)
            envp.push_back(const_cast<char*>(it->c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keepFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        return *this;
    }
    ~Child() { stop(); }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        if (::kill(pid_, SIGKILL) == 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Reads one line that a child writes to the pipe's write end, within the limit.
std::optional<std::string> readLine(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return line;
            line += c;
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return line.empty() ? std::nullopt : std::optional<std::string>(line);
}

bool waitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Child child(argv, env);
    int status = 0;
    for (int i = 0; i < 3000; ++i) { // a minute
        pid_t done = ::waitpid(child.pid(), &status, WNOHANG);
        if (done == child.pid()) {
            child = Child(); // already reaped
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Depth-first search of an accessible subtree for a role and name.
AtspiAccessible* findAccessible(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
    if (!node || depth > 40)
        return nullptr;
    gchar* nodeName = atspi_accessible_get_name(node, nullptr);
    bool match = atspi_accessible_get_role(node, nullptr) == role && nodeName && name == nodeName;
    g_free(nodeName);
    if (match)
        return static_cast<AtspiAccessible*>(g_object_ref(node));
    int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible* found = findAccessible(child, role, name, depth + 1);
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool", "import"})
            if (run({"sh", "-c", std::string("command -v ") + tool}, {}) != 0)
                GTEST_SKIP() << tool << " is not installed";
        std::filesystem::create_directories(root);

        int displayPipe[2];
        ASSERT_EQ(::pipe(displayPipe), 0);
        xServer = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "800x900x24", "-nolisten", "tcp"}, {},
                        displayPipe[1], root + "/xvfb.log");
        ::close(displayPipe[1]);
        std::optional<std::string> display = readLine(displayPipe[0]);
        ::close(displayPipe[0]);
        ASSERT_TRUE(display) << "the X server did not start";
        env.push_back("DISPLAY=:" + *display);

        int busPipe[2];
        ASSERT_EQ(::pipe(busPipe), 0);
        bus = Child({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, {}, busPipe[1], root + "/dbus.log");
        ::close(busPipe[1]);
        std::optional<std::string> address = readLine(busPipe[0]);
        ::close(busPipe[0]);
        ASSERT_TRUE(address) << "the session bus did not start";
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=0"); // GTK skips the accessibility bridge only for "1"
        for (const std::string& entry : env) {
            auto at = entry.find('=');
            ::setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
        }
    }

    void startApp() {
        std::vector<std::string> appEnv = env;
        appEnv.push_back("VOXTANE_APP_GROUP_DIR=" + groupFolder);
        appEnv.push_back("VOXTANE_NOTIFY_DIR=" + notifyFolder);
        appEnv.push_back("VOXTANE_KEYCHAIN_DIR=" + root + "/keychain");
        appEnv.push_back(std::string(platform::kSpeechProviderRegistryVariable) + "=" + registryFolder);
        app = Child({VOXTANE_SETTINGS_EXECUTABLE}, appEnv, -1, root + "/app.log");
        ASSERT_GT(app.pid(), 0);
    }

    // The app's accessible root, once the app has registered with the accessibility bus.
    AtspiAccessible* appAccessible() {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        AtspiAccessible* found = nullptr;
        int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !found; ++i) {
            AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!candidate)
                continue;
            if (atspi_accessible_get_process_id(candidate, nullptr) == static_cast<guint>(app.pid()))
                found = candidate;
            else
                g_object_unref(candidate);
        }
        g_object_unref(desktop);
        return found;
    }

    std::string root = test::freshStoreFolder() + "-window";
    std::string groupFolder = root + "/group";
    std::string notifyFolder = root + "/notify";
    std::string registryFolder = root + "/speech-providers";
    std::vector<std::string> env;
    Child xServer, bus, app;
};

TEST_F(SettingsWindowTest, SliderMovesChangeTheSharedStoreAndNotifyTheProvider) {
    NotifyCenter provider(notifyFolder); // the provider's side of the notification
    test::NotificationRecorder changes(provider, "org.voxtane.settingsChanged");
    test::NotificationRecorder voiceUpdates(provider, "org.voxtane.updateSpeechVoices");
    ASSERT_TRUE(changes.registered());
    // The provider's own voices are installed too; the app must never offer them as fallback,
    // even one named "Kate".
    ::setenv(platform::kSpeechProviderRegistryVariable, registryFolder.c_str(), 1);
    ASSERT_TRUE(platform::registerProviderVoices(
        "org.voxtane", {{"org.voxtane.voice.en-GB.0", "Kate", "en-GB"}, {"org.voxtane.voice.en-US.0", "Ava", "en-US"}}));
    startApp();

    // Coming into view refreshes the voices: the speech front end is asked to reload, and a
    // fallback voice is chosen and stored.
    EXPECT_TRUE(voiceUpdates.waitForCount(1, kLimit));
    auto store = UserDefaults::openFolder(groupFolder);
    ASSERT_TRUE(waitUntil([&] { return store->hasObject("fallbackVoiceIdentifier"); }));
    EXPECT_TRUE(changes.waitForCount(1, kLimit));
    EXPECT_FALSE(store->stringForKey("fallbackVoiceIdentifier").value_or("org.voxtane").starts_with("org.voxtane"));

    ASSERT_EQ(atspi_init() >= 0, true);
    AtspiAccessible* application = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (application = appAccessible()) != nullptr; }))
        << "voxtane-settings did not appear in the accessibility tree";
    AtspiAccessible* intonation = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (intonation = findAccessible(application, ATSPI_ROLE_SLIDER, "Intonation")); }));
    AtspiAccessible* refresh = findAccessible(application, ATSPI_ROLE_PUSH_BUTTON, "Refresh Voxtane Voices");
    ASSERT_TRUE(refresh);

    // A user clicks into the slider's trough, then takes it to its start with the keyboard.
    int before = changes.count();
    AtspiRect* box = atspi_component_get_extents(ATSPI_COMPONENT(intonation), ATSPI_COORD_TYPE_SCREEN, nullptr);
    ASSERT_TRUE(box);
    std::string x = std::to_string(box->x + box->width / 4), y = std::to_string(box->y + box->height / 2);
    g_free(box);
    EXPECT_EQ(run({"xdotool", "mousemove", x, y, "click", "1"}, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return store->hasObject("intonation"); }));
    EXPECT_EQ(run({"xdotool", "key", "Home"}, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return store->integerForKey("intonation") == 0 && store->hasObject("intonation"); }))
        << "intonation is " << store->integerForKey("intonation");
    EXPECT_TRUE(changes.waitForCount(before + 1, kLimit));
    EXPECT_TRUE(waitUntil([&] {
        gchar* description = atspi_accessible_get_description(intonation, nullptr);
        bool zero = description && std::string(description) == "0 percent";
        g_free(description);
        return zero;
    }));

    // Through the accessible value, as assistive technology moves it: 37.5 is stored as 38.
    AtspiAccessible* phrasePause = findAccessible(application, ATSPI_ROLE_SLIDER, "Phrase pause");
    ASSERT_TRUE(phrasePause);
    before = changes.count();
    EXPECT_TRUE(atspi_value_set_current_value(ATSPI_VALUE(phrasePause), 37.5, nullptr));
    EXPECT_TRUE(waitUntil([&] { return store->integerForKey("phrasePause") == 38; }))
        << "phrase pause is " << store->integerForKey("phrasePause");
    EXPECT_TRUE(changes.waitForCount(before + 1, kLimit));

    // The button announces its result.
    EXPECT_TRUE(atspi_action_do_action(ATSPI_ACTION(refresh), 0, nullptr));
    EXPECT_TRUE(voiceUpdates.waitForCount(2, kLimit));
    EXPECT_TRUE(waitUntil([&] {
        AtspiAccessible* status = findAccessible(application, ATSPI_ROLE_NOTIFICATION,
                                                 "Voxtane and fallback voices were refreshed.");
        if (status)
            g_object_unref(status);
        return status != nullptr;
    }));

    // The screenshot stays in the build folder for people to look at.
    std::string screenshot = std::string(ZEMBREL_BINARY_DIR) + "/voxtane-settings-window.png";
    std::string display = std::getenv("DISPLAY");
    EXPECT_EQ(run({"import", "-display", display, "-window", "root", screenshot}, {}), 0);
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);

    g_object_unref(phrasePause);
    g_object_unref(refresh);
    g_object_unref(intonation);
    g_object_unref(application);
    EXPECT_TRUE(app.running());
}

} // namespace
} // namespace voxtane
