// DIR: the listing of C:, A: and a subdirectory, its totals and the free space.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "host/media.h"
#include "console_text.h"
#include "mfile_card.h"
#include "monitor/mftool.h"
#include "nu_file.h"

using namespace mfile_test;

namespace {

// The free bytes of a drive as the file system counts them.
double freeBytes(const char *drive)
{
    UINT8 spc = 0;
    UINT16 bps = 0;
    UINT32 freeClusters = 0, total = 0;
    // The query is made between an open and a close of its own, so the helper leaves no disk open.
    NU_Open_Disk(drive);
    NU_FreeSpace(drive, &spc, &bps, &freeClusters, &total);
    NU_Close_Disk(drive);
    // The cast on the first factor makes the whole product a double. In 32-bit arithmetic 6 GiB of
    // free space would wrap.
    return static_cast<double>(spc) * bps * freeClusters;
}

std::string freeLine(int dirs, double bytes)
{
    // Builds the closing line of a listing; one directory gives " 1 dir(s)", padded to two digits.
    char line[80];
    snprintf(line, sizeof line, "\t%2d dir(s)\t%13.0f bytes free\n", dirs, bytes);
    return line;
}

// The stamp expected on every file and directory the tests create, with the blank that separates
// it from the next column.
const char kStamp[] = "13-01-01  00:00:00 ";

std::string labelled(const std::string &name, uint64_t bytes, const std::string &label)
{
    std::string path = image(name, bytes, 32);
    host::media::FormatOptions options;
    options.bytes = bytes;
    options.fat_bits = 32;
    options.label = label;
    std::string why;
    EXPECT_TRUE(host::media::format_image(path, options, &why)) << why;
    // The image is formatted a second time here because the label is set through the format
    // options.
    return path;
}

TEST(Dir, ListsTheRootOfCWithoutAnArgumentAndAWithOne)
{
    std::string root, stick, twoWords;
    double freeC = 0, freeA = 0;
    ASSERT_TRUE(onCard(image("sd.img"), labelled("usb.img", 40ull << 20, "STICK"), [&] {
        put("C:\\A.TXT", "hello");
        put("C:\\Long file name.bin", std::string(70000, 'x'));
        NU_Open_Disk("C:");
        NU_Make_Dir("C:\\DATA");
        NU_Close_Disk("C:");
        put("A:\\ON.USB", "123");
        freeC = freeBytes("C:");
        freeA = freeBytes("A:");
        root = run(cmdDir, "dir");
        stick = run(cmdDir, "DIR a:");
        twoWords = run(cmdDir, "DIR A:\\ C:\\");
    }));
    EXPECT_EQ(root, crlf(std::string(kStamp) + "        5 A.TXT\n" + kStamp + "    70000 Long file name.bin\n" + kStamp +
                         "<DIR>     DATA\n" + "\t 2 file(s)\t        70005 bytes\n" + freeLine(1, freeC)));
    // The formatter stamps its label entry as the card stamps files.
    std::string stickList = crlf(std::string(kStamp) + "<VOL>     STICK\n" + kStamp + "        3 ON.USB\n" +
                                 "\t 1 file(s)\t            3 bytes\n" + freeLine(0, freeA));
    EXPECT_EQ(stick, stickList);
    EXPECT_EQ(twoWords, "Usage) DIR path\r\n" + stickList);
}

TEST(Dir, ASubdirectoryCountsDotAndDotDotAndAnEmptyRootHasALineOfItsOwn)
{
    std::string sub, empty;
    double freeC = 0;
    ASSERT_TRUE(onCard(image("sd.img"), image("usb.img"), [&] {
        NU_Open_Disk("C:");
        NU_Make_Dir("C:\\SUB");
        NU_Make_Dir("C:\\SUB\\INNER");
        NU_Close_Disk("C:");
        put("C:\\SUB\\X.DAT", "xy");
        freeC = freeBytes("C:");
        sub = run(cmdDir, "DIR sub");
        empty = run(cmdDir, "DIR A:\\");
    }));
    // The three directories are the two dot entries and INNER.
    EXPECT_EQ(sub, crlf(std::string(kStamp) + "<DIR>     .\n" + kStamp + "<DIR>     ..\n" + kStamp + "<DIR>     INNER\n" +
                        kStamp + "        2 X.DAT\n" + "\t 1 file(s)\t            2 bytes\n" + freeLine(3, freeC)));
    std::string none = crlf("\t 0 file(s)\t         0 bytes\n\t 0 dir(s)\t");
    // Only the start is compared, because the free space of A: was not measured.
    EXPECT_EQ(empty.substr(0, none.size()), none);
}

// Above 10^9 free bytes the total prints in two pieces; beyond 32 bits it must stay right
// (the card's unsigned long has 32 bits).
void expectFreeTotal(uint64_t imageBytes, double atLeast)
{
    std::string list;
    double freeC = 0;
    ASSERT_TRUE(onCard(image("big.img", imageBytes, 32), "", [&] {
        freeC = freeBytes("C:");
        list = run(cmdDir, "DIR");
    }));
    // Makes sure the volume really passes the threshold; otherwise the listing could match without
    // using the two-piece path.
    ASSERT_GT(freeC, atLeast);
    EXPECT_EQ(list, crlf("\t 0 file(s)\t         0 bytes\n" + freeLine(0, freeC)));
}

// 1536 MiB is 1,610,612,736 bytes: above 10^9, but still within 32 bits.
TEST(Dir, FreeSpaceAbove10To9PrintsInTwoPieces) { expectFreeTotal(1536ull << 20, 1e9); }

TEST(Dir, FreeSpaceBeyond32BitsPrintsInTwoPieces)
{
    // A signed 32-bit off_t ends at 2^31 - 1, too small for offsets in the 6 GiB image.
    if (sizeof(off_t) < 8) GTEST_SKIP() << "this host build cannot hold an image beyond 2 GiB";
    // The bound is 2^32. A total cut to 32 bits would show about 2 GiB in place of nearly 6.
    expectFreeTotal(6ull << 30, 4294967296.0);
}

}  // namespace
