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

// Depth-first search of an accessible subtree for a role and name (any name when it is empty).
AtspiAccessible* findAccessible(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
    if (!node || depth > 40)
        return nullptr;
    gchar* nodeName = atspi_accessible_get_name(node, nullptr);
    bool match = atspi_accessible_get_role(node, nullptr) == role && nodeName && (name.empty() || name == nodeName);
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

// One virtual X server and session bus for all the window tests of this process, since the
// accessibility library connects to one bus per process. Its runtime folder is private, so that
// runs side by side never share (or remove) each other's accessibility bus.
struct Desktop {
    std::string root = test::freshStoreFolder() + "-desktop";
    std::vector<std::string> env;
    Child xServer, bus;

    // The reason it could not start, or empty.
    std::string start() {
        std::filesystem::create_directories(root);
        int displayPipe[2];
        if (::pipe(displayPipe) != 0)
            return "no pipe";
        xServer = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "800x900x24", "-nolisten", "tcp"}, {},
                        displayPipe[1], root + "/xvfb.log");
        ::close(displayPipe[1]);
        std::optional<std::string> display = readLine(displayPipe[0]);
        ::close(displayPipe[0]);
        if (!display)
            return "the X server did not start";
        env.push_back("DISPLAY=:" + *display);

        const std::string runtimeFolder = root + "/runtime";
        std::filesystem::create_directories(runtimeFolder);
        std::filesystem::permissions(runtimeFolder, std::filesystem::perms::owner_all);
        env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
        int busPipe[2];
        if (::pipe(busPipe) != 0)
            return "no pipe";
        bus = Child({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, {env.back()}, busPipe[1],
                    root + "/dbus.log");
        ::close(busPipe[1]);
        std::optional<std::string> address = readLine(busPipe[0]);
        ::close(busPipe[0]);
        if (!address)
            return "the session bus did not start";
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=0"); // GTK skips the accessibility bridge only for "1"
        for (const std::string& entry : env) {
            auto at = entry.find('=');
            ::setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
        }
        if (atspi_init() < 0)
            return "no accessibility bus";
        return {};
    }
};

class SettingsWindowTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (desktop)
            atspi_exit();
        desktop.reset();
    }

    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool", "import"})
            if (run({"sh", "-c", std::string("command -v ") + tool}, {}) != 0)
                GTEST_SKIP() << tool << " is not installed";
        if (!desktop) {
            desktop = std::make_unique<Desktop>();
            desktopProblem = desktop->start();
        }
        ASSERT_EQ(desktopProblem, "");
        env = desktop->env;
        std::filesystem::create_directories(root);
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

    // Starts the app with two installed voices of its own (never offered as fallback) and waits
    // until it is in the accessibility tree, has chosen a voice and its window has the focus.
    void launch() {
        ::setenv(platform::kSpeechProviderRegistryVariable, registryFolder.c_str(), 1);
        ASSERT_TRUE(platform::registerProviderVoices(
            "org.voxtane",
            {{"org.voxtane.voice.en-GB.0", "Kate", "en-GB"}, {"org.voxtane.voice.en-US.0", "Ava", "en-US"}}));
        startApp();
        store = UserDefaults::openFolder(groupFolder);
        ASSERT_TRUE(waitUntil([&] { return store->hasObject("fallbackVoiceIdentifier"); }));
        ASSERT_TRUE(waitUntil([&] { return (application = appAccessible()) != nullptr; }))
            << "voxtane-settings did not appear in the accessibility tree";
        ASSERT_TRUE(waitUntil([&] { return control(ATSPI_ROLE_SLIDER, "Phrase pause") != nullptr; }));
        followFocus();
        ASSERT_EQ(run({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", "Voxtane",
                       "windowfocus", "--sync"},
                      {}),
                  0);
    }

    void TearDown() override {
        if (focusListener) {
            atspi_event_listener_deregister(focusListener, "object:state-changed:focused", nullptr);
            g_object_unref(focusListener);
        }
        controls.clear();
        if (application)
            g_object_unref(application);
    }

    // A control of the app by role and name, owned by the test's list of found controls.
    AtspiAccessible* control(AtspiRole role, const std::string& name) {
        AtspiAccessible* found = findAccessible(application, role, name);
        if (found)
            controls.emplace_back(found, &g_object_unref);
        return found;
    }

    // The control that last told the screen reader it has the keyboard focus, by the event a
    // screen reader follows (a picker's inner button has the focus itself, and only the event
    // names the picker).
    std::optional<std::pair<AtspiRole, std::string>> focused() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return lastFocus;
    }

    void followFocus() {
        focusListener = atspi_event_listener_new(
            [](AtspiEvent* event, void* self) {
                if (event->detail1 == 1 && event->source) {
                    // A picker's focus is its inner button's; screen readers present the picker.
                    AtspiAccessible* source = static_cast<AtspiAccessible*>(g_object_ref(event->source));
                    AtspiAccessible* parent = atspi_accessible_get_parent(source, nullptr);
                    if (atspi_accessible_get_role(source, nullptr) == ATSPI_ROLE_TOGGLE_BUTTON && parent
                        && atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_COMBO_BOX)
                        std::swap(source, parent);
                    gchar* name = atspi_accessible_get_name(source, nullptr);
                    static_cast<SettingsWindowTest*>(self)->lastFocus =
                        std::make_pair(atspi_accessible_get_role(source, nullptr), std::string(name ? name : ""));
                    g_free(name);
                    g_object_unref(source);
                    if (parent)
                        g_object_unref(parent);
                }
                g_boxed_free(ATSPI_TYPE_EVENT, event);
            },
            this, nullptr);
        ASSERT_TRUE(atspi_event_listener_register(focusListener, "object:state-changed:focused", nullptr));
    }

    std::string root = test::freshStoreFolder() + "-window";
    std::string groupFolder = root + "/group";
    std::string notifyFolder = root + "/notify";
    std::string registryFolder = root + "/speech-providers";
    static inline std::unique_ptr<Desktop> desktop;
    static inline std::string desktopProblem;
    std::vector<std::string> env;
    Child app;
    std::shared_ptr<UserDefaults> store;
    AtspiAccessible* application = nullptr;
    AtspiEventListener* focusListener = nullptr;
    std::optional<std::pair<AtspiRole, std::string>> lastFocus; // set by the listener
    std::vector<std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>> controls;
};

