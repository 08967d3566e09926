// The host layer under SDL's dummy drivers: dispatch to the main thread, quit handling, the
// screen's and input's arithmetic, and the PCM output.

#include <gtest/gtest.h>
#include <SDL.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "emulation/cpu/normal/normal_thread.h"
#include "kernel/ksystem.h"
#include "kernel/ktimer.h"
#include "platform/knativesystem.h"
#include "platform/sdl/kdspaudio.h"
#include "platform/sdl/knativeinputsdl.h"
#include "platform/sdl/knativescreensdl.h"
#include "platform/sdl/sdldispatch.h"
#include "source/sdl/mainloop.h"

namespace {

// SDL with events only; a "main" thread pumps the queue like the main loop does.
class Dispatch : public testing::Test {
protected:
    // Returns once the pump thread has marked itself as the main one, so a test body can dispatch
    // at once.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        input = std::make_shared<KNativeInputSDL>(800, 600, 100, 100);
        // Each wait is bounded by 20, so the loop looks at stop again even when no event comes.
        // The thread marks itself before it stores its id, so whoever sees the id also finds the
        // mark set.
        pump = std::thread([this] {
            markMainThread();
            mainThreadId = std::this_thread::get_id();
            while (!stop) {
                input->waitForEvent(20);
            }
        });
        // A default-constructed id names no thread. Without this wait a test could dispatch, or
        // compare ids, before the pump has become the main thread.
        while (mainThreadId == std::thread::id()) {
            std::this_thread::yield();
        }
    }
    // The pump has to be joined before SDL_Quit, since until then it may still be waiting in SDL's
    // event queue.
    void TearDown() override {
        stop = true;
        pump.join();
        SDL_Quit();
    }

    std::shared_ptr<KNativeInputSDL> input;
    std::thread pump;
    // Set by the test's thread and read by the pump, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<std::thread::id> mainThreadId{};
};

// The callback captures locals by reference. That works because sdlDispatch comes back with the
// callback's result, so the callback has run and ranOn is written by then. The test's own thread
// carries no mark and must not be taken for the main one.
TEST_F(Dispatch, RunsOnTheMainThreadAndHandsBackTheResult) {
    std::thread::id ranOn;
    U32 result = sdlDispatch([&]() -> U32 {
        ranOn = std::this_thread::get_id();
        return 1234;
    });
    EXPECT_EQ(result, 1234u);
    EXPECT_EQ(ranOn, mainThreadId.load());
    EXPECT_FALSE(isMainthread());
}

// The workers' values lie in separate ranges, 1000 to 1199 and 5000 to 5199, and no value repeats
// within a range. A result handed to the wrong caller, or left over from an earlier call,
// therefore shows up as a mismatch.
TEST_F(Dispatch, TwoThreadsEachGetTheirOwnResult) {
    std::atomic<int> wrong{0};
    auto worker = [&](U32 base) {
        for (U32 i = 0; i < 200; i++) {
            if (sdlDispatch([=]() -> U32 { return base + i; }) != base + i) {
                wrong++;
            }
        }
    };
    std::thread a(worker, 1000), b(worker, 5000);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

// The dispatch comes first so that a record has been used and given back before one is taken out.
// The record must have dropped its function, while its event still carries the record's own
// address in data1.
TEST_F(Dispatch, RecordsReturnToThePoolAfterUse) {
    sdlDispatch([]() -> U32 { return 0; });
    SdlCallback* first = allocSdlCallback();
    EXPECT_FALSE(first->func) << "a returned record carries no function";
    EXPECT_EQ(first->event.user.data1, first);
}

// Uses a thread of its own because the mark stays with a thread. Marking the test runner's thread
// would make later tests of this binary look like the main thread. Nothing pumps events here, so a
// dispatch that queued its work would find nobody to run it.
TEST(DispatchOnMainThread, RunsAtOnceWithoutThePool) {
    std::thread([] {
        markMainThread();
        EXPECT_TRUE(isMainthread());
        EXPECT_EQ(sdlDispatch([]() -> U32 { return 7; }), 7u);
    }).join();
}

// The same event goes both ways: through SDL's queue into processEvents, then straight into
// handleSdlEvent. SDL_PushEvent copies the event, so the local one can be used again. False is the
// answer that ends the loop.
TEST(Quit, WithoutAFirstProcessTheLoopEnds) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    KNativeInputSDL input(800, 600, 100, 100);
    KSystem::init();
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(input.processEvents());
    EXPECT_FALSE(input.handleSdlEvent(quit));
    SDL_Quit();
}

