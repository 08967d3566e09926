// Runs one logging scenario so that a test can inspect its streams, log file and exit status
// from outside: zembrel_util_log_probe <scenario> <log file or "-">.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "kernel/ksystem.h"
#include "platform/nativehost.h"
#include "util/log.h"

namespace {

void note(const std::string& text) {
    // Straight to the descriptor: the log mutex may be held by the panicking thread.
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

// Records the fatal path's host calls instead of showing a box or sleeping five seconds. While
// "asleep", another thread tries to log: the panicking thread holds the log mutex, so that line
// must never appear.
class RecordingHost : public NativeHost {
public:
    bool exitReturns = true;
    void exit(const char* message, U32 status) override {
        note("[exit " + std::to_string(status) + " " + message + "]");
        if (!exitReturns) {
            _exit((int)status);
        }
    }
    void postQuit() override {
    }
    void sleep(U32 milliseconds) override {
        note("[sleep " + std::to_string(milliseconds) + "]");
        std::thread([] { klog("late line"); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        std::thread thread(std::move(body));
        auto handle = thread.native_handle();
        thread.detach();
        return handle;
    }
};

void routing() {
    klog("one");
    kwarn("two");
    klog_nonewline("three");
    klog_fmt("fmt %d %s %X", 4, "four", 0xABCDu);
    kwarn_fmt("warn %lld", -5LL);
    klog_nonewline_fmt("%c|", 'x');
    setenv("ZEMBREL_PROTOCOL_STDIO", "", 1);
    klog("err one");
    kwarn("err two");
    klog_nonewline("err three");
    klog_fmt("still out %u", 6u);
    kwarn_fmt("still out %s", "seven");
    klog_nonewline_fmt("%s", "still out eight|");
    unsetenv("ZEMBREL_PROTOCOL_STDIO");
    klog("back");
    std::string longText(9000, 'L');
    klog_fmt("%s!", longText.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string scenario = argv[1];
    if (strcmp(argv[2], "-") != 0 && !KSystem::logFile.createNew(BString::copy(argv[2]))) {
        return 3;
    }
    static RecordingHost host;
    NativeHost::install(&host);
    if (scenario == "routing") {
        routing();
        return 0;
    }
    klog("before the panic");
    if (scenario == "panic-novideo") {
        KSystem::videoOption = 1;
        kpanic_fmt("fatal %d", 7);
    }
    if (scenario == "panic-plain") {
        KSystem::videoOption = 1;
        kpanic("abc");
    }
    if (scenario == "panic-video") {
        kpanic_fmt("box %s", "text");
    }
    if (scenario == "panic-video-exits") {
        host.exitReturns = false;
        kpanic("box text");
    }
    return 4;
}
