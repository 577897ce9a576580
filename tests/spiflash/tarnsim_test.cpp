// The loader under tarnsim: what the card writes to its SPI flash stays in the state
// directory's flash.bin, so a board-information item written in one boot is what the next
// boot reads, beside the MAC addresses the flash holds; a part whose erase never ends holds
// the boot task in its status wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "slurp.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string console, flash;
    std::string extra;  // another file the run wrote in its folder
};

// Runs tarnsim in a fresh state directory with the script (and options); the console
// with "\r\n" as "\n", and the state's flash afterwards.
Outcome tarnsim(const std::string &name, const std::string &script, const std::string &options,
               const std::string &extra = "")
{
    fs::path dir = fs::path(testing::TempDir()) / ("tarnsim_spiflash_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "s.txt") << script;
    std::string cmd = "cd '" + dir.string() + "' && " TARNSIM_LOADER " --state card --script s.txt " + options +
                      " > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "out.txt"), slurp(dir / "card/flash.bin"),
                extra.empty() ? "" : slurp(dir / extra)};
    fs::remove_all(dir);
    run.console.erase(std::remove(run.console.begin(), run.console.end(), '\r'), run.console.end());
    return run;
}

const std::string kMonitor = "expect \"\\r3 >>>\"\nsend m\nexpect 2ndboot>>\n";

std::string command(const std::string &text) { return "send \"" + text + "\\r\"\nexpect 2ndboot>>\n"; }

TEST(TarnsimSpiFlash, AnItemWrittenInOneBootIsWhatTheNextBootReads)
{
    const std::string script = kMonitor + command("DATE") + command("TRB WRITE 3 E 6 14") + "send \"RESET\\r\"\n" +
                               kMonitor + command("DATE") + command("TRB INFO") + "quit\n";
    Outcome run = tarnsim("twoboots", script, "--boots 2");
    EXPECT_EQ(run.status, 7) << run.console;  // stopped by the script's quit
    const std::string mac = "OK!!!!!!!!!!!! MAC Read Complete!.....................\n"
                            "MAC0 - 02:00:5E:10:00:01\nMAC1 - 02:00:5E:10:00:02\n";
    size_t first = run.console.find(mac);
    ASSERT_NE(first, std::string::npos) << run.console;
    size_t second = run.console.find(mac, first + 1);  // each boot reads the record once
    ASSERT_NE(second, std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Manufacutre time(03) : 2014-06-20(YY-MM-DD)\n", second), std::string::npos)
        << run.console;
    ASSERT_EQ(run.flash.size(), 8u << 20);
    EXPECT_EQ(run.flash.substr(0xE4000, 4), "\x0E\x06\x14\xFF");
    EXPECT_EQ(run.flash.substr(0xD0000, 12), std::string("\x02\x00\x5E\x10\x00\x01\x02\x00\x5E\x10\x00\x02", 12));
}

// The status wait busy-waits on the boot task, above the watchdog task's priority: the board
// watchdog (1.6 s) resets the card long before the 100000 polls (about 9 s) run out.
TEST(TarnsimSpiFlash, AFlashThatStaysBusyHoldsTheBootTaskUntilTheWatchdogResets)
{
    const std::string script = kMonitor + "send \"TRB WRITE 4 7\\r\"\nwait 30s\n";
    Outcome run = tarnsim("busy", script, "--flash-busy --trace trace.txt", "trace.txt");
    EXPECT_EQ(run.status, 11) << run.console;  // reset by the board watchdog
    EXPECT_NE(run.console.find("2ndboot>>TRB WRITE 4 7\n"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("TRB Dara"), std::string::npos) << run.console;
    size_t erase = run.extra.find("spi-flash erase 0x0E5000\n");
    ASSERT_NE(erase, std::string::npos) << run.extra;
    EXPECT_NE(run.extra.find("watchdog timeout", erase), std::string::npos) << run.extra;
}

}  // namespace
