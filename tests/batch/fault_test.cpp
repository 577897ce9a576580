// Reads that fail or come back short and temporary files that cannot be deleted, from the
// stand-ins of nu_fault.cpp: a copy whose source reads back short replaces nothing (the
// missing bytes would have been whatever the buffer held); a batch file whose reads keep
// failing ends the run at the line limit; a leftover temporary file that stays is truncated
// before the copy fills it, and with the free-space check skipped for it, a write that fails
// for want of space leaves the old destination as it was; a directory or wildcard copy whose
// list of names finds no room in the pool copies nothing and says so.
#include <gtest/gtest.h>

#include "batch/batch.h"
#include "batch_card.h"
#include "boot_card.h"
#include "loader_card.h"
#include "nu_file.h"

namespace batch_test {
extern bool shortBlocks;
extern int byteReadsLeft;
extern bool keepLeftovers;
extern bool poolFull;
}  // namespace batch_test

using namespace batch_test;
using boot_test::consoleSinceLast;

namespace {

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

constexpr const char *kBanner = "\r\n\r\n_/_/_/ BATCH [A:\\BATCHUC.TXT] process complete _/_/_/\r\n\r\n";

// The console of a batch run with this fault switched on.
std::string batchWith(bool &fault)
{
    consoleSinceLast();
    fault = true;
    batch("A:\\BATCHUC.TXT");
    fault = false;
    return consoleSinceLast();
}

// A batch run in a card task with this fault switched on: its console, and what path holds
// afterwards.
struct FaultRun {
    bool finished = false;
    std::string console, file;
};
FaultRun runWith(const std::string &sd, const std::string &usb, bool &fault, const char *path)
{
    FaultRun run;
    run.finished = runInCardTask(sd, usb, [&] {
        run.console = batchWith(fault);
        run.file = cardFile(path);
    });
    return run;
}

TEST(BatchFault, AShortReadReplacesNothing)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("COPY A:\\X.BIN C:\\Y.BIN\r\n"));
    boot_test::putFile(usb, "C:\\X.BIN", std::vector<uint8_t>(300000, 'X'));
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\Y.BIN", text("old\n"));
    FaultRun run = runWith(sd, usb, shortBlocks, "C:\\Y.BIN");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.console, "\r\n>>> COPY : read [1] err <<<\r\n\t0 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(run.file, "old\n");
}

TEST(BatchFault, ReadsThatKeepFailingEndTheRun)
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

TEST(BatchFault, ALeftoverThatStaysIsTruncated)
{
    std::string data(1000, 'N');
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("COPY A:\\X.BIN C:\\Z.BIN\r\n"));
    boot_test::putFile(usb, "C:\\X.BIN", text(data));
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\Z.BINtmp", text(std::string(5000, 'Z')));
    FaultRun run = runWith(sd, usb, keepLeftovers, "C:\\Z.BIN");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.console, "\r\n\t1 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(run.file, data);
}

// The old destination keeps its data and its times; the partial copy stays under its
// temporary name.
TEST(BatchFault, FailedWriteLeavesTheOldDestination)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("COPY A:\\NEW.TXT C:\\OLD.TXT\r\n"));
    boot_test::putFile(usb, "C:\\NEW.TXT", text("new\n"));
    std::string sd = freshImage("sd.img", 4u << 20, 16);
    boot_test::putFile(sd, "C:\\OLD.TXT", text("old\n"));
    boot_test::putFile(sd, "C:\\OLD.TXTtmp", {});  // holds no cluster the copy could take over
    DSTAT before{}, after{};
    std::string console, old = "<unread>";
    bool finished = runInCardTask(sd, usb, [&] {
        DSTAT s;
        NU_Get_First(&s, "A:\\NEW.TXT");
        NU_Utime(&s, 0xFFFF, 0xFFFF, (2019 - 1980) << 9 | 5 << 5 | 6, 7 << 11, (2019 - 1980) << 9 | 5 << 5 | 6, 7 << 11);
        NU_Done(&s);
        NU_Get_First(&before, "C:\\OLD.TXT");
        NU_Done(&before);
        static char fill[65536];
        INT fd = NU_Open("C:\\FILL.BIN", PO_RDWR | PO_CREAT, PS_IWRITE);
        while (NU_Write(fd, fill, sizeof fill) == INT32(sizeof fill)) {}
        NU_Close(fd);
        console = batchWith(keepLeftovers);
        NU_Get_First(&after, "C:\\OLD.TXT");
        NU_Done(&after);
        old = cardFile("C:\\OLD.TXT");
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(console, "\r\n>>> COPY : write [1] err <<<\r\n\t0 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(old, "old\n");
    EXPECT_EQ(after.fupdate, before.fupdate);
    EXPECT_EQ(after.fuptime, before.fuptime);
    EXPECT_EQ(after.fcrdate, before.fcrdate);
    EXPECT_NE(after.fupdate, (2019 - 1980) << 9 | 5 << 5 | 6);
}

TEST(BatchFault, NoRoomForTheListOfNames)
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text("COPY A:\\DIR C:\\\r\nCOPY A:\\DIR\\*.TXT C:\\\r\n"));
    boot_test::makeDir(usb, "C:\\DIR");
    boot_test::putFile(usb, "C:\\DIR\\X.TXT", text("new\n"));
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\X.TXT", text("old\n"));
    FaultRun run = runWith(sd, usb, poolFull, "C:\\X.TXT");
    ASSERT_TRUE(run.finished);
    const std::string none = ">>> COPY : out of memory <<<\r\n\t0 file(s) copied\r\n\r\n";
    EXPECT_EQ(run.console, "\r\n" + none +
                               "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\ncopyWildCard(A:\\DIR\\*.TXT\\, C:\\)\r\n" +
                               none + kBanner);
    EXPECT_EQ(run.file, "old\n");
}

}  // namespace
