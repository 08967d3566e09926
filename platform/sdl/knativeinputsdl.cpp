/*
 * Takes SDL events from the host queue and sends each input event first to the X server and, if
 * there is none, to the evdev targets. waitForEvent and processEvents pass events to
 * handleSdlEvent, which first notes the pointer, button and modifier state in atomics. getMousePos
 * and getInputModifiers answer from that noted state, falling back to SDL until a first event has
 * come. Custom events carry callbacks, which run on the thread that pumps the queue.
 */
#include "platform/sdl/knativeinputsdl.h"

#include <linux/input-event-codes.h>

#include "kernel/kprocess.h"
#include "kernel/ksystem.h"
#include "kernel/kthread.h"
#include "platform/knativesystem.h"
#include "platform/sdl/hostinputtargets.h"
#include "platform/sdl/knativescreen.h"
#include "platform/sdl/sdldispatch.h"

namespace {

// The process that a host quit request kills.
constexpr U32 FIRST_PROCESS_ID = 10;

// Host buttons 1 left, 2 middle, 3 right to the neutral numbers the X side expects.
U32 neutralButton(Uint8 sdlButton) {
    // SDL numbers the right button 3 and the middle one 2; here right is 1 and middle is 2, and
    // x11ButtonOf turns them into X buttons 3 and 2.
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return 0;
    }
}

struct KeyTranslation {
    SDL_Keycode sdl;
    U32 linux;
};

// Keyed by SDL keycode, which follows the host's keyboard layout, not by the scancode that goes to
// the X server.
const KeyTranslation keyTranslations[] = {
    {SDLK_BACKSPACE, KEY_BACKSPACE}, {SDLK_TAB, KEY_TAB}, {SDLK_RETURN, KEY_ENTER},
    {SDLK_ESCAPE, KEY_ESC}, {SDLK_SPACE, KEY_SPACE}, {SDLK_QUOTE, KEY_APOSTROPHE},
    {SDLK_COMMA, KEY_COMMA}, {SDLK_MINUS, KEY_MINUS}, {SDLK_PERIOD, KEY_DOT},
    {SDLK_SLASH, KEY_SLASH}, {SDLK_0, KEY_0}, {SDLK_1, KEY_1}, {SDLK_2, KEY_2}, {SDLK_3, KEY_3},
    {SDLK_4, KEY_4}, {SDLK_5, KEY_5}, {SDLK_6, KEY_6}, {SDLK_7, KEY_7}, {SDLK_8, KEY_8},
    {SDLK_9, KEY_9}, {SDLK_SEMICOLON, KEY_SEMICOLON}, {SDLK_EQUALS, KEY_EQUAL},
    {SDLK_LEFTBRACKET, KEY_LEFTBRACE}, {SDLK_RIGHTBRACKET, KEY_RIGHTBRACE},
    {SDLK_BACKSLASH, KEY_BACKSLASH}, {SDLK_BACKQUOTE, KEY_GRAVE},
    {SDLK_a, KEY_A}, {SDLK_b, KEY_B}, {SDLK_c, KEY_C}, {SDLK_d, KEY_D}, {SDLK_e, KEY_E},
    {SDLK_f, KEY_F}, {SDLK_g, KEY_G}, {SDLK_h, KEY_H}, {SDLK_i, KEY_I}, {SDLK_j, KEY_J},
    {SDLK_k, KEY_K}, {SDLK_l, KEY_L}, {SDLK_m, KEY_M}, {SDLK_n, KEY_N}, {SDLK_o, KEY_O},
    {SDLK_p, KEY_P}, {SDLK_q, KEY_Q}, {SDLK_r, KEY_R}, {SDLK_s, KEY_S}, {SDLK_t, KEY_T},
    {SDLK_u, KEY_U}, {SDLK_v, KEY_V}, {SDLK_w, KEY_W}, {SDLK_x, KEY_X}, {SDLK_y, KEY_Y},
    {SDLK_z, KEY_Z}, {SDLK_DELETE, KEY_DELETE}, {SDLK_CAPSLOCK, KEY_CAPSLOCK},
    {SDLK_F1, KEY_F1}, {SDLK_F2, KEY_F2}, {SDLK_F3, KEY_F3}, {SDLK_F4, KEY_F4},
    {SDLK_F5, KEY_F5}, {SDLK_F6, KEY_F6}, {SDLK_F7, KEY_F7}, {SDLK_F8, KEY_F8},
    {SDLK_F9, KEY_F9}, {SDLK_F10, KEY_F10}, {SDLK_F11, KEY_F11}, {SDLK_F12, KEY_F12},
    {SDLK_SCROLLLOCK, KEY_SCROLLLOCK}, {SDLK_PAUSE, KEY_PAUSE}, {SDLK_INSERT, KEY_INSERT},
    {SDLK_HOME, KEY_HOME}, {SDLK_PAGEUP, KEY_PAGEUP}, {SDLK_END, KEY_END},
    {SDLK_PAGEDOWN, KEY_PAGEDOWN}, {SDLK_RIGHT, KEY_RIGHT}, {SDLK_LEFT, KEY_LEFT},
    {SDLK_DOWN, KEY_DOWN}, {SDLK_UP, KEY_UP}, {SDLK_NUMLOCKCLEAR, KEY_NUMLOCK},
    {SDLK_LCTRL, KEY_LEFTCTRL}, {SDLK_RCTRL, KEY_RIGHTCTRL}, {SDLK_LSHIFT, KEY_LEFTSHIFT},
    {SDLK_RSHIFT, KEY_RIGHTSHIFT}, {SDLK_LALT, KEY_LEFTALT}, {SDLK_RALT, KEY_RIGHTALT},
};

} // namespace

