// tarnsim booting the loader: a compressed main image lands byte-exact in the card's RAM (as
// its --ram-dump shows it), and a card without one halts until the watchdog resets it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "boot_card.h"
#include "imgbuild.h"

using namespace boot_test;

namespace {

// Both the image's load address and the start of the RAM dump; the two must agree for the byte
// comparison to line up.
constexpr uint32_t kLoad = 0x01000000;

// Runs the simulator through the shell with empty input and both output streams in the log.
// Arguments are not quoted, so paths must be free of spaces and shell characters. Returns the exit
// status, or -1 if the command did not exit normally.
int tarnsim(const std::string &args, const std::string &log)
{
    int rc = std::system((std::string(TARNSIM) + " " + args + " </dev/null >" + log + " 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(TarnsimBoot, BootsCompressedMainImageByteExact)
{
    imgbuild::Spec spec;
    spec.load = kLoad;
    spec.compress = true;
    spec.level = 6;
    std::vector<uint8_t> body = imgbuild::pattern(3u << 20, 9);
    std::vector<uint8_t> file = imgbuild::build(spec, body);
    // The same spec and body built without compression give the bytes the loader should leave in
    // RAM.
    spec.compress = false;
    std::vector<uint8_t> expected = imgbuild::build(spec, body);
    // The 4096 extra zeros also lengthen the dump, so a write just past the image would show up as
    // a difference.
    expected.resize(expected.size() + 4096, 0);  // nothing past the last address

    std::string sd = freshImage("sd.img");
    putFile(sd, "C:\\MAIN.BIN", file);
    std::string dir = sd.substr(0, sd.rfind('/'));
    std::string dump = dir + "/ram.bin", log = dir + "/tarnsim.log";
    int status = tarnsim("--state " + dir + "/card --sd " + sd + " --fast --boots 1 --ram-dump " +
                             std::to_string(kLoad) + ":" + std::to_string(expected.size()) + ":" + dump,
                         log);
    std::vector<uint8_t> bytes;
    std::string error;
    // The log is read before the status is checked, so that a failed boot prints its console.
    ASSERT_TRUE(imgbuild::read_file(log, bytes, error)) << error;
    std::string console(bytes.begin(), bytes.end());
    EXPECT_EQ(status, 0) << console;
    EXPECT_NE(console.find("-- uncompress success! --"), std::string::npos) << console;
    ASSERT_TRUE(imgbuild::read_file(dump, bytes, error)) << error;
    EXPECT_TRUE(bytes == expected);
}

// Exit status 11 is how the run reports this ending; the successful boot above exits with 0.
TEST(TarnsimBoot, CardWithoutMainImageHaltsUntilTheWatchdog)
{
    std::string sd = freshImage("sd.img");
    std::string dir = sd.substr(0, sd.rfind('/'));
    EXPECT_EQ(tarnsim("--state " + dir + "/card --sd " + sd + " --fast --boots 1", dir + "/tarnsim.log"), 11);
}

}  // namespace