// Each row holds whether something is being drawn, the time to the next timer and the expected
// wait. With 0xFFFFFFFF or 0 as the next time the idle wait of 5000 applies. Drawing caps the wait
// at 17, so 40 becomes 17, while a nearer timer at 5 still wins.
TEST(MainLoop, WaitAndTitle) {
    struct WaitCase {
        bool drawing;
        U32 next;
        U32 wait;
    } waits[] = {
        {false, 0xFFFFFFFF, 5000}, {false, 3, 3}, {false, 0, 5000}, {true, 0xFFFFFFFF, 17}, {true, 40, 17},
        {true, 5, 5}, {false, 4999, 4999},
    };
    for (const WaitCase& c : waits) {
        EXPECT_EQ(mainLoopWait(c.drawing, c.next), c.wait) << c.drawing << " " << c.next;
    }
    // The argument counts 4 KB pages: 511 pages are 2044 KB, and 512 pages are 2048 KB, which is
    // where the text changes to 2MB. In the same way 312 * 256 pages make 312 MB and 524288 pages
    // make 2 GB.
    EXPECT_EQ(memoryTitle(511), "Zembrel 26.1.0 2044KB");
    EXPECT_EQ(memoryTitle(512), "Zembrel 26.1.0 2MB");
    EXPECT_EQ(memoryTitle(312 * 256), "Zembrel 26.1.0 312MB");
    EXPECT_EQ(memoryTitle(524288), "Zembrel 26.1.0 2GB");
    EXPECT_EQ(memoryTitle(0), "Zembrel 26.1.0 0KB");
    // A set title replaces the memory text altogether, and an empty one brings it back. The title
    // is static, so it also has to be emptied for the tests that follow.
    KSystem::title = BString::copy("My Game");
    EXPECT_EQ(windowTitle(512), "My Game");
    KSystem::title = BString();
    EXPECT_EQ(windowTitle(512), "Zembrel 26.1.0 2MB");
}