U32 translateSdlKeyToLinux(SDL_Keycode keycode) {
    for (const KeyTranslation& t : keyTranslations) {
        if (t.sdl == keycode) {
            return t.linux;
        }
    }
    // 0 for a key that the table does not list.
    return 0;
}

// X uses buttons 4 to 7 for scrolling, so the side buttons 3 and 4 skip ahead to 8 and 9.
U32 x11ButtonOf(U32 button) {
    switch (button) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    case 3: return 8;
    case 4: return 9;
    default: return button + 1;
    }
}

KNativeInputSDL::KNativeInputSDL(U32 width, U32 height, S32 scaleX, S32 scaleY)
    : scaleX(scaleX), scaleY(scaleY), width(width), height(height) {
    registerSdlCustomEvent();
}

void KNativeInputSDL::setScreenSize(U32 newWidth, U32 newHeight) {
    width = newWidth;
    height = newHeight;
}

// Clamps x and y in place to the screen; at a width of 800, x = 805 becomes 799. With warp the
// host pointer is moved to the clamped spot and the result is true. Without warp, false reports
// that the point lay outside.
bool KNativeInputSDL::checkMousePos(S32& x, S32& y, bool warp) {
    // Clamps one coordinate into 0 .. size - 1; true when it had to move.
    auto clamp = [](S32& value, S32 size) {
        S32 clamped = value < 0 ? 0 : value >= size ? size - 1 : value;
        bool moved = clamped != value;
        value = clamped;
        return moved;
    };
    // Two separate statements, since a single || expression would skip clamping y whenever x had
    // moved.
    bool changedX = clamp(x, (S32)width.load());
    bool changedY = clamp(y, (S32)height.load());
    bool changed = changedX || changedY;
    if (warp && changed) {
        if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
            screen->warpMouse(hostX(x), hostY(y));
        }
    }
    return !changed || warp;
}

// False means that no X server took the event, and handleSdlEvent then sends it to evdev. The
// other input methods answer the same way.
bool KNativeInputSDL::mouseMove(S32 x, S32 y, bool relative) {
    if (!xserverExists()) {
        return false;
    }
    xserverMouseMove(screenX(x), screenY(y), relative);
    return true;
}

bool KNativeInputSDL::mouseWheel(S32 amount, S32 x, S32 y) {
    S32 sx = screenX(x);
    S32 sy = screenY(y);
    // Comes before the X server test, so the host pointer is pulled back onto the screen in the
    // evdev case too.
    checkMousePos(sx, sy, true);
    if (!xserverExists()) {
        return false;
    }
    U32 button = amount > 0 ? 4 : 5;
    // X reports a wheel step as a click of button 4 for up or 5 for down, so a press and a release
    // go out together.
    xserverMouseButton(button, sx, sy, true);
    xserverMouseButton(button, sx, sy, false);
    return true;
}

bool KNativeInputSDL::mouseButton(bool down, U32 button, S32 x, S32 y) {
    S32 sx = screenX(x);
    S32 sy = screenY(y);
    checkMousePos(sx, sy, true);
    if (!xserverExists()) {
        return false;
    }
    xserverMouseButton(x11ButtonOf(button), sx, sy, down);
    return true;
}