using Control = std::pair<AtspiRole, std::string>;

std::string describe(const std::optional<Control>& control) {
    if (!control)
        return "nothing";
    gchar* role = atspi_role_get_name(control->first);
    std::string text = std::string(role ? role : "?") + " '" + control->second + "'";
    g_free(role);
    return text;
}

// The same control: the same role, and the same name unless the expected one is empty (a
// picker is named by the voice it shows).
bool sameControl(const std::optional<Control>& control, const Control& expected) {
    return control && control->first == expected.first && (expected.second.empty() || control->second == expected.second);
}

TEST_F(SettingsWindowTest, TabAndShiftTabReachEveryControlInOrder) {
    launch();
    const std::vector<Control> order = {
        {ATSPI_ROLE_PUSH_BUTTON, "Refresh Voxtane Voices"},
        {ATSPI_ROLE_COMBO_BOX, "Fallback Voice"},
        {ATSPI_ROLE_SLIDER, "Intonation"},
        {ATSPI_ROLE_SLIDER, "Head size"},
        {ATSPI_ROLE_SLIDER, "Voicing"},
        {ATSPI_ROLE_SLIDER, "Word pause"},
        {ATSPI_ROLE_SLIDER, "Phrase pause"},
    };
    // The window opens with the first control focused; forward twice round from there, so that
    // the end leads back to the start.
    ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), order[0]); })) << describe(focused());
    for (std::size_t step = 1; step <= 2 * order.size(); ++step) {
        ASSERT_EQ(run({"xdotool", "key", "Tab"}, {}), 0);
        const Control& expected = order[step % order.size()];
        ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), expected); }))
            << "Tab " << step << " reached " << describe(focused()) << ", not " << expected.second;
    }
    // Back to the start from there, once round.
    for (std::size_t step = 1; step <= order.size(); ++step) {
        ASSERT_EQ(run({"xdotool", "key", "shift+Tab"}, {}), 0);
        const Control& expected = order[(order.size() - step) % order.size()];
        ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), expected); }))
            << "Shift+Tab " << step << " reached " << describe(focused()) << ", not " << expected.second;
    }
}

// The text shown beside a slider's title: the slider's row holds the title line (title and
// value) above the slider.
std::string shownValue(AtspiAccessible* slider) {
    std::string text;
    AtspiAccessible* row = atspi_accessible_get_parent(slider, nullptr);
    AtspiAccessible* heading = row ? atspi_accessible_get_child_at_index(row, 0, nullptr) : nullptr;
    AtspiAccessible* value = heading ? atspi_accessible_get_child_at_index(heading, 1, nullptr) : nullptr;
    if (value && atspi_accessible_get_role(value, nullptr) == ATSPI_ROLE_LABEL) {
        gchar* name = atspi_accessible_get_name(value, nullptr);
        text = name ? name : "";
        g_free(name);
    }
    for (AtspiAccessible* node : {value, heading, row})
        if (node)
            g_object_unref(node);
    return text;
}

// Where a control is on the screen.
AtspiRect extents(AtspiAccessible* control) {
    AtspiRect* box = atspi_component_get_extents(ATSPI_COMPONENT(control), ATSPI_COORD_TYPE_SCREEN, nullptr);
    AtspiRect copy = box ? *box : AtspiRect{};
    g_free(box);
    return copy;
}

std::vector<std::string> centreOf(const AtspiRect& box) {
    return {std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)};
}