// The arguments are the guest's width and height, the two scales in percent, the full screen mode
// (0 window, 1 stretched, 2 aspect kept) and the display's size.
TEST(ScreenArithmetic, LayoutOnADisplay) {
    // Aspect-kept full screen: 800 x 600 on 1920 x 1080.
    ScreenLayout l = computeScreenLayout(800, 600, 100, 100, 2, 1920, 1080);
    // The height decides: 1080 * 100 / 600 = 180, against 240 for the width. At 180 percent the
    // picture is 1440 wide, which leaves (1920 - 1440) / 2 = 240 on either side.
    EXPECT_EQ(l.scaleX, 180);
    EXPECT_EQ(l.scaleY, 180);
    EXPECT_EQ(l.offsetX, 240);
    EXPECT_EQ(l.offsetY, 0);
    EXPECT_EQ(l.windowWidth, 1920u);
    EXPECT_TRUE(l.flags & SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Stretched full screen.
    l = computeScreenLayout(800, 600, 100, 100, 1, 1920, 1080);
    // Each axis takes its own factor: 1920 * 100 / 800 = 240 and 1080 * 100 / 600 = 180.
    EXPECT_EQ(l.scaleX, 240);
    EXPECT_EQ(l.scaleY, 180);
    // A window exactly the display's size is full screen even in window mode.
    l = computeScreenLayout(1920, 1080, 100, 100, 0, 1920, 1080);
    EXPECT_TRUE(l.flags & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(l.scaleX, 100);
    // A scaled window larger than the display is stretched over it.
    l = computeScreenLayout(800, 600, 300, 300, 0, 1920, 1080);
    // At 300 percent the window would be 2400 x 1800, so the asked scale gives way to the factors
    // that fill the display.
    EXPECT_TRUE(l.flags & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(l.scaleX, 240);
    EXPECT_EQ(l.scaleY, 180);
    // A plain scaled window.
    l = computeScreenLayout(640, 480, 200, 200, 0, 1920, 1080);
    // 200 percent makes 1280 x 960, which fits on the display, so no flag is set and the asked
    // scale stays.
    EXPECT_EQ(l.flags, 0u);
    EXPECT_EQ(l.windowWidth, 1280u);
    EXPECT_EQ(l.windowHeight, 960u);
    // No usable display: full screen is dropped.
    l = computeScreenLayout(800, 600, 100, 100, 2, 0, 0);
    // A display of 0 x 0 gives nothing to scale to, so the window keeps the guest's 800 at 100
    // percent.
    EXPECT_EQ(l.fullscreen, 0u);
    EXPECT_EQ(l.windowWidth, 800u);
}

// Full channels must reach 0xFF: shifting five bits up by three would end at 0xF8. 0x0841 holds
// red 1, green 2 and blue 1, and as green has six bits to the others' five, all three come out as
// 8.
TEST(ScreenArithmetic, PixelConversion) {
    struct Case {
        U16 in;
        U32 out;
    } cases[] = {{0xFFFF, 0x00FFFFFF}, {0xF800, 0x00FF0000}, {0x07E0, 0x0000FF00}, {0x0841, 0x00080808}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(convert565To32(c.in), c.out) << std::hex << c.in;
    }
    // 8-bit rows with a stride wider than the image go through the palette.
    U32 palette[256] = {};
    palette[1] = 0x11223344;
    palette[2] = 0x55667788;
    // Two rows of two pixels with a stride of 4. The 9s are padding, and their palette entry is 0,
    // so a conversion that walked into them would write 0 where a colour is expected.
    const U8 bits[] = {1, 2, 9, 9, 2, 1, 9, 9};
    U32 out[4];
    ASSERT_TRUE(convertPixelsTo32(bits, 8, 4, 2, 2, palette, reinterpret_cast<U8*>(out)));
    EXPECT_EQ(out[0], 0x11223344u);
    EXPECT_EQ(out[1], 0x55667788u);
    EXPECT_EQ(out[2], 0x55667788u);
    EXPECT_EQ(out[3], 0x11223344u);
    // Without a palette every pixel is black.
    ASSERT_TRUE(convertPixelsTo32(bits, 8, 4, 2, 2, nullptr, reinterpret_cast<U8*>(out)));
    EXPECT_EQ(std::vector<U32>(out, out + 4), std::vector<U32>(4, 0));
    // A 32-bit source is turned down with false instead of being converted.
    EXPECT_FALSE(convertPixelsTo32(bits, 32, 8, 2, 1, palette, reinterpret_cast<U8*>(out)));
}

// An unknown shape such as 999 still yields an arrow, so the known flag is what tells it from
// shape 68, which really means the arrow.
TEST(ScreenArithmetic, CursorShapes) {
    struct Case {
        U32 shape;
        S32 cursor;
        bool known;
    } cases[] = {
        {68, SDL_SYSTEM_CURSOR_ARROW, true},   {152, SDL_SYSTEM_CURSOR_IBEAM, true},
        {150, SDL_SYSTEM_CURSOR_WAITARROW, true}, {60, SDL_SYSTEM_CURSOR_HAND, true},
        {108, SDL_SYSTEM_CURSOR_SIZEWE, true}, {116, SDL_SYSTEM_CURSOR_SIZENS, true},
        {88, SDL_SYSTEM_CURSOR_NO, true},      {130, SDL_SYSTEM_CURSOR_CROSSHAIR, true},
        {999, SDL_SYSTEM_CURSOR_ARROW, false},
    };
    for (const Case& c : cases) {
        XCursorInfo cursor;
        cursor.shape = c.shape;
        bool known = false;
        EXPECT_EQ(systemCursorForShape(cursor, false, &known), c.cursor) << c.shape;
        EXPECT_EQ(known, c.known) << c.shape;
    }
    // Shape and colours keep their defaults here. The cursors in the loop above have the same
    // colours and are shown, so hiding takes this shape as well as black. The second argument
    // turns hiding off, and a single foreground value other than 0 is enough to show the arrow
    // again.
    XCursorInfo black;
    bool known;
    EXPECT_EQ(systemCursorForShape(black, false, &known), -1) << "an all-black X_cursor hides the pointer";
    EXPECT_EQ(systemCursorForShape(black, true, &known), SDL_SYSTEM_CURSOR_ARROW);
    black.foreRed = 1;
    EXPECT_EQ(systemCursorForShape(black, false, &known), SDL_SYSTEM_CURSOR_ARROW);
}

// Without a window the screen still reports its size and a rate of 60. presentedSinceLastCheck
// clears what it reports, so one present gives true once and then false.
TEST(HostScreen, WithoutVideoNothingIsDrawnButPresentsAreCounted) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    KSystem::videoOption = VIDEO_NO_WINDOW;
    KNativeScreenSDL screen(800, 600, 32, 100, 100, BString::copy("0"), 0, 0);
    EXPECT_EQ(screen.getWindow(), nullptr);
    EXPECT_EQ(screen.screenRate(), 60u);
    EXPECT_EQ(screen.screenWidth(), 800u);
    EXPECT_FALSE(screen.presentedSinceLastCheck());
    screen.present();
    EXPECT_TRUE(screen.presentedSinceLastCheck());
    EXPECT_FALSE(screen.presentedSinceLastCheck());
    U32 pixels[4] = {};
    // These calls have no result to check; they must simply come back although there is no window
    // to draw on. The pitch of 8 is two pixels of four bytes.
    screen.putBitsOnWnd(1, reinterpret_cast<U8*>(pixels), 32, 8, 0, 0, 2, 2, nullptr, true);
    screen.clear();
    EXPECT_FALSE(screen.isVisible());
    // The option is static and would otherwise carry over into later tests.
    KSystem::videoOption = VIDEO_NORMAL;
    SDL_Quit();
}

// Host to guest takes off the offset and then the scale: (440 - 240) * 100 / 200 = 100. The way
// back is 100 * 200 / 100 + 240 = 440.
TEST(HostInput, CoordinatesClampingAndKeys) {
    KNativeInputSDL input(800, 600, 200, 200);
    input.offsetX = 240;
    EXPECT_EQ(input.screenX(440), 100);
    EXPECT_EQ(input.hostX(100), 440);
    S32 x = -5, y = 700;
    // A position outside the 800 x 600 screen is moved to the nearest edge in place, and false
    // tells that this happened: -5 becomes 0, and 700 becomes 599, the last row.
    EXPECT_FALSE(input.checkMousePos(x, y, false));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 599);
    x = 10;
    y = 10;
    EXPECT_TRUE(input.checkMousePos(x, y, false));
    // The results are Linux key codes, and 0 stands for a key without a translation.
    EXPECT_EQ(translateSdlKeyToLinux(SDLK_NUMLOCKCLEAR), 69u);
    EXPECT_EQ(translateSdlKeyToLinux(SDLK_a), 30u);
    EXPECT_EQ(translateSdlKeyToLinux(SDLK_F12), 88u);
    EXPECT_EQ(translateSdlKeyToLinux(SDLK_KP_1), 0u);
    // The left, right and middle buttons come in as 0, 1 and 2, while X11 counts left, middle,
    // right as 1, 2, 3, so the last two change places. X11 uses 4 and 5 for the vertical wheel, so
    // the extra buttons 3 and 4 become 8 and 9.
    const U32 buttons[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 8}, {4, 9}, {5, 6}};
    for (auto& b : buttons) {
        EXPECT_EQ(x11ButtonOf(b[0]), b[1]) << b[0];
    }
}

