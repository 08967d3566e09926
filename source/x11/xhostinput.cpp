// The X server's place in the host input: pointer, buttons and keys of the host window go to the
// server while one exists, and the host window's focus changes drive the clipboard bridge.

#include "platform/knativesystem.h"
#include "platform/sdl/hostinputtargets.h"
#include "platform/sdl/knativeinput.h"
#include "x11/x11gate.h"
#include "x11/xkeyboard.h"
#include "x11/xserver.h"

namespace {

bool serverExists() {
    return XServer::getServer(true) != nullptr;
}

void serverMouseMove(S32 x, S32 y, bool relative) {
    if (XServer* server = XServer::getServer(true)) {
        server->mouseMove(x, y, relative);
    }
}

void serverMouseButton(U32 button, S32 x, S32 y, bool down) {
    if (XServer* server = XServer::getServer(true)) {
        server->mouseButton(button, x, y, down);
    }
}

void serverKey(U32 keycode, bool down) {
    if (XServer* server = XServer::getServer(true)) {
        server->key(keycode, down);
    }
}

}  // namespace

void installHostInputRouting() {
    xserverInputRouting.exists = serverExists;
    xserverInputRouting.mouseMove = serverMouseMove;
    xserverInputRouting.mouseButton = serverMouseButton;
    xserverInputRouting.key = serverKey;
    xserverInputRouting.keycodeOfScancode = XKeyboard::sdl2x11;
    // Installed once here, before any guest thread exists, rather than by the server when it
    // makes its clipboard window on a guest thread while the main thread may be running them.
    if (std::shared_ptr<KNativeInput> input = KNativeSystem::getCurrentInput()) {
        input->focusLostCallbacks.push_back([]() {
            if (XServer* server = XServer::getServer(true)) {
                server->clipboardFocusLost();
            }
        });
        input->focusGainedCallbacks.push_back([]() {
            if (XServer* server = XServer::getServer(true)) {
                server->clipboardFocusGained();
            }
        });
    }
}
