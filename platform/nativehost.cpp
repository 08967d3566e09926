#include "platform/nativehost.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

#include "platform/knativesystem.h"
#include "platform/knativethread.h"

namespace {

// Plain POSIX services for builds and tests without the SDL host layer: there is no window to
// show a message box in and no event queue to post to.
class PosixNativeHost : public NativeHost {
public:
    void exit(const char* message, U32 status) override {
        _exit((int)status);
    }
    void postQuit() override {
    }
    void sleep(U32 milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    std::thread::native_handle_type startThread(std::function<void()> body) override {
        std::thread thread(std::move(body));
        std::thread::native_handle_type handle = thread.native_handle();
        thread.detach();
        return handle;
    }
};

PosixNativeHost posixHost;
std::atomic<NativeHost*> installedHost{nullptr};

} // namespace

NativeHost& NativeHost::current() {
    NativeHost* host = installedHost.load(std::memory_order_acquire);
    return host ? *host : posixHost;
}

void NativeHost::install(NativeHost* host) {
    installedHost.store(host, std::memory_order_release);
}

void KNativeSystem::exit(const char* message, U32 status) {
    NativeHost::current().exit(message, status);
}

void KNativeSystem::postQuit() {
    NativeHost::current().postQuit();
}

void KNativeSystem::wakeMainLoop() {
    NativeHost::current().wakeMainLoop();
}

void KNativeThread::sleep(U32 milliseconds) {
    NativeHost::current().sleep(milliseconds);
}
