// The monitor's FPGA command through tarnsim on the default card: the device id read over
// the I2C lines, and both lines released after the stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::string text;
    for (char c : std::string(std::istreambuf_iterator<char>(f), {})) {
        if (c != '\r') text += c;
    }
    return text;
}

TEST(MonitorFpgaCommand, PrintsThePortsIdAndBothLinesHighAfterTheStop)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "DEBUG FPGA Test End:read Device ID=[012ba043]\n"},
        {"--fpga-fault absent", "DEBUG FPGA Test End:read Device ID=[ffffffff]\n"},
    };
    fs::path dir = fs::path(testing::TempDir()) / ("fpga_monitor_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "s.txt") << "expect \"3 >>>\"\nsend M\nexpect \"2ndboot>>\"\nsend \"FPGA\\r\"\n"
                                    "expect \"after Stop Condition.\\r\\n\"\nquit\n";
    for (const auto &[args, id] : cases) {
        std::string command = std::string(TARNSIM) + " --state '" + (dir / "card").string() + "' --fast --script '" +
                              (dir / "s.txt").string() + "' --trace '" + (dir / "t.txt").string() + "' " + args +
                              " </dev/null >'" + (dir / "out.txt").string() + "' 2>&1";
        int rc = std::system(command.c_str());
        std::string out = slurp(dir / "out.txt");
        EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 7) << out;
        EXPECT_NE(out.find(std::string("FPGA\nDEBUG FPGA Test Start:read Device ID\n") + id +
                           "DEBUG FPGA SCL=[1] SDA=[1] after Stop Condition.\n"),
                  std::string::npos)
            << args << "\n" << out;
    }
    // Unanswered, each send stops after its first byte; the reads are the released line.
    EXPECT_NE(slurp(dir / "t.txt").find(" i2c S 80- E0- Sr 81- FF+ FF+ FF+ FF- P\n"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
