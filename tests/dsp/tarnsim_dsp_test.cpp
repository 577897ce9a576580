// tarnsim's DSP and host-port options: the monitor's register commands reach the DSP
// channel and the host port, a DSP's settings hold, and what arrived is written out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgbuild.h"

namespace {

namespace fs = std::filesystem;

// The file's bytes ("" when it cannot be read).
std::string slurp(const fs::path &p)
{
    std::vector<uint8_t> bytes;
    std::string error;
    imgbuild::read_file(p.string(), bytes, error);
    return std::string(bytes.begin(), bytes.end());
}

// What one finished tarnsim process left behind. status is -1 when the process did not exit by
// itself, and dir stays on disk until the test removes it.
struct SimRun {
    int status;
    std::string out, trace;
    fs::path dir;
};

// Runs tarnsim through the shell inside a directory of its own, so relative paths in the options,
// such as dump=main.bin, land there. The name and the process id keep runs apart, and whatever an
// earlier run left in the directory is deleted first.
SimRun tarnsim(const std::string &name, const std::string &script, const std::string &options)
{
    SimRun r;
    r.dir = fs::path(testing::TempDir()) / ("tarnsim_dsp_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    std::ofstream(r.dir / "s.txt") << script;
    std::string cmd = "cd '" + r.dir.string() + "' && " TARNSIM " --state card --script s.txt --trace trace.txt " +
                      options + " > out.txt 2>&1";
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(r.dir / "out.txt");
    r.trace = slurp(r.dir / "trace.txt");
    return r;
}

// Monitor commands, each waited for.
std::string monitor(const std::vector<std::string> &commands)
{
    std::string s = "expect \"3 >>>\"\nsend \"M\"\nexpect \"2ndboot>>\"\n";
    // The next command goes out only after the prompt that follows the last one. The first letter
    // decides whether a pager has to be answered: RB and RW wait in it, WB and WW do not.
    for (const std::string &c : commands) {
        s += "send \"" + c + "\\r\"\n";
        // A read waits in its pager for a key; any other than blank or line feed ends it.
        if (c[0] == 'R') s += "expect \"- more -\"\nsend \"q\"\n";
        s += "expect \"2ndboot>>\"\n";
    }
    return s + "quit\n";
}

// The register writes of one download block through the CPLD channel, up to its command.
std::vector<std::string> block(const std::string &select, const std::vector<std::string> &bytes)
{
    // The last of these registers takes the count less one: three bytes give "WB FC000032 2". The
    // monitor reads its numbers as hex while to_string writes decimal, so the two agree for blocks
    // of up to ten bytes.
    std::vector<std::string> c = {"WB FC00001E 0", "WB FC000020 0", "WB FC00002E " + select, "WB FC000030 0",
                                  "WB FC000032 " + std::to_string(bytes.size() - 1)};
    for (const std::string &b : bytes) c.push_back("WB FC000022 " + b);
    c.push_back("WB FC00001C 0");
    return c;
}

TEST(TarnsimDsp, MonitorRegisterCommandsReachTheDspsAndThePort)
{
    // 41 42 43 is hex for ABC, the text main.bin must hold at the end. The same address, FC00001A,
    // is read after each block, so the two answers differ only by the DSP that was selected.
    std::vector<std::string> commands = block("1", {"41", "42", "43"});
    for (const char *c : {"RB FC00001A", "WB FC00001C 5"}) commands.push_back(c);
    for (const std::string &c : block("2", {"55"})) commands.push_back(c);
    // One register, FB000002, takes the whole set-up as a sequence of writes, so these must stay
    // in order. The word BEEF then goes to FB000000 and is expected at address 0x00000010.
    for (const char *c : {"RB FC00001A", "WB FC00001C 5", "WW FB000002 2", "WW FB000002 10", "WW FB000002 0",
                          "WW FB000002 1", "WW FB000002 2", "WW FB000002 0", "WW FB000002 0", "RW FB000002",
                          "WW FB000000 BEEF"}) {
        commands.push_back(c);
    }
    SimRun r = tarnsim("poke", monitor(commands), "--dsp main:dump=main.bin --dsp sub:silent,dump=sub.bin --host-port dump=port.txt");
    // 7 is the status expected of a script that got as far as its quit; a missed prompt would show
    // here first, with the output.
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_NE(r.out.find("FC00001AH >> 20H"), std::string::npos) << r.out;  // the main DSP's block complete
    EXPECT_NE(r.out.find("FC00001AH >> 00H"), std::string::npos);          // the silent sub DSP's never
    EXPECT_NE(r.out.find("FB000002H >> 0001H"), std::string::npos);        // set-up done, the data due
    EXPECT_EQ(slurp(r.dir / "main.bin"), "ABC");
    EXPECT_EQ(slurp(r.dir / "sub.bin"), "");
    EXPECT_EQ(slurp(r.dir / "port.txt"), "0x00000010 words=1: BEEF\n");
    EXPECT_NE(r.trace.find("dsp-program dsp=main bytes=3 taken"), std::string::npos) << r.trace;
    EXPECT_EQ(r.trace.find("dsp-download dsp=sub"), std::string::npos);
    EXPECT_NE(r.trace.find("host-dma address=0x00000010 words=1"), std::string::npos);
    fs::remove_all(r.dir);
}

TEST(TarnsimDsp, BadSettingsAreUsageErrors)
{
    fs::path dir = fs::path(testing::TempDir()) / ("tarnsim_dsp_usage_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // One byte more than the 25 the record has, so the file must be refused for its size.
    std::ofstream(dir / "big.bin") << std::string(26, 'x');
    struct Case {
        std::string options, message;
    };
    // The cases share one directory, in which missing.bin and nodir are left out on purpose. Each
    // message is looked for as a part of the output, so other text may stand around it.
    for (const Case &c : std::vector<Case>{
             {"--dsp cpu:silent", "--dsp cpu:silent: expected main, sub or ombel"},
             {"--dsp main", "--dsp main: expected NAME:SETTING"},
             {"--dsp main:loud", "unknown setting 'loud'"},
             {"--dsp sub:reject=x", "reject=N needs a count"},
             {"--dsp main:delay=soon", "delay=DURATION needs a duration"},
             {"--dsp main:status=missing.bin", "missing.bin"},
             {"--dsp main:status=big.bin", "big.bin: holds 26 bytes; the record has 25"},
             {"--dsp main:dump=nodir/x.bin", "nodir/x.bin: its directory does not exist"},
             {"--host-port fast", "--host-port fast: expected never-ready"},
         }) {
        // The redirection empties out.txt for each case, so a message cannot be left over from the
        // case before.
        std::string cmd = "cd '" + dir.string() + "' && " TARNSIM " --state card " + c.options + " > out.txt 2>&1";
        int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << c.options;
        std::string out = slurp(dir / "out.txt");
        EXPECT_NE(out.find(c.message), std::string::npos) << c.options << ": " << out;
        EXPECT_FALSE(fs::exists(dir / "card")) << c.options;  // refused before the card is made
    }
    fs::remove_all(dir);
}

}  // namespace
