// The audio, frame-buffer and input devices through the real zembrel binary: what a guest plays
// reaches SDL's disk-audio file, what it draws reaches the dummy video driver's saved frames, the
// evdev devices answer their ioctls as they are described, and host input sent to the window
// under a virtual X server is read back by a guest. These devices do not exist on a build machine,
// so the expected answers are the devices' own description, not a native run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostcommand/hostcommand.h"
#include "util/tempfolder.h"

namespace {

bool hasTool(const char* name) {
    return system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// What the guest printed: the lines after the launch line up to the shutdown line, without the
// lines the host layer writes to the same stream.
std::string guestLines(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    std::string result;
    bool inGuest = false;
    while (std::getline(in, line)) {
        if (line.rfind("Launching ", 0) == 0) {
            inGuest = true;
        } else if (line == "Zembrel shutdown") {
            inGuest = false;
        } else if (inGuest && line.rfind("CRITICAL:", 0) != 0 && line.rfind("openAudio:", 0) != 0) {
            result += line + "\n";
        }
    }
    return result;
}

// A private home holding the guest root; the run's current folder, where SDL saves its frames.
class DeviceProgram : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        root = dir + "/root";
        std::filesystem::create_directories(root + "/bin");
    }
    void install(const std::string& program) {
        std::filesystem::copy_file(std::string(ZEMBREL_BINARY_DIR) + "/guest/devices_" + program,
                                   root + "/bin/" + program, std::filesystem::copy_options::overwrite_existing);
    }
    // Runs /bin/program inside zembrel on a 640 x 480 screen with the given SDL environment.
    HostCommandRun run(const std::string& environment, const std::string& program, const std::string& arguments = "",
                   const std::string& options = "") {
        install(program);
        return runHostCommand("cd " + dir + " && HOME=" + dir + " XDG_DATA_HOME=" + dir + "/.local/share " + environment +
                        " timeout 60 " + ZEMBREL_PATH + " -resolution 640x480 " + options + " -root " + root +
                        " /bin/" + program + " " + arguments + " < /dev/null 2>&1");
    }

    std::string root;
};

// ---- Audio ----

struct DeviceSpec {
    int frequency = 0;
    unsigned format = 0;
    int channels = 0;
};

// The spec the host device was opened with, from the output's open line.
bool openedSpec(const std::string& output, DeviceSpec& spec) {
    size_t at = output.find("openAudio: ");
    int wantFrequency;
    unsigned wantFormat;
    int wantChannels;
    return at != std::string::npos &&
           sscanf(output.c_str() + at, "openAudio: freq=%d(got %d) format=%x(got %x) channels=%d(got %d)",
                  &wantFrequency, &spec.frequency, &wantFormat, &spec.format, &wantChannels, &spec.channels) == 6;
}

// The first channel of the disk driver's file as samples of full scale 1, in the device's format.
bool decode(const std::string& bytes, const DeviceSpec& spec, std::vector<double>& samples) {
    size_t width;
    switch (spec.format) {
    case 0x8010: case 0x9010: width = 2; break;  // AUDIO_S16LSB, AUDIO_S16MSB
    case 0x8120: width = 4; break;               // AUDIO_F32LSB
    default: return false;
    }
    size_t frame = width * static_cast<size_t>(spec.channels);
    for (size_t at = 0; frame && at + frame <= bytes.size(); at += frame) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (spec.format == 0x8120) {
            float value;
            memcpy(&value, p, 4);
            samples.push_back(value);
        } else {
            unsigned raw = spec.format == 0x8010 ? p[0] | (p[1] << 8) : p[1] | (p[0] << 8);
            samples.push_back(static_cast<short>(raw) / 32768.0);
        }
    }
    return true;
}

