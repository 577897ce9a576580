// RUN: images loaded from the SD card by the boot's own loader, started or refused.
#include <gtest/gtest.h>

#include "boot_card.h"
#include "imgbuild.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

constexpr uint32_t kLoad = 0x02000000;

// MAIN.BIN loads at 0x01000000 and the other images at kLoad, so the entry address in tarnsim's
// lines tells which one was started. DATA.BIN and BAD.BIN differ only in the tag given to
// plainImage, and RUN refuses them with different messages. GOOD.BIN is compressed and lies in a
// folder.
std::string cardWithImages()
{
    std::string sd = image("sd.img");
    boot_test::putFile(sd, "C:\\MAIN.BIN", boot_test::plainImage(0x01000000, 1024));
    boot_test::putFile(sd, "C:\\DATA.BIN", boot_test::plainImage(kLoad, 1024, "KZTLOAD"));
    boot_test::putFile(sd, "C:\\BAD.BIN", boot_test::plainImage(kLoad, 1024, "KZTJUNK"));
    boot_test::makeDir(sd, "C:\\IMG");
    imgbuild::Spec spec;
    spec.load = kLoad;
    spec.compress = true;
    boot_test::putFile(sd, "C:\\IMG\\GOOD.BIN", imgbuild::build(spec, imgbuild::pattern(8192, 3)));
    return sd;
}

// Six refusals share one session. Each step waits for the next prompt, so a monitor that did not
// come back would fail the run's status and not only one reply.
TEST(MonitorRun, RefusalsLeaveTheMonitorRunning)
{
    Card card;
    card.sd = cardWithImages();
    Session s = run({line("RUN"), line("run a b"), line("RUN NOSUCH.BIN"), line("RUN C:\\DATA.BIN"),
                     line("RUN bad.bin"), line("RUN Q:\\X.BIN")},
                    card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 6u) << s.console;
    EXPECT_EQ(s.replies[0], "RUN\r\nUsage)\r\nRUN file-name\r\n");
    EXPECT_EQ(s.replies[1], "run a b\r\nUsage)\r\nRUN file-name\r\n");
    EXPECT_EQ(s.replies[2], "RUN NOSUCH.BIN\r\nLoading NOSUCH.BIN\r\nFile [NOSUCH.BIN] not found\r\n");
    EXPECT_EQ(s.replies[3].find("RUN C:\\DATA.BIN\r\nLoading C:\\DATA.BIN\r\n"), 0u) << s.replies[3];
    EXPECT_NE(s.replies[3].find("\r\nFile [C:\\DATA.BIN] is not an executable file\r\n"), std::string::npos)
        << s.replies[3];
    EXPECT_NE(s.replies[4].find("\r\nInvalid header\r\n"), std::string::npos) << s.replies[4];
    EXPECT_NE(s.replies[5].find("\r\nRead error\r\n"), std::string::npos) << s.replies[5];
    // The loader closed C: after each refusal: the boot still loads its main image.
    EXPECT_NE(s.err.find("image started, entry 0x01000020"), std::string::npos) << s.err;
}

TEST(MonitorRun, GoodImageIsStartedAtItsEntry)
{
    Card card;
    card.sd = cardWithImages();
    // A started image does not return to the monitor, so no EXIT is typed and the step waits for
    // "Load complete!" instead of a prompt.
    card.exit = false;
    Session s = run({Step{"run img\\good.bin\r", "Load complete!"}}, card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    // The entry lies 0x20 above the load address: 0x02000020 means GOOD.BIN, 0x01000020 would be
    // MAIN.BIN.
    EXPECT_NE(s.err.find("image started, entry 0x02000020"), std::string::npos) << s.err;
    EXPECT_EQ(s.console.find("Now Booting!"), std::string::npos) << s.console;
}

}  // namespace
