#ifndef ZEMBREL_PLATFORM_KNATIVESYSTEM_H
#define ZEMBREL_PLATFORM_KNATIVESYSTEM_H

#include <atomic>
#include <memory>

#include "util/bstring.h"
#include "util/types.h"

class KNativeScreen;
class KNativeInput;

// 0 video on, 1 no video ("-novideo").
typedef U32 VideoOption;
constexpr VideoOption VIDEO_NORMAL = 0;
constexpr VideoOption VIDEO_NO_WINDOW = 1;

// The static front of the host media layer. exit, postQuit and wakeMainLoop work in every build
// (they forward to the installed NativeHost); the rest needs the SDL host layer.
class KNativeSystem {
public:
    KNativeSystem() = delete;

    // Host error box titled "Error" with the message, then the process ends at once with the
    // status, without exit handlers and without flushing buffered files.
    static void exit(const char* message, U32 status);
    // Pushes a quit event onto the host event queue; the main loop ends when it takes it.
    static void postQuit();
    // Wakes the main loop's wait so it recomputes its deadline (a kernel timer was added).
    static void wakeMainLoop();

    static bool init(VideoOption videoOption, bool audio);
    static void initWindow(U32 width, U32 height, U32 bpp, U32 scaleX, U32 scaleY, const BString& scaleQuality,
                           U32 fullscreen, U32 vsync);
    static std::shared_ptr<KNativeScreen> getScreen();
    static std::shared_ptr<KNativeInput> getCurrentInput();
    static void changeScreenSize(U32 width, U32 height);
    static void warpMouse(S32 x, S32 y);
    static void moveWindow(void*) {}
    static void showWindow(void*, bool) {}
    static void tick() {}
    static U32 getTicks();
    static bool getScreenDimensions(U32* width, U32* height);
    static BString getAppDirectory();
    static BString getLocalDirectory();
    static void shutdown();
    static void cleanup();
};

#endif
