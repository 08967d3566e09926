// Interval timers under the zembrel executable: its main loop runs the kernel's timers, so an
// alarm arrives on time only when arming a timer wakes that loop out of its wait.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/hostcommand/hostcommand.h"
#include "util/tempfolder.h"

#ifdef ZEMBREL_PATH

namespace {

class IntervalTimer : public TempFolderTest {};

// Twenty alarms 50 ms apart take a second natively and can come no sooner here. How much later
// they come depends on the machine's load, so no upper bound is asserted: that the loop wakes for
// a newly armed timer is checked exactly by the kernel's timer tests, which count the wake-ups.
TEST_F(IntervalTimer, TwentyAlarmsOfFiftyMillisecondsArriveAndNeverEarly) {
    std::filesystem::create_directories(dir + "/root/bin");
    std::filesystem::copy_file(std::string(ZEMBREL_BINARY_DIR) + "/guest/kernel_intervalalarms",
                               dir + "/root/bin/intervalalarms");
    std::string output = runHostCommand("cd " + dir + " && HOME=" + dir + " XDG_DATA_HOME=" + dir +
                                  "/.local/share SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + ZEMBREL_PATH +
                                  " -novideo -nosound -root " + dir + "/root /bin/intervalalarms < /dev/null 2>&1").output;
    EXPECT_NE(output.find("alarms 20\n"), std::string::npos) << output;
    size_t at = output.find("elapsed ms ");
    ASSERT_NE(at, std::string::npos) << output;
    long millies = std::stol(output.substr(at + 11));
    EXPECT_GE(millies, 900) << "twenty intervals of 50 ms cannot end sooner";
}

}  // namespace

#endif
