// The update's roads through tarnsim: SD cards made by mkfs.fat and filled with mtools, the
// programming files from fpgacode, a card running 0x21 unless a road says otherwise.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fpga_port.h"
#include "fpgacode.h"
#include "imgbuild.h"
#include "slurp.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its output with the error output mixed in. The status is -1 if
// the shell could not be started or the command did not exit by itself. pclose comes after the
// reading has reached the end, as it waits for the command.
std::string sh(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int rc = p ? pclose(p) : -1;
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Status 7 is what the tests expect where the script's quit ended tarnsim, 12 where an FPGA
// refresh reset the card and ended the run; -1 stays if it did not exit normally.
struct Outcome {
    int status = -1;
    std::string console;  // line feeds only
    std::string err, trace;
};

// Each test has a directory of its own with the SD images, the last run's output and the card's
// state. The state (flash and running version) is kept between the tarnsim calls of one test,
// which is how a second call continues where the first left the card.
class UpdateThroughTarnsim : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(testing::TempDir()) / ("fpga_tarnsim_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "files");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A fresh SD card; with files, they go into \FPGA\ (created) by mtools.
    std::string sdCard(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files, bool fpgaDir = true)
    {
        // A new number for each card, because a test may make several before it runs the first.
        // 16384 blocks of 1024 bytes give a 16 MiB image.
        std::string image = (dir / ("sd" + std::to_string(++cards) + ".img")).string();
        int status = 0;
        std::string out = sh("mkfs.fat -C -F 16 '" + image + "' 16384", &status);
        EXPECT_EQ(status, 0) << out;
        if (fpgaDir) mtools("mmd", image, "::FPGA");
        // The files are copied into ::FPGA/, the directory made above, so a card with fpgaDir
        // false must have an empty list. The :: is mtools' name for the image given with -i.
        for (const auto &[name, bytes] : files) {
            std::string host = (dir / "files" / name).string();
            std::string error;
            EXPECT_TRUE(imgbuild::write_file(host, bytes, error)) << error;
            mtools("mcopy", image, "'" + host + "' ::FPGA/" + name);
        }
        return image;
    }
    void mtools(const std::string &tool, const std::string &image, const std::string &args)
    {
        int status = 0;
        std::string out = sh("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image + "' " + args, &status);
        EXPECT_EQ(status, 0) << tool << " " << args << ": " << out;
    }

    // The three files for the simulated FPGA from fpgacode's program (the README's command).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> updateFiles(const std::string &version, int bytes = 1024)
    {
        fs::path out = dir / ("update" + version);
        fs::create_directories(out);
        int status = 0;
        std::string text = sh(std::string(FPGACODE) + " update " + version + " '" + out.string() + "' --size " +
                                  std::to_string(bytes), &status);
        EXPECT_EQ(status, 0) << text;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        // The directory's order is not specified, so files that matter are looked up by name. The
        // default size of 1024 bytes is what the console reports as 64 pages, 16 bytes each.
        for (const auto &e : fs::directory_iterator(out)) files.emplace_back(e.path().filename().string(), bytesOf(slurp(e.path())));
        return files;
    }

    // Runs tarnsim on the card's state directory with that SD card; the script stops it in the
    // key window unless the road ends before.
    Outcome tarnsim(const std::string &sd, const std::string &args, const std::string &script = "expect \"3 >>>\" 300s\nquit\n")
    {
        fs::path s = dir / "script.txt", out = dir / "out.txt", err = dir / "err.txt", trace = dir / "trace.txt";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before tarnsim reads it.
        std::ofstream(s) << script;
        // args goes in unquoted and may hold several options. The state directory is the same for
        // all calls of a test; the output files are reused too, which is why they are read into
        // the Outcome before returning.
        std::string command = std::string(TARNSIM) + " --state '" + (dir / "card").string() + "' --sd '" + sd +
                              "' --fast --script '" + s.string() + "' --trace '" + trace.string() + "' " + args +
                              " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
        int rc = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        for (char c : slurp(out)) {
            if (c != '\r') r.console += c;
        }
        r.err = slurp(err);
        r.trace = slurp(trace);
        return r;
    }

    fs::path dir;
    int cards = 0;
};

// The trace's event names that matter here, in order: the board watchdog's switches and the
// FPGA's refresh.
std::vector<std::string> watchdogSwitches(const std::string &trace)
{
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // The leading space makes the match begin at a word in the trace line, and e + 1 leaves it
        // out of the result. A refresh is not collected; the tests search for it in the trace
        // themselves.
        for (const char *e : {" watchdog disable", " watchdog enable"})
            if (line.find(e) != std::string::npos) found.push_back(e + 1);
    }
    return found;
}

const char *const kFailed = "Fail to update FPGA!!!   Don't power off !!!";

// Every road ends before any programming, for one of two reasons: nothing to do, or an entry or
// file that cannot be used. Only the second kind prints the failure line.
TEST_F(UpdateThroughTarnsim, RoadsThatProgramNothing)
{
    auto files = updateFiles("2A");
    auto without = [&](const std::string &name) {
        auto copy = files;
        std::erase_if(copy, [&](const auto &f) { return f.first == name; });
        return copy;
    };
    // The content is that of whichever file was listed first. It does not matter here, as these
    // roads are decided by the name alone.
    auto withData = [&](const std::string &name) {
        auto copy = without("DOLV_R2A.ied");
        copy.emplace_back(name, files[0].second);
        return copy;
    };
    struct Road {
        const char *name;
        std::string sd;
        std::vector<std::string> printed;
        bool failed;
    };
    std::string fpgaFile = sdCard({}, false), error;
    const std::string fpgaEntry = (dir / "files" / "FPGA").string();
    // Here FPGA exists but as a plain file, so the entry is found and changing into it fails. It
    // needs a card made without the directory, or the name would be taken.
    EXPECT_TRUE(imgbuild::write_file(fpgaEntry, bytesOf("a file\r\n"), error)) << error;
    mtools("mcopy", fpgaFile, "'" + fpgaEntry + "' ::FPGA");
    // A valid name has 12 characters with two hexadecimal digits after the R, so DOLV_R1.ied (11)
    // is too short and the G in DOLV_RG1.ied is no digit. The card runs 21: 20 is older and 21 is
    // equal, and neither is programmed, since the update needs a greater number.
    const Road roads[] = {
        {"no FPGA entry", sdCard({}, false), {"Firm up FPGA if needed.\nNot firm up. There is no FPGA directory.[-3024] \n"}, false},
        {"FPGA is a file, not a directory", fpgaFile, {"Firm up FPGA if needed.\nFail to set current dir!\n"}, true},
        {"no data file", sdCard(without("DOLV_R2A.ied")), {"Not firm up. There is no IED file.\n"}, false},
        {"an 11-character name", sdCard(withData("DOLV_R1.ied")), {"Fail! IED file name length is bad.\n"}, true},
        {"a name with G for a digit", sdCard(withData("DOLV_RG1.ied")),
         {"Fail. bad charactor=[G].\nFail! Bad file name=[DOLV_RG1.ied]\n"}, true},
        {"the running version", sdCard(withData("DOLV_R21.ied")),
         {"Not need to firm up. IED file version=[21] <= Current FPGA version=[21]\n"}, false},
        {"an older version", sdCard(withData("DOLV_R20.ied")),
         {"Not need to firm up. IED file version=[20] <= Current FPGA version=[21]\n"}, false},
        {"no program file", sdCard(without("PRG_DOLV.iea")), {"Fail! Can not firm up. There is no [PRG_DOLV.iea].\n"}, true},
        {"no refresh file", sdCard(without("RFR_DOLV.iea")),
         {"Fail! Can not firm up. There is no [RFR_DOLV.iea].([PRG_DOLV.iea] is exist.)\n"}, true},
    };
    for (const Road &road : roads) {
        Outcome r = tarnsim(road.sd, "--fpga-version 21");
        EXPECT_EQ(r.status, 7) << road.name << "\n" << r.console << r.err;
        for (const std::string &text : road.printed) EXPECT_NE(r.console.find(text), std::string::npos) << road.name << "\n" << r.console;
        EXPECT_EQ(r.console.find(kFailed) != std::string::npos, road.failed) << road.name << "\n" << r.console;
        EXPECT_EQ(r.console.find("Start to firm up"), std::string::npos) << road.name;
        // One enable, from the boot, and no disable, since no programming begins.
        EXPECT_TRUE(watchdogSwitches(r.trace) == std::vector<std::string>{"watchdog enable"}) << road.name << "\n" << r.trace;
        EXPECT_EQ(r.trace.find(" i2c "), std::string::npos) << road.name;
    }
}

TEST_F(UpdateThroughTarnsim, FirstRunFailsTheRetrySucceedsAndTheRefreshResetsTheCard)
{
    // With one page program corrupted, the first verify fails and the retry finds the fault used
    // up. The script just waits, because the refresh ends the run, which gives status 12.
    Outcome r = tarnsim(sdCard(updateFiles("2A")), "--fpga-version 21 --fpga-fault corrupt-programs:1", "wait 300s\n");
    EXPECT_EQ(r.status, 12) << r.console << r.err;
    // Compared as one piece, so nothing else may be printed in between and the refresh must come
    // after the second verify.
    const std::string expected =
        "Start to firm up FPGA now!!\n\tStart Erase-Program-Verify CFM with new circuit diagram.\n"
        "Check the device id\nErase the configuration flash\nProgram 64 pages\nVerify 64 pages\n"
        "\nProcessing failure: Fail to I2C at IEA/IED. VERIFY FAIL\n\n\nRetry Programming.\n"
        "Check the device id\nErase the configuration flash\nProgram 64 pages\nVerify 64 pages\n"
        "\tStart Refresh FPGA. If success, Reboot.\nRefresh the FPGA\n";
    EXPECT_NE(r.console.find(expected), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Processing failure", r.console.find("Retry")), std::string::npos) << r.console;
    // One disable and one enable cover both tries: the watchdog stays off between the failure and
    // the retry.
    EXPECT_EQ(watchdogSwitches(r.trace), (std::vector<std::string>{"watchdog enable", "watchdog disable", "watchdog enable"}));
    EXPECT_NE(r.trace.find(" fpga refresh version=0x2A"), std::string::npos);
    EXPECT_EQ(slurp(dir / "card" / "fpga.txt"), "version 0x2A\n");
}

TEST_F(UpdateThroughTarnsim, BothRunsFailTheWatchdogIsBackOnAndNothingIsRefreshed)
{
    struct Road {
        const char *name;
        std::string args;
        const char *failure;
        bool busUsed;
    };
    auto files = updateFiles("2A");
    auto otherVersion = files;
    for (auto &[name, bytes] : otherVersion) {
        // Index 6 is the last character of the version string at the start of the file. The
        // changed file is refused before anything goes over the bus, hence busUsed false for its
        // road.
        if (name == "PRG_DOLV.iea") bytes[6] = '1';  // "_I2C1.1"
    }
    // Two tries of 64 page programs are 128, so a fault that lasts for 1000 of them spoils both.
    const std::pair<Road, std::string> roads[] = {
        {{"every page program stores a wrong bit", "--fpga-fault corrupt-programs:1000", "VERIFY FAIL", true}, sdCard(files)},
        {{"nobody acknowledges", "--fpga-fault absent", "UNKNOWN ERROR", true}, sdCard(files)},
        {{"a program file of another version", "", "WRONG FILE TYPE/VERSION", false}, sdCard(otherVersion)},
    };
    for (const auto &[road, sd] : roads) {
        Outcome r = tarnsim(sd, "--fpga-version 21 " + road.args);
        EXPECT_EQ(r.status, 7) << road.name << "\n" << r.console << r.err;
        // The same failure is expected twice, once before the retry line and once before the FAIL
        // box: the second failure ends the update instead of starting another retry.
        std::string failure = std::string("\nProcessing failure: Fail to I2C at IEA/IED. ") + road.failure + "\n\n";
        EXPECT_NE(r.console.find(failure + "\nRetry Programming.\n"), std::string::npos) << road.name << "\n" << r.console;
        EXPECT_NE(r.console.find(failure + "+=======+\n| FAIL! |\n+=======+\n\n" + kFailed + "\n"), std::string::npos)
            << road.name << "\n" << r.console;
        EXPECT_EQ(r.console.find("Start Refresh"), std::string::npos) << road.name;
        // Off for the programming, on again after it, whatever came of it.
        EXPECT_EQ(watchdogSwitches(r.trace), (std::vector<std::string>{"watchdog enable", "watchdog disable", "watchdog enable"}))
            << road.name;
        EXPECT_EQ(r.trace.find(" i2c ") != std::string::npos, road.busUsed) << road.name;
        EXPECT_EQ(r.trace.find(" fpga refresh"), std::string::npos) << road.name;
        EXPECT_EQ(slurp(dir / "card" / "fpga.txt"), "version 0x21\n") << road.name;
    }
}

TEST_F(UpdateThroughTarnsim, RefreshFailsAfterAGoodProgramming)
{
    auto files = updateFiles("2A");
    // A refresh file for a device at another address: nobody acknowledges it.
    fpgacode::Output refresh = fpgacode::assemble("I2C_START\nSHIFT 8 TDI 84\nSHIFT 32 TDI 79000000\nI2C_STOP\nEND\n");
    ASSERT_TRUE(refresh.ok()) << refresh.error;
    for (auto &[name, bytes] : files) {
        if (name == "RFR_DOLV.iea") bytes = refresh.bytes;
    }
    Outcome r = tarnsim(sdCard(files), "--fpga-version 21");
    EXPECT_EQ(r.status, 7) << r.console << r.err;
    EXPECT_NE(r.console.find("Verify 64 pages\n\tStart Refresh FPGA. If success, Reboot.\nFailed to get ACK when send byte.\n"
                             "\nProcessing failure: Fail to I2C at IEA/IED. UNKNOWN ERROR\n\n"
                             "+=======+\n| FAIL! |\n+=======+\n\n" +
                             std::string(kFailed) + "\n"),
              std::string::npos)
        << r.console;
    // A failed refresh is not tried again; the retry belongs to the programming.
    EXPECT_EQ(r.console.find("Retry"), std::string::npos) << r.console;
    // On again after the programming, before the refresh.
    EXPECT_EQ(watchdogSwitches(r.trace), (std::vector<std::string>{"watchdog enable", "watchdog disable", "watchdog enable"}));
    // Both are positions in the trace, which is written in order of time: the last enable must
    // come before the first transaction of the refresh.
    EXPECT_LT(r.trace.rfind(" watchdog enable"), r.trace.find(" i2c S 84-"));
    EXPECT_EQ(r.trace.find(" fpga refresh"), std::string::npos);
    // Programmed, not refreshed: the card still runs 0x21.
    std::vector<uint8_t> flash;
    std::string error;
    ASSERT_TRUE(imgbuild::read_file((dir / "card" / "fpga-flash.bin").string(), flash, error)) << error;
    // The flash holds the new image, but the FPGA loads it at a refresh or at power-on, so the
    // running version checked below is still the old one.
    sim::FpgaPort::Loaded loaded = sim::FpgaPort::inspect(flash);
    EXPECT_EQ(loaded.content, sim::FpgaPort::Content::Complete);
    EXPECT_EQ(loaded.version, 0x2A);
    EXPECT_EQ(slurp(dir / "card" / "fpga.txt"), "version 0x21\n");
}

// A REPEAT_END outside every repeat ends the run only as the algorithm's last byte; in the
// middle it is a damaged file, not a programming that succeeded.
TEST_F(UpdateThroughTarnsim, RepeatEndOutsideEveryRepeat)
{
    auto files = updateFiles("2A");
    auto withProgram = [&](const std::vector<uint8_t> &program) {
        auto copy = files;
        for (auto &[name, bytes] : copy) {
            if (name == "PRG_DOLV.iea") bytes = program;
        }
        return copy;
    };
    // The first comment shows that the engine got as far as the 1E, and the second, which must not
    // appear, that it went no further. The END makes the 1E a byte in the middle.
    fpgacode::Output damaged = fpgacode::assemble("COMMENT Erase the configuration flash\nBYTES 1E\nCOMMENT Program 64 pages\nEND\n");
    ASSERT_TRUE(damaged.ok()) << damaged.error;
    Outcome r = tarnsim(sdCard(withProgram(damaged.bytes)), "--fpga-version 21");
    EXPECT_EQ(r.status, 7) << r.console << r.err;
    const std::string failure = "Erase the configuration flash\n\nProcessing failure: Fail to I2C at IEA/IED. ALGO FILE ERROR\n\n";
    EXPECT_NE(r.console.find(failure + "\nRetry Programming.\n" + failure + "+=======+\n| FAIL! |\n+=======+\n\n" + kFailed +
                             "\n"),
              std::string::npos)
        << r.console;
    EXPECT_EQ(r.console.find("Program 64 pages"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Start Refresh"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("3 >>>"), std::string::npos) << r.console;
    EXPECT_EQ(r.trace.find(" fpga refresh"), std::string::npos);

    // The program file as fpgacode makes it, with REPEAT_END for its last byte (END).
    std::vector<uint8_t> program;
    for (const auto &[name, bytes] : files) {
        if (name == "PRG_DOLV.iea") program = bytes;
    }
    // Makes sure that the byte replaced is the END instruction and not an operand of something
    // else.
    ASSERT_EQ(program.back(), 0x7F);
    program.back() = 0x1E;
    Outcome last = tarnsim(sdCard(withProgram(program)), "--fpga-version 21", "wait 300s\n");
    EXPECT_EQ(last.status, 12) << last.console << last.err;
    EXPECT_NE(last.console.find("Verify 64 pages\n\tStart Refresh FPGA. If success, Reboot.\nRefresh the FPGA\n"), std::string::npos)
        << last.console;
    EXPECT_EQ(last.console.find("Processing failure"), std::string::npos) << last.console;
    EXPECT_NE(last.trace.find(" fpga refresh version=0x2A"), std::string::npos);
}

TEST_F(UpdateThroughTarnsim, NewConfigurationProgrammedRefreshedAndRunningAtTheNextBoot)
{
    std::string sd = sdCard(updateFiles("2A"));
    // No script is needed: the refresh ends the single boot allowed by --boots 1.
    Outcome first = tarnsim(sd, "--fpga-version 21 --boots 1", "");
    EXPECT_EQ(first.status, 12) << first.console << first.err;
    EXPECT_NE(first.console.find("[CPLD Rev.2.1]"), std::string::npos);
    EXPECT_NE(first.console.find("\tStart Refresh FPGA. If success, Reboot.\n"), std::string::npos) << first.console;
    EXPECT_NE(first.err.find("card reset by an FPGA refresh"), std::string::npos) << first.err;
    EXPECT_EQ(slurp(dir / "card" / "fpga.txt"), "version 0x2A\n");
    // Every transaction of the programming went by without a short line.
    EXPECT_EQ(first.trace.find("i2c-short"), std::string::npos);

    // No --fpga-version this time, so the version comes from the state directory the first run
    // left. It is 2a, equal to the file's 2A, and nothing is programmed.
    Outcome next = tarnsim(sd, "");
    EXPECT_EQ(next.status, 7) << next.console << next.err;
    EXPECT_NE(next.console.find("[CPLD Rev.2.a]"), std::string::npos) << next.console;
    EXPECT_NE(next.console.find("Not need to firm up. IED file version=[2a] <= Current FPGA version=[2a]\n"), std::string::npos)
        << next.console;
    EXPECT_EQ(next.trace.find(" i2c "), std::string::npos);
}

TEST_F(UpdateThroughTarnsim, PowerCutWhileProgrammingLeavesTheFpgaUnconfiguredAndTheNextBootProgramsAgain)
{
    std::string sd = sdCard(updateFiles("2A"));
    // Quitting 10 ms after the message cuts the power among the page programs: the flash has been
    // erased and the image is not yet whole.
    Outcome cut = tarnsim(sd, "--fpga-version 21", "expect \"Program 64 pages\" 300s\nwait 10ms\nquit\n");
    EXPECT_EQ(cut.status, 7) << cut.console << cut.err;
    std::vector<uint8_t> flash;
    std::string error;
    ASSERT_TRUE(imgbuild::read_file((dir / "card" / "fpga-flash.bin").string(), flash, error)) << error;
    EXPECT_EQ(sim::FpgaPort::inspect(flash).content, sim::FpgaPort::Content::Incomplete);

    // The FPGA loads its flash at power-on and finds no configuration: its version reads
    // 0.0, so the update programs it again, refreshes it, and the card runs 2a.
    Outcome next = tarnsim(sd, "--boots 2", "expect \"Not need to firm up\" 300s\nquit\n");
    EXPECT_EQ(next.status, 7) << next.console << next.err;
    // The searches for the refresh and for 2.a start at this position, so the order is checked
    // too: version 0.0, then the refresh, then 2.a in the second boot, which --boots 2 allows and
    // where the script finds its line and quits.
    size_t again = next.console.find("[CPLD Rev.0.0]");
    EXPECT_NE(again, std::string::npos) << next.console;
    EXPECT_NE(next.console.find("\tStart Refresh FPGA. If success, Reboot.\n", again), std::string::npos) << next.console;
    EXPECT_NE(next.console.find("[CPLD Rev.2.a]", again), std::string::npos) << next.console;
    EXPECT_NE(next.trace.find(" fpga unconfigured"), std::string::npos);
    EXPECT_EQ(slurp(dir / "card" / "fpga.txt"), "version 0x2A\n");
}

}  // namespace