// The state an event is routed with is its own moment's: SDL's live state has already taken in
// the events queued behind it (a Shift released, a button pressed, the pointer moved on), which
// here stays empty since nothing goes through SDL's own queue.
TEST(HostInput, EventsCarryTheStateOfTheirOwnMoment) {
    KNativeInputSDL input(800, 600, 200, 200);
    input.offsetX = 240;
    // Before the first key event only SDL's locks count: a Shift there is one still queued.
    SDL_SetModState(static_cast<SDL_Keymod>(KMOD_LSHIFT | KMOD_CAPS));
    EXPECT_EQ(input.getInputModifiers(), 0x40u);
    // Clears SDL's live state, so that the modifiers read from here on can come only from the
    // noted events.
    SDL_SetModState(KMOD_NONE);
    SDL_Event key;
    SDL_zero(key);
    key.type = SDL_KEYDOWN;
    key.key.keysym.mod = KMOD_LSHIFT | KMOD_NUM;
    input.noteEventState(key);
    // Shift gives 0x20 and Num Lock 0x200. Caps Lock from before is gone, since the event's own
    // modifiers now count.
    EXPECT_EQ(input.getInputModifiers(), 0x20u | 0x200u);

    SDL_Event motion;
    SDL_zero(motion);
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 440;
    motion.motion.y = 30;
    motion.motion.state = SDL_BUTTON_LMASK;
    input.noteEventState(motion);
    S32 x = 0, y = 0;
    // The position is the event's own, turned into guest coordinates: (440 - 240) / 2 = 100 and 30
    // / 2 = 15.
    input.getMousePos(&x, &y, true);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 15);
    // The left button, 0x1, comes from the motion's button mask. Shift and Num Lock stay from the
    // last key event, as a motion carries no key modifiers.
    EXPECT_EQ(input.getInputModifiers(), 0x1u | 0x20u | 0x200u);

    SDL_Event button;
    SDL_zero(button);
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.x = 460;
    button.button.y = 40;
    input.noteEventState(button);
    // The mask keeps the bits below Shift's 0x20, where the buttons are. The right button adds 0x4
    // to the left one still held.
    EXPECT_EQ(input.getInputModifiers() & 0x1F, 0x1u | 0x4u);
    button.type = SDL_MOUSEBUTTONUP;
    button.button.button = SDL_BUTTON_LEFT;
    input.noteEventState(button);
    // Releasing the left button must take away its bit alone and leave the right one held.
    EXPECT_EQ(input.getInputModifiers() & 0x1F, 0x4u);
    input.getMousePos(&x, &y, true);
    // Button events move the pointer too: (460 - 240) / 2 = 110 and 40 / 2 = 20.
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 20);

    key.type = SDL_KEYUP;
    key.key.keysym.mod = KMOD_NONE;
    input.noteEventState(key);
    // The key event replaces the key modifiers and leaves the buttons as they were, so the right
    // one remains.
    EXPECT_EQ(input.getInputModifiers(), 0x4u);
}

