// The SD card after a session of the core commands, seen by the real FAT tools.
#include <gtest/gtest.h>

#include "boot_card.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

TEST(MonitorTools, SessionLeavesTheSdCardClean)
{
    Card card;
    card.sd = image("sd.img");
    boot_test::putFile(card.sd, "C:\\MAIN.BIN", boot_test::plainImage(0x01000000, 4096));
    boot_test::putFile(card.sd, "C:\\DATA.BIN", boot_test::plainImage(0x02000000, 4096, "KZTLOAD"));
    // Neither RUN starts an image: DATA.BIN is refused and NOSUCH.BIN does not exist, so the
    // session gets as far as HELP and EXIT.
    Session s = run({line("RUN DATA.BIN"), line("RUN NOSUCH.BIN"), line("INFO PROC"), line("FILL 100000 55 1000"),
                     line("HELP")},
                    card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    std::string report;
    EXPECT_TRUE(boot_test::fsckClean(card.sd, &report)) << report;
    int status = -1;
    std::string listing = boot_test::mtools("mdir", card.sd, "-b ::", &status);
    EXPECT_EQ(status, 0) << listing;
    // The exact match also shows that the session added no file; the names stand in the order
    // putFile wrote them.
    EXPECT_EQ(listing, "::/MAIN.BIN\n::/DATA.BIN\n");
}

}  // namespace