bool KNativeInputSDL::key(U32 scancode, U32 keycode, bool down) {
    (void)keycode;
    if (!xserverExists()) {
        return false;
    }
    U32 x11 = sdl2x11(scancode);
    // A key without an X keycode is dropped, yet the result is still true, so it does not go to
    // evdev instead.
    if (x11) {
        xserverKey(x11, down);
    }
    return true;
}

// Gives the position of the last pointer event, or asks SDL while none has been seen.
void KNativeInputSDL::hostPointer(int& x, int& y) {
    if (!pointerSeen.load()) {
        SDL_GetMouseState(&x, &y);
        return;
    }
    U64 position = eventPosition.load();
    x = static_cast<S32>(static_cast<U32>(position));
    y = static_cast<S32>(static_cast<U32>(position >> 32));
}

void KNativeInputSDL::noteEventState(const SDL_Event& e) {
    auto notePosition = [this](S32 x, S32 y) {
        // Both coordinates share one atomic, so a reader cannot pair the x of one event with the y
        // of another. The cast to U32 keeps a negative x from spreading its sign into y: -1 and 2
        // are stored as 0x00000002FFFFFFFF.
        eventPosition.store(static_cast<U64>(static_cast<U32>(x)) | (static_cast<U64>(static_cast<U32>(y)) << 32));
    };
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        eventModifiers.store(e.key.keysym.mod);
        // Set after the value is stored, so a reader that sees true also finds valid modifiers;
        // pointerSeen follows the same order.
        modifiersSeen.store(true);
        break;
    case SDL_MOUSEMOTION:
        eventButtons.store(e.motion.state);
        notePosition(e.motion.x, e.motion.y);
        pointerSeen.store(true);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        U32 buttons = eventButtons.load();
        // The bit is 1 << (button - 1), as in the motion state: the right button, 3, gives 4. A
        // press sets it and a release clears it, leaving the other buttons as they were.
        U32 bit = SDL_BUTTON(e.button.button);
        eventButtons.store(e.type == SDL_MOUSEBUTTONDOWN ? buttons | bit : buttons & ~bit);
        notePosition(e.button.x, e.button.y);
        pointerSeen.store(true);
        break;
    }
    default:
        break;
    }
}

// Returns clamped coordinates without moving the host pointer; false tells that the pointer was
// outside the screen.
bool KNativeInputSDL::getMousePos(S32* x, S32* y, bool flag) {
    (void)flag;
    int hx = 0, hy = 0;
    hostPointer(hx, hy);
    S32 sx = screenX(hx);
    S32 sy = screenY(hy);
    bool inside = checkMousePos(sx, sy, false);
    *x = sx;
    *y = sy;
    return inside;
}

void KNativeInputSDL::setMousePos(S32 x, S32 y) {
    KNativeSystem::warpMouse(hostX(x), hostY(y));
}

// The low five bits are the held buttons, and the modifiers go above them: left button with Shift
// gives 0x01 | 0x20 = 0x21. Before the first key event only the lock keys are taken from SDL.
U32 KNativeInputSDL::getInputModifiers() {
    U32 result = eventButtons.load() & 0x1F;
    U32 mod = modifiersSeen.load() ? eventModifiers.load()
                                   : static_cast<U32>(SDL_GetModState() & (KMOD_NUM | KMOD_CAPS | KMOD_SCROLL));
    if (mod & KMOD_SHIFT) {
        result |= 0x20;
    }
    if (mod & KMOD_CAPS) {
        result |= 0x40;
    }
    if (mod & (KMOD_CTRL | KMOD_ALT)) {
        result |= 0x80;
    }
    if (mod & KMOD_NUM) {
        result |= 0x200;
    }
    if (mod & KMOD_SCROLL) {
        result |= 0x400;
    }
    return result;
}

void KNativeInputSDL::runOnUiThread(std::function<void()> function) {
    // The lambda holds function by reference, so this relies on sdlDispatch returning only after
    // the callback has run.
    sdlDispatch([&function]() -> U32 {
        function();
        return 0;
    });
}

