// Batch runs in a task on the simulated card: the file-user registration and the batch
// file's drive, the monitor's BATCH, the copy's times and its temporary file, a write that
// fails, the listing.
#include <gtest/gtest.h>

#include <cstring>

#include "batch/batch.h"
#include "batch/bcopy.h"
#include "batch_card.h"
#include "boot_card.h"
#include "loader_card.h"
#include "nu_file.h"

using namespace batch_test;
using boot_test::consoleSinceLast;

namespace {

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A stick holding a batch file, and what else the test puts there.
std::string stickWith(const std::string &batch, const std::vector<std::pair<std::string, std::string>> &files = {})
{
    std::string usb = freshImage("usb.img", 16ull << 20, 16);
    boot_test::putFile(usb, "C:\\BATCHUC.TXT", text(batch));
    for (auto &[path, data] : files) boot_test::putFile(usb, path, text(data));
    return usb;
}

constexpr const char *kBanner = "\r\n\r\n_/_/_/ BATCH [A:\\BATCHUC.TXT] process complete _/_/_/\r\n\r\n";

// batch registers a task that is no file user for the run only; the monitor's BATCH runs on the
// monitor's registration and prints no banner; a drive A: the task holds open already fails
// the run.
TEST(BatchCard, FileUserAndTheBatchDrive)
{
    std::string usb = stickWith("MKDIR C:\\RAN\r\n");
    std::string console[4];
    int results[2] = {-1, -1};
    STATUS userAfter[2] = {0, 0};
    STATUS ran = -1;
    bool finished = runInCardTask(freshImage("sd.img"), usb, [&] {
        consoleSinceLast();
        results[0] = batch("A:\\BATCHUC.TXT");
        console[0] = consoleSinceLast();
        userAfter[0] = NU_Check_File_User();
        UINT8 attributes = 0;
        ran = NU_Get_Attributes(&attributes, "C:\\RAN");
        NU_Become_File_User();
        NU_Open_Disk("A:");
        results[1] = batch("A:\\BATCHUC.TXT");
        console[1] = consoleSinceLast();
        userAfter[1] = NU_Check_File_User();
        char *argv[] = {const_cast<char *>("BATCH")};
        cmdBatch(1, argv);
        console[2] = consoleSinceLast();
        NU_Close_Disk("A:");
        cmdBatch(1, argv);
        console[3] = consoleSinceLast();
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(console[0], "\r\n" + std::string(kBanner));
    EXPECT_EQ(ran, NU_SUCCESS);
    EXPECT_EQ(userAfter[0], NUF_BAD_USER) << "the run's own registration is released";
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(console[1], "*** batch : NU_Open_Disk error (-3056)***\r\n" + std::string(kBanner));
    EXPECT_EQ(userAfter[1], NU_SUCCESS) << "a registration the task had stays";
    EXPECT_EQ(console[2], "*** batch : NU_Open_Disk error (-3056)***\r\nbatch error\r\n");
    EXPECT_EQ(console[3], "\r\n");
}

// The copy gives the new file the source's update and creation times. A leftover temporary
// file that is held open is neither deleted nor written: that copy is not made.
TEST(BatchCard, CopyTimesAndTheTemporaryFile)
{
    std::string data(1000, 'N');
    std::string usb = stickWith("COPY A:\\X.BIN C:\\Y.BIN\r\nCOPY A:\\X.BIN C:\\Z.BIN\r\n", {{"C:\\X.BIN", data}});
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\Z.BINtmp", text(std::string(5000, 'Z')));
    DSTAT source{}, copy{};
    std::string console, leftover = "<unread>", z = "<unread>";
    bool finished = runInCardTask(sd, usb, [&] {
        DSTAT s;
        NU_Get_First(&s, "A:\\X.BIN");
        NU_Utime(&s, 0xFFFF, 0xFFFF, (2019 - 1980) << 9 | 5 << 5 | 6, 7 << 11 | 8 << 5 | 5, (2018 - 1980) << 9 | 1 << 5 | 2,
                 3 << 11 | 4 << 5 | 2);
        NU_Done(&s);
        INT held = NU_Open("C:\\Z.BINtmp", PO_RDONLY, PS_IREAD);
        consoleSinceLast();
        batch("A:\\BATCHUC.TXT");
        console = consoleSinceLast();
        NU_Close(held);
        NU_Get_First(&source, "A:\\X.BIN");
        NU_Get_First(&copy, "C:\\Y.BIN");
        char buffer[8192];
        INT fd = NU_Open("C:\\Z.BINtmp", PO_RDONLY, PS_IREAD);
        INT32 n = NU_Read(fd, buffer, sizeof buffer);
        leftover.assign(buffer, n > 0 ? size_t(n) : 0);
        NU_Close(fd);
        z = NU_Open("C:\\Z.BIN", PO_RDONLY, PS_IREAD) >= 0 ? "there" : "missing";
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(console, "\r\n\t1 file(s) copied\r\n\r\n\r\n\t0 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(copy.fsize, 1000u);
    EXPECT_EQ(copy.fupdate, source.fupdate);
    EXPECT_EQ(copy.fuptime, source.fuptime);
    EXPECT_EQ(copy.fcrdate, source.fcrdate);
    EXPECT_EQ(copy.fcrtime, source.fcrtime);
    EXPECT_EQ(source.fupdate, (2019 - 1980) << 9 | 5 << 5 | 6);
    EXPECT_EQ(leftover, std::string(5000, 'Z'));
    EXPECT_EQ(z, "missing");
}

// A copy whose source is its own temporary file (the complete copy a failed rename left,
// named as its line names it) keeps that source: the leftover's delete and the temporary
// file's truncating open would have taken it. Nothing is copied.
TEST(BatchCard, ACopyFromItsOwnTemporaryFileKeepsIt)
{
    std::string usb = stickWith("COPY C:\\Y.BINtmp C:\\Y.BIN\r\n");
    std::string sd = freshImage("sd.img");
    boot_test::putFile(sd, "C:\\Y.BIN", text("old\n"));
    boot_test::putFile(sd, "C:\\Y.BINtmp", text("the new copy\n"));
    std::string console, y, tmp;
    bool finished = runInCardTask(sd, usb, [&] {
        consoleSinceLast();
        batch("A:\\BATCHUC.TXT");
        console = consoleSinceLast();
        y = cardFile("C:\\Y.BIN");
        tmp = cardFile("C:\\Y.BINtmp");
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(console, "\r\n\t0 file(s) copied\r\n\r\n" + std::string(kBanner));
    EXPECT_EQ(tmp, "the new copy\n");
    EXPECT_EQ(y, "old\n");
}

// Paths of a directory or wildcard copy composed from a directory and an 8.3 name: an entry
// whose source or destination path would not fit its 64-byte buffer is skipped with a line,
// the others are copied. p is a directory path of 48 characters: "A:\" or "C:\", p, a '\' and
// a 12-character name need 65 bytes, a 3-character one 56.
TEST(BatchCard, ComposedPathsThatDoNotFitAreSkipped)
{
    const std::string p = "DIR45678\\DIR45678\\DIR45678\\DIR45678\\DIR45678\\DIR";
    ASSERT_EQ(p.size(), 48u);
    auto makeDirs = [&](const std::string &image, const std::string &path) {
        for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
            boot_test::makeDir(image, path.substr(0, at));
        boot_test::makeDir(image, path);
    };
    std::string usb = stickWith("COPY A:\\" + p + " C:\\\r\n"
                                "COPY A:\\S C:\\" + p + "\r\n"
                                "COPY A:\\S\\* C:\\" + p + "\r\n");
    makeDirs(usb, "C:\\" + p);
    makeDirs(usb, "C:\\S");
    for (const std::string &d : {"C:\\" + p, std::string("C:\\S")}) {
        boot_test::putFile(usb, d + "\\A.B", text(d));
        boot_test::putFile(usb, d + "\\LONGNAME.TXT", text("long\n"));
    }
    std::string sd = freshImage("sd.img");
    makeDirs(sd, "C:\\" + p);
    std::string console;
    std::vector<std::string> copies;
    bool finished = runInCardTask(sd, usb, [&] {
        consoleSinceLast();
        batch("A:\\BATCHUC.TXT");
        console = consoleSinceLast();
        for (const std::string &dir : {std::string("C:"), "C:\\" + p}) {
            for (const char *name : {"A.B", "LONGNAME.TXT"}) copies.push_back(cardFile(dir + "\\" + name));
        }
    });
    ASSERT_TRUE(finished);
    const std::string skipped = ">>> COPY : path too long, LONGNAME.TXT skipped <<<\r\n", one = "\t1 file(s) copied\r\n\r\n";
    EXPECT_EQ(console, "\r\n" + skipped + one + "\r\n" + skipped + one +
                           "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\ncopyWildCard(A:\\S\\*\\, C:\\" + p +
                           ")\r\n" + skipped + one + std::string(kBanner));
    EXPECT_EQ(copies, (std::vector<std::string>{"C:\\" + p, "<missing>", "C:\\S", "<missing>"}));
}

// The listing routines: the directory's entries one by one with their trace lines, and at the
// end the drive closed again.
TEST(BatchCard, Listing)
{
    std::string sd = freshImage("sd.img");
    boot_test::makeDir(sd, "C:\\LIST");
    boot_test::putFile(sd, "C:\\LIST\\A.TXT", text("a"));
    boot_test::putFile(sd, "C:\\LIST\\LONG NAME.TEXT", text("b"));
    std::vector<std::string> names;
    std::vector<int> results;
    std::string console;
    STATUS closedAfter = -1;
    bool finished = runInCardTask(sd, "", [&] {
        NU_Become_File_User();
        consoleSinceLast();
        char name[13] = {};
        int r = getFileInit("C:\\LIST", name);
        results.push_back(r);
        while (r == 1) {
            names.push_back(name);
            std::memset(name, 0, sizeof name);
            r = getFile("C:\\LIST", name);
            results.push_back(r);
        }
        console = consoleSinceLast();
        closedAfter = NU_Close_Disk("C:");
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.TXT", "LONGNA~1.TEX"}));
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, -1}));
    EXPECT_EQ(console, "getFileInit(C:\\LIST)\r\n"
                       "getFile(C:\\LIST, )\r\ngetFile(name=..\r\n"
                       "getFile(C:\\LIST, )\r\ngetFile(name=A.TXT\r\n"
                       "getFile(C:\\LIST, )\r\ngetFile(name=LONGNA~1.TEX\r\n"
                       "getFile(C:\\LIST, )\r\n");
    EXPECT_EQ(closedAfter, NUF_NOT_OPENED) << "the end of the listing closes the drive";
}

}  // namespace