// The silent queue of an output while sound is off, on a clock the test moves.
class SilentAudio : public testing::Test {
protected:
    // The clock is static but captures this fixture, so TearDown has to replace it before the
    // fixture is gone.
    void SetUp() override {
        KSystem::soundEnabled = false;
        now = 1000;
        KDspAudioSdl::clock = [this] { return now; };
    }
    void TearDown() override {
        KDspAudioSdl::clock = [] { return KSystem::getMilliesSinceStart(); };
        KSystem::soundEnabled = true;
    }
    // The time in milliseconds that the output sees; it moves only when a test adds to it.
    U32 now = 0;
};

// 16-bit mono at 22050 Hz makes 44100 bytes a second, and the queue takes an eighth of that:
// 5512.5, cut to 5512.
TEST_F(SilentAudio, WriteWindowAndRealTimeDrain) {
    auto out = std::static_pointer_cast<KDspAudioSdl>(KDspAudio::createDspAudio());
    out->openAudio(0x10, 22050, 1);
    EXPECT_EQ(out->bytesPerSecond(), 44100u);
    EXPECT_EQ(out->getBufferCapacity(), 5512u);
    std::vector<U8> data(10000, 1);
    // A write larger than the free room is taken in part, and its result is the part taken. With
    // the queue full, the next write gives -11, Linux's EAGAIN, instead of blocking.
    EXPECT_EQ(out->writeAudio(data.data(), 10000), 5512);
    EXPECT_EQ(out->writeAudio(data.data(), 10), -11);
    EXPECT_FALSE(out->isWriteReady());
    // One second drains up to 44100 bytes, far more than the 5512 queued, so the queue is empty
    // and not below zero.
    now += 1000;
    EXPECT_TRUE(out->isWriteReady());
    EXPECT_EQ(out->getBufferSize(), 0u);
    out->closeAudio();
    EXPECT_FALSE(out->isOpen());
}

// An eighth of a second of 16-bit stereo at 44100 Hz is 176400 / 8 = 22050 bytes. For float
// samples at 96000 Hz it would be 96000 bytes, so the cap of 32768 applies. The same output is
// opened again each time without a close.
TEST_F(SilentAudio, WindowSizesAndFragments) {
    auto out = std::static_pointer_cast<KDspAudioSdl>(KDspAudio::createDspAudio());
    out->openAudio(0x10, 44100, 2);
    EXPECT_EQ(out->getBufferCapacity(), 22050u);
    out->openAudio(0x4000, 96000, 2);
    EXPECT_EQ(out->getBufferCapacity(), 32768u);
    out->openAudio(0x10, 44100, 2);  // 4-byte frames
    // Sizes are held between 512 and 16384 and rounded down to whole frames, so 1001 becomes 1000.
    struct Case {
        U32 in, out;
    } cases[] = {{100, 512}, {100000, 16384}, {1001, 1000}, {4096, 4096}};
    for (const Case& c : cases) {
        out->setFragmentSize(c.in);
        EXPECT_EQ(out->getFragmentSize(), c.out) << c.in;
    }
}

