// Every entry the card writes carries the card clock's time stamp, 2013-01-01 00:00:00, as
// mtools reads it from the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/drvclock.h"
#include "nu_file.h"
#include "power_card.h"

using namespace power_test;

namespace {

std::string shell(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// The listing line of name in the mdir output, or "".
std::string lineOf(const std::string &listing, const std::string &name)
{
    size_t at = listing.find("\n" + name);
    if (at == std::string::npos) return "";
    size_t end = listing.find('\n', at + 1);
    return listing.substr(at + 1, end - at - 1);
}

TEST(TimeStamps, FilesAndFoldersTheCardWritesCarryTheClocksDate)
{
    PowerCard card;
    // A file from the host, with today's date, that the card then rewrites.
    std::string hostFile = testing::TempDir() + "power_host_" + std::to_string(getpid()) + ".txt";
    FILE *f = fopen(hostFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("host", f);
    fclose(f);
    ASSERT_EQ(shell("mcopy -i '" + card.sdImage + "' '" + hostFile + "' ::OLD.TXT"), "");
    unlink(hostFile.c_str());
    ASSERT_EQ(lineOf(shell("mdir -i '" + card.sdImage + "' ::"), "OLD").find("2013-01-01"), std::string::npos);

    ASSERT_TRUE(card.run([] {
        ASSERT_EQ(NU_Become_File_User(), NU_SUCCESS);
        ASSERT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
        ASSERT_EQ(NU_Make_Dir("C:\\LOGS"), NU_SUCCESS);
        INT fd = NU_Open("C:\\LOGS\\RUN.TXT", PO_WRONLY | PO_CREAT, PS_IREAD | PS_IWRITE);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(NU_Write(fd, "run 1", 5), 5);
        EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
        fd = NU_Open("C:\\OLD.TXT", PO_WRONLY | PO_APPEND, PS_IWRITE);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(NU_Write(fd, "+card", 5), 5);
        EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
        // The stamp is the clock's: a clock set (which nothing in the system does) shows.
        ClockRecord later = {24, 2, 29, 5, 12, 34, 57};
        ASSERT_EQ(ClockSetFunc(&later), CLOCK_SET_DONE);
        fd = NU_Open("C:\\NEW.TXT", PO_WRONLY | PO_CREAT, PS_IREAD | PS_IWRITE);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(NU_Close(fd), NU_SUCCESS);
        EXPECT_EQ(NU_Close_Disk("C:"), NU_SUCCESS);
        NU_Release_File_User();
    }));

    std::string root = shell("mdir -i '" + card.sdImage + "' ::");
    std::string logs = shell("mdir -i '" + card.sdImage + "' ::LOGS");
    for (const std::string &line : {lineOf(root, "LOGS"), lineOf(root, "OLD"), lineOf(logs, "RUN")}) {
        EXPECT_NE(line.find("2013-01-01   0:00"), std::string::npos) << root << logs;
    }
    EXPECT_NE(lineOf(root, "NEW").find("2024-02-29  12:34"), std::string::npos) << root;
    EXPECT_EQ(shell("mtype -i '" + card.sdImage + "' ::OLD.TXT"), "host+card");
}

}  // namespace
