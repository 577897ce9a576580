// Reads that fail or come back short, from the NU_Read stand-in of nu_read_fault.cpp: a copy
// whose source reads back short replaces nothing (the missing bytes would have been whatever
// the buffer held), and a batch file whose reads keep failing ends the run at the line limit.
#include <gtest/gtest.h>

#include "batch/batch.h"
#include "batch_card.h"
#include "boot_card.h"
#include "loader_card.h"
#include "nu_file.h"

namespace batch_test {
extern bool shortBlocks;
extern int byteReadsLeft;
}  // namespace batch_test

using namespace batch_test;
using boot_test::consoleSinceLast;

namespace {

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

constexpr const char *kBanner = "\r\n\r\n_/_/_/ BATCH [A:\\BATCHUC.TXT] process complete _/_/_/\r\n\r\n";

TEST(BatchReadFault, AShortReadReplacesNothing)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("COPY A:\\X.BIN C:\\Y.BIN\r\n"));
    boot_test::putFile(usb, "C:\\X.BIN", std::vector<uint8_t>(300000, 'X'));
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\Y.BIN", text("old\n"));
    std::string console, y;
    bool finished = runInCardTask(sd, usb, [&] {
        consoleSinceLast();
        shortBlocks = true;
        batch("A:\\BATCHUC.TXT");
        shortBlocks = false;
        console = consoleSinceLast();
        y = cardFile("C:\\Y.BIN");
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(console, "\r\n>>> COPY : read [1] err <<<\r\n\t0 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(y, "old\n");
}

TEST(BatchReadFault, ReadsThatKeepFailingEndTheRun)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("MKDIR C:\\ONE\r\nMKDIR C:\\TWO\r\n"));
    std::string console;
    int result = -1;
    STATUS one = -1, two = -1;
    bool finished = runInCardTask(freshImage("sd.img"), usb, [&] {
        consoleSinceLast();
        byteReadsLeft = 14;  // the first line and its line end
        result = batch("A:\\BATCHUC.TXT");
        byteReadsLeft = -1;
        console = consoleSinceLast();
        UINT8 attributes = 0;
        one = NU_Get_Attributes(&attributes, "C:\\ONE");
        two = NU_Get_Attributes(&attributes, "C:\\TWO");
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(one, NU_SUCCESS);
    EXPECT_EQ(two, NUF_NOFILE);
    // 63 failed reads enter the line as 0xFF, the 64th is one too many.
    std::string failed = "*** BATCH : read err(-3035) fd=0***\r\n", expected = "\r\n";
    for (int i = 0; i < 64; i++) expected += failed;
    EXPECT_EQ(console, expected + "*** batch : batchGets error ***\r\n" + kBanner);
}

}  // namespace