TEST(AudioFormats, OssToHost) {
    struct Case {
        U32 oss;
        U16 host;
    } cases[] = {{1, AUDIO_U8},        {8, AUDIO_U8},         {0x200, AUDIO_U8},    {0x10, AUDIO_S16LSB},
                 {0x20, AUDIO_S16MSB}, {0x40, AUDIO_S8},      {0x80, AUDIO_U16LSB}, {0x100, AUDIO_U16MSB},
                 {0x4000, AUDIO_F32LSB}};
    for (const Case& c : cases) {
        EXPECT_EQ(getSdlFormat(c.oss), c.host) << c.oss;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // earlier tests of this binary started threads
    // An unknown format ends the process, which is why a death test is needed. The message prints
    // 0x400 in decimal.
    EXPECT_DEATH(getSdlFormat(0x400), "KNativeAudioSdl Unknow audio format 1024");
}

// Creating an output registers it, even without openAudio, and releasing the last pointer to it
// takes it out again. The final check also demands that no earlier test left an output behind.
TEST(AudioOutputs, AreRegisteredWhileAlive) {
    std::vector<U32> ids;
    {
        auto out = KDspAudio::createDspAudio();
        // Collects ids and not the pointers, which would keep the output alive past its block.
        KDspAudio::iterateOpenAudio([&](const std::shared_ptr<KDspAudio>& a) { ids.push_back(a->id); });
        EXPECT_NE(std::find(ids.begin(), ids.end(), out->id), ids.end());
        ids.clear();
    }
    KDspAudio::iterateOpenAudio([&](const std::shared_ptr<KDspAudio>& a) { ids.push_back(a->id); });
    EXPECT_TRUE(ids.empty());
}

// Audio written through the host layer reaches SDL's disk driver file.
TEST(DiskAudio, WrittenSamplesReachTheHostDevice) {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array; the
    // cleanup at the end uses the changed name.
    char pattern[] = "/tmp/zembrel-diskaudio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/out.raw";
    // SDL picks its audio driver when it is initialised, so the variables must be set before
    // SDL_Init.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER), 0) << SDL_GetError();
    KSystem::soundEnabled = true;
    {
        auto out = std::static_pointer_cast<KDspAudioSdl>(KDspAudio::createDspAudio());
        out->openAudio(0x10, 44100, 2);
        ASSERT_TRUE(out->isOpen());
        ASSERT_NE(out->deviceId(), 0u);
        std::vector<U8> samples(8192);
        for (size_t i = 0; i < samples.size(); i++) {
            // Gives 3, 10, 17 and so on, repeating after 256 bytes, so silence in the file cannot
            // pass for the samples.
            samples[i] = (U8)(i * 7 + 3);
        }
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // far beyond any load
        // A write may take only part of the data, or nothing while the queue is full, so the loop
        // goes on from what was taken and pauses when nothing was.
        while (done < samples.size() && std::chrono::steady_clock::now() < deadline) {
            S32 n = out->writeAudio(samples.data() + done, (U32)(samples.size() - done));
            if (n > 0) {
                done += (size_t)n;
            } else {
                SDL_Delay(5);
            }
        }
        ASSERT_EQ(done, samples.size());
        // Closing lets queued audio play out first, so the device is still there for a while; the
        // loop below waits until the timer has closed it.
        out->closeAudio();
        while (out->deviceId() && std::chrono::steady_clock::now() < deadline) {
            SDL_Delay(10);
        }
        EXPECT_EQ(out->deviceId(), 0u) << "the drain timer closes the device once its audio has played";
        KDspAudio::shutdown();
    }
    SDL_Quit();
    // Later tests in this process must not pick the disk driver when they initialise SDL.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    for (size_t i = 0; i < 8192; i++) {
        expected.push_back((char)(U8)(i * 7 + 3));
    }
    // Searches instead of comparing whole files, because the device may also write silence around
    // the samples.
    EXPECT_NE(bytes.find(expected), std::string::npos) << "file holds " << bytes.size() << " bytes";
    std::filesystem::remove_all(pattern);
}

} // namespace