// Returns false only for a quit request that finds no process to kill or comes during shutdown;
// true keeps the loop going.
bool KNativeInputSDL::handleSdlEvent(const SDL_Event& e) {
    // Noted first, so code that the handlers call already sees the state this event brings.
    noteEventState(e);
    switch (e.type) {
    case SDL_QUIT: {
        KThread::runningThread = nullptr;
        std::shared_ptr<KProcess> first = KSystem::getProcess(FIRST_PROCESS_ID);
        // The first quit kills the process and lets the loop go on, so the exit can be handled.
        // Once the process is erased, another quit finds none and ends the loop.
        if (first && !KSystem::shutingDown.load()) {
            first->killFromHost();
            KSystem::eraseProcess(FIRST_PROCESS_ID);
            return true;
        }
        return false;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            for (auto& callback : focusGainedCallbacks) {
                callback();
            }
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            for (auto& callback : focusLostCallbacks) {
                callback();
            }
        }
        return true;
    case SDL_KEYDOWN:
        // Scroll Lock prints the stacks, and its press goes to neither the X server nor evdev.
        if (e.key.keysym.sym == SDLK_SCROLLLOCK) {
            KSystem::printStacks();
            return true;
        }
        if (!key(e.key.keysym.scancode, e.key.keysym.sym, true)) {
            onKeyDown(translateSdlKeyToLinux(e.key.keysym.sym));
        }
        return true;
    case SDL_KEYUP:
        if (!key(e.key.keysym.scancode, e.key.keysym.sym, false)) {
            onKeyUp(translateSdlKeyToLinux(e.key.keysym.sym));
        }
        return true;
    case SDL_MOUSEMOTION:
        if (!mouseMove(e.motion.x, e.motion.y, false)) {
            onMouseMove(e.motion.x, e.motion.y, false);
        }
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        U32 button = neutralButton(e.button.button);
        if (!mouseButton(down, button, e.button.x, e.button.y)) {
            if (down) {
                onMouseButtonDown(button);
            } else {
                onMouseButtonUp(button);
            }
        }
        return true;
    }
    case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        // The wheel position comes from the noted pointer state, not from the wheel event.
        hostPointer(x, y);
        // The two targets get different units: a wheel step of 2 is 160 for mouseWheel but 2 for
        // onMouseWheel.
        if (!mouseWheel(e.wheel.y * 80, x, y)) {
            onMouseWheel(e.wheel.y);
        }
        return true;
    }
    default:
        return true;
    }
}

bool KNativeInputSDL::waitForEvent(U32 timeout) {
    SDL_Event e;
    // SDL takes a signed timeout; the loop's longest wait is 5 seconds anyway.
    int ms = timeout > 0x7FFFFFFF ? 0x7FFFFFFF : (int)timeout;
    if (!SDL_WaitEventTimeout(&e, ms)) {
        return false;
    }
    // The test for non-zero keeps an unregistered custom event from matching. Such an event
    // carries a callback and must not reach handleSdlEvent.
    if (sdlCustomEvent.load() && e.type == sdlCustomEvent.load()) {
        runSdlCallback(static_cast<SdlCallback*>(e.user.data1));
    } else {
        handleSdlEvent(e);
    }
    return true;
}

bool KNativeInputSDL::processEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (sdlCustomEvent.load() && e.type == sdlCustomEvent.load()) {
            runSdlCallback(static_cast<SdlCallback*>(e.user.data1));
        } else if (!handleSdlEvent(e)) {
            // Stops at once and leaves later events in the queue.
            return false;
        }
    }
    return true;
}

// Blocks and feeds events to the given callbacks in place of handleSdlEvent, so neither the X
// server, evdev nor the noted state sees them. Ends when a callback returns false or SDL_WaitEvent
// fails.
void KNativeInputSDL::processCustomEvents(std::function<bool(bool down, U32 keycode, bool isF11)> onKey,
                                          std::function<bool(bool down, U32 button, S32 x, S32 y)> onButton,
                                          std::function<bool(S32 x, S32 y)> onMotion) {
    SDL_Event e;
    while (SDL_WaitEvent(&e)) {
        bool goOn = true;
        if (sdlCustomEvent.load() && e.type == sdlCustomEvent.load()) {
            // Dispatched callbacks still run here; otherwise a thread waiting for one would hang
            // as long as this loop lasts.
            runSdlCallback(static_cast<SdlCallback*>(e.user.data1));
        } else if (e.type == SDL_KEYUP) {
            goOn = onKey(false, e.key.keysym.sym, e.key.keysym.sym == SDLK_F11);
        } else if (e.type == SDL_MOUSEMOTION) {
            goOn = onMotion(e.motion.x, e.motion.y);
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            goOn = onButton(e.type == SDL_MOUSEBUTTONDOWN, neutralButton(e.button.button), e.button.x, e.button.y);
        }
        if (!goOn) {
            return;
        }
    }
}
