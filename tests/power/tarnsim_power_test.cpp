// The loader under tarnsim with the power switch asking for off from power-on: the card
// keeps its power lines over a reset, so the second boot starts with the switch already off.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "slurp.h"

namespace {

namespace fs = std::filesystem;

// Trace lines "<us> <name> <values>" of the second boot, times from its start.
struct TraceLine {
    uint64_t us;
    std::string text;
};

std::vector<TraceLine> secondBoot(const std::string &trace)
{
    std::vector<TraceLine> lines;
    std::istringstream in(trace);
    std::string line;
    uint64_t start = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        uint64_t us = std::stoull(line.substr(0, space));
        std::string text = line.substr(space + 1);
        if (text == "boot n=2") {
            inside = true;
            start = us;
        }
        if (inside) lines.push_back({us - start, text});
    }
    return lines;
}

TEST(TarnsimPower, SwitchOffAtPowerOnShutsDownInsideTheKeyWindow)
{
    fs::path dir = fs::path(testing::TempDir()) / ("tarnsim_power_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "s.txt") << "set power-switch off\n"
                                    "expect \"Shutdown..\" 10s\n"
                                    "expect \"Kestrane\" 60s\n"  // the next boot, after the reset
                                    "expect \"Read error\" 20s\n"
                                    "wait 500ms\n"
                                    "quit\n";
    std::string cmd = "cd '" + dir.string() + "' && " TARNSIM_LOADER
                      " --state card --script s.txt --boots 2 --trace trace.txt > out.txt 2>&1";
    std::system(cmd.c_str());
    std::string out = slurp(dir / "out.txt");
    std::string trace = slurp(dir / "trace.txt");
    fs::remove_all(dir);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());

    std::vector<TraceLine> boot = secondBoot(trace);
    std::vector<TraceLine> shutdown;
    for (const TraceLine &t : boot) {
        if (t.text.rfind("shutdown ", 0) == 0) shutdown.push_back(t);
        EXPECT_NE(t.text, "input power-switch 1");
    }
    ASSERT_EQ(shutdown.size(), 2u) << trace;
    EXPECT_EQ(shutdown[0].text, "shutdown disabled");
    EXPECT_LT(shutdown[0].us, 10000u);  // power management starts within the first tick
    EXPECT_EQ(shutdown[1].text, "shutdown enabled");
    // The sixteenth poll is at tick 301; the register follows the step's two console lines.
    EXPECT_GE(shutdown[1].us, 3010000u);
    EXPECT_LT(shutdown[1].us, 3020000u);

    size_t second = out.find("Kestrane", out.find("Kestrane") + 1);
    ASSERT_NE(second, std::string::npos) << out;
    std::string text = out.substr(second);
    // At the end of the boot's 3-s pause, as the key window opens (its first count is
    // printed in the same tick or the next), and again with the drive gone.
    size_t pause = text.find("Initialize Devices...\n");
    size_t first = text.find("NU_Unmount_File_System..\nShutdown..\n");
    size_t again = text.find("NU_Unmount_File_System Error. ret = -3001\nNU_Disk_Abort... ret = 0\nShutdown..\n");
    ASSERT_NE(pause, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(again, std::string::npos) << text;
    EXPECT_LT(pause, first);
    EXPECT_LT(first, again);
    EXPECT_LT(text.find("3 >>>"), again);
    // Every 200 ms from then on, and the boot meets the unmounted drive C:.
    size_t booting = text.find("Now Booting!\n");
    ASSERT_NE(booting, std::string::npos) << text;
    EXPECT_LT(first, text.find("2 >>>"));
    EXPECT_NE(text.find("*** cmdDir NU_Open_Disk error ***\n", booting), std::string::npos) << text;
    EXPECT_NE(text.find("Read error\n", booting), std::string::npos) << text;
}

}  // namespace