namespace {

// When it fires, the last guest thread "ends" as a real one does: count 0, then the quit event.
class EndingTimer final : public KTimerCallback {
public:
    bool run() override {
        // Noted before the quit is posted, so the value is there by the time the loop has ended.
        ranAt = KSystem::getMilliesSinceStart();
        platformThreadCount.store(0);
        KNativeSystem::postQuit();
        return true;
    }
    // 0 means that the timer never ran; the tests rule that out before they calculate with the
    // value.
    std::atomic<U32> ranAt{0};
};

// The loop runs on a thread of its own here: the main-thread mark is per thread and stays.
class MainLoopRun : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(KNativeSystem::init(VIDEO_NO_WINDOW, false));
        KSystem::videoOption = VIDEO_NO_WINDOW;
        KNativeSystem::initWindow(800, 600, 32, 100, 100, BString::copy("0"), 0, 0);
    }
    void TearDown() override {
        KNativeSystem::shutdown();
        KNativeSystem::cleanup();
        KSystem::videoOption = VIDEO_NORMAL;
        // The count is shared by the whole process, so a test that failed early must not leave a
        // guest thread counted for the next one.
        platformThreadCount.store(0);
    }
};

TEST_F(MainLoopRun, HostSignalsStayWithTheProcess) {
    // Writes to closed pipes come back as EPIPE, and SDL leaves SIGINT and SIGTERM alone.
    struct sigaction action {};
    // Without a new action, sigaction only reads the current one.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    const char* hint = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    ASSERT_NE(hint, nullptr);
    EXPECT_STREQ(hint, "1");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // With the reading end closed, this write would end the test program if SIGPIPE still had its
    // default action.
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

// The loop's wait when nothing bounds it. A loop that missed its wake-up ends that wait before it
// acts, so no run of the correct loop on a loaded machine comes near it.
constexpr U32 IDLE_WAIT_MS = 5000;

TEST_F(MainLoopRun, AKernelTimerBoundsTheWait) {
    // Stands for one guest thread still running, so the loop has a reason to go on until the timer
    // fires.
    platformThreadCount.store(1);
    EndingTimer timer;
    U32 start = KSystem::getMilliesSinceStart();
    timer.deadline = start + 60;
    addTimer(&timer);
    std::thread([] { doMainLoop(); }).join();
    ASSERT_NE(timer.ranAt.load(), 0u);
    // The deadline is a point in time, not a span, so the timer may run late on a busy machine but
    // not before its 60 ms are over.
    EXPECT_GE(timer.ranAt.load() - start, 60u);
    EXPECT_LT(timer.ranAt.load() - start, IDLE_WAIT_MS) << "the loop slept its idle wait past the timer";
}

TEST_F(MainLoopRun, ATimerAddedWhileTheLoopWaitsWakesIt) {
    platformThreadCount.store(1);
    U32 started = KSystem::getMilliesSinceStart();
    std::thread loop([] { doMainLoop(); });
    // Most often the loop is in its idle wait by then; if not, it sees the timer at its next pass
    // and the test still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Lives on the test's stack while the loop holds its address, so the loop has to be joined
    // before the test returns.
    EndingTimer timer;
    timer.deadline = KSystem::getMilliesSinceStart() + 20;
    addTimer(&timer);
    // The loop may be in a wait it worked out before this timer existed, and has to be woken to
    // work out a shorter one.
    KNativeSystem::wakeMainLoop();  // what adding a timer does
    loop.join();
    ASSERT_NE(timer.ranAt.load(), 0u);
    EXPECT_LT(timer.ranAt.load() - started, IDLE_WAIT_MS) << "the loop slept its idle wait past the timer";
}

TEST_F(MainLoopRun, TheQuitOfTheLastThreadEndsTheLoop) {
    platformThreadCount.store(1);
    U32 started = KSystem::getMilliesSinceStart();
    std::thread loop([] { doMainLoop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // as above: most often waiting by then
    // The count goes first, so that the loop finds no thread left when the quit wakes it. No timer
    // is set here, so nothing but the quit can end the wait early.
    platformThreadCount.store(0);
    KNativeSystem::postQuit();
    loop.join();
    EXPECT_LT(KSystem::getMilliesSinceStart() - started, IDLE_WAIT_MS) << "the quit did not wake the loop";
}

} // namespace