// The samples without the runs of exact silence the output plays when its queue runs dry: a
// writer that a loaded machine holds up for longer than the queue lasts leaves such gaps, as on
// any real-time output. A 1 kHz tone never holds a level for 16 samples.
std::vector<double> withoutDryRuns(const std::vector<double>& samples, size_t& removed) {
    constexpr size_t shortest = 16;
    std::vector<double> kept;
    removed = 0;
    for (size_t at = 0; at < samples.size();) {
        size_t run = 0;
        while (at + run < samples.size() && samples[at + run] == 0.0) {
            run++;
        }
        if (run >= shortest) {
            removed += run;
        } else {
            kept.insert(kept.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                        samples.begin() + static_cast<std::ptrdiff_t>(at + std::max<size_t>(run, 1)));
        }
        at += std::max<size_t>(run, 1);
    }
    return kept;
}

// The sine in the disk driver's file: half a second of 1 kHz at 12000 / 32768 of full scale, at
// the device's rate and in its format, around silence. Dry runs are left out first, so what is
// judged is what the guest wrote, however promptly it wrote it.
void expectSine(const std::string& output, const std::string& file) {
    DeviceSpec spec;
    ASSERT_TRUE(openedSpec(output, spec)) << output;
    EXPECT_GE(spec.frequency, 44100) << "rates below 44,100 Hz are raised and converted";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> decoded;
    ASSERT_TRUE(decode(bytes, spec, decoded)) << "device format " << std::hex << spec.format;
    size_t dry = 0;
    const std::vector<double> samples = withoutDryRuns(decoded, dry);
    SCOPED_TRACE("dry samples left out: " + std::to_string(dry));

    const double tone = 1000;
    const double amplitude = 12000 / 32768.0;
    auto loud = [&](double v) { return std::fabs(v) > amplitude / 20; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    ASSERT_NE(first, samples.end()) << "the file holds only silence";
    size_t begin = static_cast<size_t>(first - samples.begin());
    size_t end = samples.size() - static_cast<size_t>(last - samples.rbegin());
    EXPECT_NEAR(static_cast<double>(end - begin), spec.frequency / 2.0, spec.frequency / 100.0)
        << "half a second at the device's rate: nothing lost, repeated or played at the wrong speed";

    // Each 10 ms block (ten whole periods) fitted with a 1 kHz sine: the right amplitude, little
    // left over (the converter's work on each written piece separately costs a little at the
    // seams) and the same phase throughout (no gap or jump between blocks).
    const size_t block = static_cast<size_t>(spec.frequency / 100);
    double firstPhase = 0;
    for (size_t at = begin; at + block <= end; at += block) {
        double s = 0;
        double c = 0;
        for (size_t i = 0; i < block; i++) {
            double angle = 2 * M_PI * tone * static_cast<double>(i) / spec.frequency;
            s += samples[at + i] * std::sin(angle);
            c += samples[at + i] * std::cos(angle);
        }
        s = s * 2 / static_cast<double>(block);
        c = c * 2 / static_cast<double>(block);
        double residual = 0;
        for (size_t i = 0; i < block; i++) {
            double angle = 2 * M_PI * tone * static_cast<double>(i) / spec.frequency;
            double error = samples[at + i] - (s * std::sin(angle) + c * std::cos(angle));
            residual += error * error;
        }
        residual = std::sqrt(residual / static_cast<double>(block));
        double phase = std::atan2(c, s);
        if (at == begin) {
            firstPhase = phase;
        }
        SCOPED_TRACE("block at sample " + std::to_string(at - begin));
        EXPECT_NEAR(std::hypot(s, c), amplitude, amplitude * 0.03);
        EXPECT_LT(residual, amplitude * 0.05);
        EXPECT_NEAR(std::remainder(phase - firstPhase, 2 * M_PI), 0, 0.05);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST_F(DeviceProgram, DspPlaysA22050HzSineThroughSdlDiskAudio) {
    struct Way {
        const char* argument;
        const char* lastLines;
    };
    // One blocking write takes all of it, as on OSS; a non-blocking writer gets EAGAIN and waits
    // in poll until the output has room.
    const Way ways[] = {{"", "wrote 22050 of 22050\n"}, {"poll", "wrote 22050 of 22050\nwaited for room: yes\n"}};
    for (const Way& way : ways) {
        SCOPED_TRACE(std::string("dspsine ") + way.argument);
        const std::string file = dir + "/audio" + way.argument + ".raw";
        HostCommandRun r = run("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + file, "dspsine",
                           way.argument);
        ASSERT_EQ(r.status, 0) << r.output;
        // The capacity before the first write is the closed output's (11,025 Hz unsigned 8-bit:
        // one 4096-byte fragment).
        EXPECT_EQ(guestLines(r.output), std::string("SETFMT 16 -> 0 0\nCHANNELS 1 -> 0 0\nSPEED 22050 -> 0 0\n"
                                                    "GETOSPACE -> 0 fragments 1 fragstotal 1 fragsize 4096 bytes 4096\n") +
                                            way.lastLines);
        expectSine(r.output, file);
    }
}

// ---- Frame buffer ----

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned> pixels;  // 0xRRGGBB, top row first
    unsigned at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// An uncompressed 24- or 32-bit BMP as SDL saves a window surface.
bool readBmp(const std::string& path, Picture& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) {
        return false;
    }
    auto word = [&](size_t at) {
        unsigned value;
        memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    unsigned offset = word(10);
    int width = static_cast<int>(word(18));
    int height = static_cast<int>(word(22));
    unsigned bits = word(28) & 0xFFFF;
    if ((bits != 24 && bits != 32) || width <= 0 || height == 0) {
        return false;
    }
    bool bottomUp = height > 0;
    height = std::abs(height);
    size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
    if (offset + stride * height > bytes.size()) {
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.data() + offset +
                                                                 stride * (bottomUp ? height - 1 - y : y));
        for (int x = 0; x < width; x++) {
            const unsigned char* p = row + static_cast<size_t>(x) * bits / 8;
            picture.pixels[static_cast<size_t>(y) * width + x] = p[2] << 16 | p[1] << 8 | p[0];
        }
    }
    return true;
}

// The newest frame the dummy driver saved in the run's folder.
std::string lastSavedFrame(const std::string& folder) {
    std::vector<std::string> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("SDL_window", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) {
            frames.push_back(entry.path().string());
        }
    }
    std::sort(frames.begin(), frames.end());
    return frames.empty() ? "" : frames.back();
}

// The quadrants and frame fbdraw paints, at corners, edges and the centre.
void expectDrawing(const std::string& folder) {
    std::string frame = lastSavedFrame(folder);
    ASSERT_FALSE(frame.empty()) << "the dummy driver saved no frame";
    Picture picture;
    ASSERT_TRUE(readBmp(frame, picture)) << frame;
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    struct Probe {
        int x;
        int y;
        unsigned colour;
    };
    const Probe probes[] = {
        {0, 0, 0xFFFFFF},   {319, 239, 0xFFFFFF}, {160, 0, 0xFFFFFF},   {1, 1, 0xFF0000},   {159, 119, 0xFF0000},
        {160, 1, 0x00FF00}, {318, 119, 0x00FF00}, {1, 120, 0x0000FF},   {159, 238, 0x0000FF},
        {160, 120, 0x808080}, {318, 238, 0x808080},
    };
    for (const Probe& probe : probes) {
        EXPECT_EQ(picture.at(probe.x, probe.y), probe.colour) << "at " << probe.x << "," << probe.y << " in " << frame;
    }
}

const char* const fbTranscriptStart =
    "get var -> 0\n"
    "var 640x480 virtual 640x480 bpp 32 red 0/8 green 0/8 blue 0/8 transp 0/0 size 400x300mm\n"
    "get fix -> 0\n"
    "fix smem 0xf8000000+0x800000 type 0 visual 2 line 12800\n"
    "put var -> 0\n"
    "var 320x240 virtual 320x240 bpp 32 red 16/8 green 8/8 blue 0/8 transp 0/0 size 400x300mm\n"
    "fix smem 0xf8000000+0x4b000 type 0 visual 2 line 1280\n";

TEST_F(DeviceProgram, FrameBufferWrittenThroughItsDescriptorIsShown) {
    HostCommandRun r = run("SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 SDL_AUDIODRIVER=dummy", "fbdraw", "write",
                       "-nosound");
    ASSERT_EQ(r.status, 0) << r.output;
    // The screen starts as the host screen (640 x 480, 32 bits) and takes the guest's mode.
    EXPECT_EQ(guestLines(r.output), std::string(fbTranscriptStart) + "read -> 4 0xff0000\ndrawn\n");
    expectDrawing(dir);
}

TEST_F(DeviceProgram, WithVideoOffTheFrameBufferWorksWithoutAWindow) {
    HostCommandRun r = run("SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 SDL_AUDIODRIVER=dummy", "fbdraw", "write",
                       "-novideo -nosound");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(guestLines(r.output), std::string(fbTranscriptStart) + "read -> 4 0xff0000\ndrawn\n");
    EXPECT_EQ(lastSavedFrame(dir), "") << "no window was made, so nothing was presented";
}

TEST_F(DeviceProgram, FrameBufferMappedAtItsFixedAddressIsShown) {
    HostCommandRun r = run("SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 SDL_AUDIODRIVER=dummy", "fbdraw", "",
                       "-nosound");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string lines = guestLines(r.output);
    ASSERT_EQ(lines.rfind(fbTranscriptStart, 0), 0u) << lines;
    // The device maps itself: its pixels are at its fixed address, not in a copy of a file.
    EXPECT_NE(lines.find("mmap -> 0xf8000000\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("read -> 4 0xff0000\ndrawn\n"), std::string::npos) << lines;
    expectDrawing(dir);
}

// ---- Input ----

// The answers of the devices' tables. Where Linux differs, the devices keep their own: the name
// comes without its terminating NUL and counts only its characters, EVIOCGBIT answers the bytes
// that hold the device's bits, an unknown request (EVIOCGRAB here) fails with -1 (EPERM), and a
// read never waits.
const char* const pointerAnswers =
    "  name -> 16 \"Zembrel touchpad\"\n"
    "  name(7) -> 7 \"Zembrel\"\n"
    "  id -> 0 bus 0x3 vendor 0 product 0 version 0x1\n"
    "  version -> 4 0x1\n"
    "  types -> 4\n  types: 0 1 3\n"
    "  props -> 4\n  props: 0 1\n"
    "  key bits -> 35\n  keys: 272 273 274\n"
    "  abs bits -> 1\n  abs: 0 1\n"
    "  rel bits -> 1\n  rel:\n"
    "  key state -> 0\n  pressed:\n"
    "  abs 0 -> 0 value 0 min 0 max 640 fuzz 0 flat 0 resolution 96\n"
    "  abs 1 -> 0 value 0 min 0 max 480 fuzz 0 flat 0 resolution 96\n"
    "  grab -> -1 errno 1\n"
    "  read -> -1 errno 11\n";

TEST_F(DeviceProgram, EvdevIoctlsAnswerAsTheDevicesAreDescribed) {
    HostCommandRun r = run("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy", "evdevioctls", "", "-nosound");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string keyboardAnswers =
        "  name -> 16 \"Zembrel Keyboard\"\n"
        "  name(7) -> 7 \"Zembrel\"\n"
        "  id -> 0 bus 0x11 vendor 0x1 product 0x1 version 0xab41\n"
        "  version -> 4 0xab41\n"
        "  types -> 4\n  types: 0 1\n"
        "  props -> 4\n  props:\n"
        "  key bits -> 15\n  keys: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
        "31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 56 57 58 59 60 61 62 63 64 65 66 67 "
        "68 69 70 87 88 97 100 102 103 104 105 106 107 108 109 110 111 119\n"
        "  abs bits -> 1\n  abs:\n"
        "  rel bits -> 1\n  rel:\n"
        "  key state -> 0\n  pressed:\n"
        "  abs 0 -> -1 errno 1\n"
        "  abs 1 -> -1 errno 1\n"
        "  grab -> -1 errno 1\n"
        "  read -> -1 errno 11\n";
    EXPECT_EQ(guestLines(r.output), "/dev/input/event3\n" + std::string(pointerAnswers) + "/dev/input/event4\n" +
                                        keyboardAnswers + "/dev/input/mice\n" + pointerAnswers);
}

// Host pointer and key events sent by xdotool to the frame buffer's window reach the guest's
// readers of /dev/input/event3 and event4 as input_event records, each group closed by a
// synchronisation event, pointer positions in window coordinates.
TEST_F(DeviceProgram, HostInputReachesTheGuestsEvdevReaders) {
    if (!hasTool("xvfb-run") || !hasTool("xdotool")) {
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    }
    install("evdevread");
    const std::string output = dir + "/run.txt";
    const std::string script = dir + "/inject.sh";
    // Each step waits for the guest to report the previous one, so no step depends on how fast a
    // loaded machine runs; the timeouts only end a run whose events never arrive.
    std::ofstream(script) << "cd " << dir << " && HOME=" << dir << " XDG_DATA_HOME=" << dir
                          << "/.local/share SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy timeout 100 " << ZEMBREL_PATH
                          << " -nosound -resolution 640x480 -root " << root << " /bin/evdevread < /dev/null > "
                          << output << " 2>&1 &\n"
                          << "pid=$!\n"
                          << "seen() { while ! grep -qx \"$1\" " << output
                          << "; do kill -0 $pid 2>/dev/null || exit 1; sleep 0.05; done; }\n"
                          << "seen ready\n"
                          << "window=$(xdotool search --sync --onlyvisible --class zembrel | head -1)\n"
                          << "xdotool mousemove --window \"$window\" 20 30\n"
                          << "seen 'touch 3 0 20'; seen 'touch 3 1 30'\n"
                          << "xdotool mousemove --window \"$window\" 40 50\n"
                          << "seen 'touch 3 0 40'; seen 'touch 3 1 50'\n"
                          << "xdotool click 1\n"
                          << "seen 'left button 0 at 40,50'\n"
                          << "xdotool windowfocus --sync \"$window\" key a\n"
                          << "wait $pid\n";
    // The X and D-Bus client libraries keep allocations until exit, which the leak checker of a
    // sanitizer build would report as the emulator's.
    HostCommandRun r = runHostCommand("ASAN_OPTIONS=detect_leaks=0 timeout 110 xvfb-run -a -s '-screen 0 1024x768x24' sh " +
                            script + " 2>&1");
    std::ifstream in(output);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(r.status, 0) << r.output << printed;
    std::string lines = guestLines(printed);
    // Each move reports the axes that changed; the two orders alternate from call to call.
    for (const char* expected : {"touch 3 0 20\n", "touch 3 1 30\n", "touch 3 0 40\n", "touch 3 1 50\n",
                                 "touch 1 272 1\nleft button 1 at 40,50\ntouch 0 0 0\n",
                                 "touch 1 272 0\nleft button 0 at 40,50\ntouch 0 0 0\n",
                                 "keyboard 1 30 1\nkeyboard 0 0 0\nkeyboard 1 30 0\nkeyboard 0 0 0\n"}) {
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "in\n" << lines;
    }
    EXPECT_TRUE(lines.size() >= 5 && lines.compare(lines.size() - 5, 5, "done\n") == 0) << lines;
}

}  // namespace