TEST_F(SettingsWindowTest, AVoiceIsStoredOnlyWhenChosen) {
    NotifyCenter provider(notifyFolder);
    test::NotificationRecorder changes(provider, "org.voxtane.settingsChanged");
    launch();
    const std::string first = store->stringForKey("fallbackVoiceIdentifier").value_or("");
    ASSERT_TRUE(changes.waitForCount(1, kLimit));
    const Control picker = {ATSPI_ROLE_COMBO_BOX, "Fallback Voice"};
    const Control intonation = {ATSPI_ROLE_SLIDER, "Intonation"};

    // On the closed picker, the keys that step through a list choose nothing.
    ASSERT_EQ(run({"xdotool", "key", "Tab"}, {}), 0);
    ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), picker); })) << describe(focused());
    const int before = changes.count();
    ASSERT_EQ(run({"xdotool", "key", "Page_Down", "Down", "End", "Up", "Tab"}, {}), 0);
    // The focus moved on with the last key, so the keys before it have been handled.
    ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), intonation); })) << describe(focused());
    EXPECT_EQ(store->stringForKey("fallbackVoiceIdentifier").value_or(""), first);
    EXPECT_EQ(changes.count(), before);

    // Opened, the next voice chosen with Return: that is stored.
    ASSERT_EQ(run({"xdotool", "key", "shift+Tab"}, {}), 0);
    ASSERT_TRUE(waitUntil([&] { return sameControl(focused(), picker); })) << describe(focused());
    ASSERT_EQ(run({"xdotool", "key", "space"}, {}), 0);
    ASSERT_TRUE(waitUntil([&] { return focused() && focused()->first == ATSPI_ROLE_MENU_ITEM; }))
        << "the list did not open: " << describe(focused());
    ASSERT_EQ(run({"xdotool", "key", "Down", "Return"}, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return store->stringForKey("fallbackVoiceIdentifier").value_or(first) != first; }));
    EXPECT_TRUE(changes.waitForCount(before + 1, kLimit));
}

TEST_F(SettingsWindowTest, TheWheelScrollsTheFormAndChangesNoSetting) {
    NotifyCenter provider(notifyFolder);
    test::NotificationRecorder changes(provider, "org.voxtane.settingsChanged");
    launch();
    ASSERT_TRUE(changes.waitForCount(1, kLimit));
    const std::string voice = store->stringForKey("fallbackVoiceIdentifier").value_or("");
    AtspiAccessible* headSize = control(ATSPI_ROLE_SLIDER, "Head size");
    ASSERT_TRUE(headSize);
    const int before = changes.count();

    // Down over a slider: the form moves up under the pointer.
    const AtspiRect start = extents(headSize);
    std::vector<std::string> move = {"xdotool", "mousemove"};
    for (const std::string& coordinate : centreOf(start))
        move.push_back(coordinate);
    ASSERT_EQ(run(move, {}), 0);
    ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "5"}, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return extents(headSize).y < start.y; })) << "the form did not scroll";
    EXPECT_FALSE(store->hasObject("headSizePercent"));

    // Up over the picker: back to the top, the voice unchanged.
    AtspiAccessible* picker = control(ATSPI_ROLE_COMBO_BOX, "");
    ASSERT_TRUE(picker);
    const AtspiRect scrolled = extents(headSize);
    move = {"xdotool", "mousemove"};
    for (const std::string& coordinate : centreOf(extents(picker)))
        move.push_back(coordinate);
    ASSERT_EQ(run(move, {}), 0);
    ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "4"}, {}), 0);
    EXPECT_TRUE(waitUntil([&] { return extents(headSize).y > scrolled.y; })) << "the form did not scroll back";
    EXPECT_EQ(store->stringForKey("fallbackVoiceIdentifier").value_or(""), voice);
    EXPECT_EQ(changes.count(), before);
}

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
    // The screen reader hears the value, and the screen shows it beside the title.
    EXPECT_TRUE(waitUntil([&] {
        gchar* description = atspi_accessible_get_description(intonation, nullptr);
        bool zero = description && std::string(description) == "0 percent";
        g_free(description);
        return zero;
    }));
    EXPECT_TRUE(waitUntil([&] { return shownValue(intonation) == "0 percent"; })) << shownValue(intonation);

    // Through the accessible value, as assistive technology moves it: 37.5 is stored as 38.
    AtspiAccessible* phrasePause = findAccessible(application, ATSPI_ROLE_SLIDER, "Phrase pause");
    ASSERT_TRUE(phrasePause);
    before = changes.count();
    EXPECT_TRUE(atspi_value_set_current_value(ATSPI_VALUE(phrasePause), 37.5, nullptr));
    EXPECT_TRUE(waitUntil([&] { return store->integerForKey("phrasePause") == 38; }))
        << "phrase pause is " << store->integerForKey("phrasePause");
    EXPECT_TRUE(changes.waitForCount(before + 1, kLimit));
    EXPECT_TRUE(waitUntil([&] { return shownValue(phrasePause) == "38 percent"; })) << shownValue(phrasePause);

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
    EXPECT_TRUE(app.running());
}

} // namespace
} // namespace voxtane
