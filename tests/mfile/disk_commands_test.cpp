// FILEOPEN, FILEWRITE, FILEREAD, FILECLOSE, OPENDISK and CLOSEDISK: what they leave open
// across command lines, and their lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hw.h"
#include "console_text.h"
#include "mfile_card.h"
#include "monitor/mftool.h"
#include "nu_file.h"

using namespace mfile_test;

namespace {

// FILEOPEN prints this whole text when the mode word is missing and when the name is too long for
// its buffer. An out-of-range flag or mode is another case and prints nothing.
const std::string kOpenUsage =
    "Usage) FILEOPEN name flag mode\n"
    "       flag ... 0 : APPEND\n"
    "                1 : RDONLY\n"
    "                2 : RDWR\n"
    "                3 : WRONLY\n"
    "                4 : CREAT\n"
    "                5 : TRUNC\n"
    "                6 : CREAT|EXCL|RDWR\n"
    "       mode ... 0 : IWRITE\n"
    "                1 : IREAD\n";

std::string opened(int fd)
{
    return "*** cmdFileOpen : NU_Open success fd : " + std::to_string(fd) + " ***\n";
}

// compare cuts its range to the length of text, so a text shorter than head answers false instead
// of throwing.
bool startsWith(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

// The descriptor a FILEOPEN line announced.
int fdOf(const std::string &text)
{
    // -1 remains when the text holds no "fd : ", as in "NU_Open error : -3025", so a refused open
    // never looks like descriptor 0.
    int fd = -1;
    size_t at = text.find("fd : ");
    if (at != std::string::npos) sscanf(text.c_str() + at, "fd : %d", &fd);
    return fd;
}

TEST(DiskCommands, FileopenKeepsTheFileAndItsDriveOpenOnlyWhenTheOpenSucceeds)
{
    struct Line {
        // The console text of one command line, paired with the open count of C: taken right after
        // that line.
        std::string text;
        int opens;
    };
    std::vector<Line> lines;
    // The body only gathers results and the checks follow once onCard has returned. An ASSERT
    // inside the lambda would leave just the lambda, and the rest of the test would go on with
    // incomplete vectors.
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // Braces evaluate their parts from left to right, so the handler has finished before
        // openCount looks at the drive.
        auto line = [&](Handler h, const std::string &l) { lines.push_back({run(h, l), openCount('C')}); };
        line(cmdFileOpen, "fileopen new.bin 6 0");
        // run drops the handler's return value, so the printed line is where the test gets the
        // descriptor that FILECLOSE needs.
        int fd = fdOf(lines.back().text);
        line(cmdFileClose, "FILECLOSE C " + std::to_string(fd));
        line(cmdFileOpen, "FILEOPEN NEW.BIN 6 0");  // exists now: CREAT|EXCL refuses
        // Flag 7 lies past the last listed flag 6, and on the next line mode 2 lies past the last
        // listed mode 1. Both lines end without a word and with the drive closed.
        line(cmdFileOpen, "FILEOPEN NEW.BIN 7 0");
        line(cmdFileOpen, "FILEOPEN NEW.BIN 2 2");
        line(cmdFileOpen, "FILEOPEN NEW.BIN 2");
        // 61 characters with "C:\" in front make 64, one more than the 63 that fit, so the answer
        // is the usage text and not an open error.
        line(cmdFileOpen, "FILEOPEN " + std::string(61, 'L') + " 2 0");
        line(cmdFileOpen, "FILEOPEN Q:\\X 2 0");
    }));
    // The count is checked before lines is indexed. The indexes below follow the order of the
    // calls in the body, so a line added there shifts them.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].text, crlf(opened(fdOf(lines[0].text))));
    EXPECT_GE(fdOf(lines[0].text), 0);
    EXPECT_EQ(lines[0].opens, 1);
    EXPECT_EQ(lines[1].text, crlf("*** cmdFileClose : NU_Close success ***\n"));
    EXPECT_EQ(lines[1].opens, 0);
    EXPECT_EQ(lines[2].text, crlf("*** cmdFileOpen : NU_Open error : -3025 ***\n"));
    EXPECT_EQ(lines[2].opens, 0);
    for (size_t i : {3u, 4u}) {
        EXPECT_EQ(lines[i].text, "") << i;
        EXPECT_EQ(lines[i].opens, 0) << i;
    }
    EXPECT_EQ(lines[5].text, crlf(kOpenUsage));
    EXPECT_EQ(lines[6].text, crlf(kOpenUsage));
    EXPECT_EQ(lines[7].text, crlf("*** cmdDir NU_Open_Disk error ***\n*** cmdCopy : cmdPrologue error ***\n"));
    for (size_t i : {5u, 6u, 7u}) EXPECT_EQ(lines[i].opens, 0) << i;
}

TEST(DiskCommands, FilewriteFillsOrCopiesFromCardMemory)
{
    std::vector<std::string> texts;
    std::string file;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // Puts C0 to C7 at card addresses 0x10 to 0x17, where the FILEWRITE with address 10 picks
        // them up.
        for (uint32_t i = 0; i < 8; i++) hw_write8(0x10 + i, static_cast<uint8_t>(0xC0 + i));
        int fd = fdOf(run(cmdFileOpen, "FILEOPEN C:\\W.BIN 6 0"));
        // Word three is a mode when it is 0 (fill with 0xAA) or 1 (fill with 0x55), and otherwise
        // a card address to copy from. The writes go on from where the last one stopped: bytes
        // 0-15, then 16-19, then 20-27.
        texts.push_back(run(cmdFileWrite, "FILEWRITE " + std::to_string(fd) + " 16 0"));
        texts.push_back(run(cmdFileWrite, "filewrite " + std::to_string(fd) + " 4 1"));
        // 10 is read in base 16: the address 0x10, not ten.
        texts.push_back(run(cmdFileWrite, "FILEWRITE " + std::to_string(fd) + " 8 10"));
        // A length of -1 fails at the allocation, before anything reaches the file, so the file
        // still ends after 28 bytes.
        texts.push_back(run(cmdFileWrite, "FILEWRITE " + std::to_string(fd) + " -1 0"));
        texts.push_back(run(cmdFileWrite, "FILEWRITE " + std::to_string(fd) + " 16"));
        texts.push_back(run(cmdFileWrite, "FILEWRITE 99 16 0"));
        // The file is closed before get opens it anew by its path, so the comparison reads the
        // finished file.
        run(cmdFileClose, "FILECLOSE C: " + std::to_string(fd));
        file = get("C:\\W.BIN");
    }));
    EXPECT_EQ(texts[0], crlf("*** cmdFileWrite : NU_Write success ***\n"));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
    // The allocation failure, as for any length the pool cannot grant.
    EXPECT_NE(texts[3].find(crlf("*** cmdFileWrite : memory allocate err ***\n")), std::string::npos) << texts[3];
    EXPECT_EQ(texts[4], crlf("Usage) FILEWRITE fd length mode[0:0xAA/1:0x55]\n"));
    EXPECT_EQ(texts[5], crlf("*** cmdFileWrite : NU_Write error ***\n"));
    // 16 fill bytes, 4 fill bytes and 8 copied bytes. Equality also proves that the refused lines
    // in between added nothing.
    EXPECT_EQ(file, std::string(16, '\xAA') + std::string(4, '\x55') + "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7");
}

TEST(DiskCommands, FilereadDumpsTheWholeLengthAndReportsWhatTheReadAnswered)
{
    std::vector<std::string> texts;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\R.TXT", "0123456789");
        int fd = fdOf(run(cmdFileOpen, "FILEOPEN R.TXT 1 1"));
        // The two reads share one file position. The first takes "0123", so the second starts at
        // '4' and finds only 6 of its 32 bytes.
        texts.push_back(run(cmdFileRead, "FILEREAD " + std::to_string(fd) + " 4"));
        texts.push_back(run(cmdFileRead, "FILEREAD " + std::to_string(fd) + " 32"));
        run(cmdFileClose, "FILECLOSE C:\\ " + std::to_string(fd));
        // The descriptor's number is used again after FILECLOSE, so the read is refused while the
        // dump of the buffer still appears.
        texts.push_back(run(cmdFileRead, "FILEREAD " + std::to_string(fd) + " 16"));
        texts.push_back(run(cmdFileRead, "FILEREAD 3"));
    }));
    EXPECT_EQ(texts[0], crlf("Target = 00000000H, Length = 4 (4H)\n"
                             "Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF\n"
                             "00000000 30 31 32 33                                     : 0123\n\n"
                             "*** cmdFileRead : NU_Read success status : 4 ***\n"));
    // Past the end: all 32 bytes are shown, the status has the 6 read.
    EXPECT_TRUE(startsWith(texts[1], crlf("Target = 00000000H, Length = 32 (20H)\n"
                                            "Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF\n"
                                            "00000000 34 35 36 37 38 39 "))) << texts[1];
    EXPECT_NE(texts[1].find(crlf("\n\n*** cmdFileRead : NU_Read success status : 6 ***\n")), std::string::npos);
    // A closed descriptor: the unfilled buffer and the negative code.
    EXPECT_TRUE(startsWith(texts[2], crlf("Target = 00000000H, Length = 16 (10H)\n"))) << texts[2];
    EXPECT_NE(texts[2].find(crlf("\n\n*** cmdFileRead : NU_Read success status : -3020 ***\n")), std::string::npos);
    EXPECT_EQ(texts[3], crlf("Usage) FILEREAD fd length\n"));
}

TEST(DiskCommands, FilecloseTakesOnlyTheFirstCharacterOfItsDriveWord)
{
    std::vector<std::string> texts;
    std::vector<int> opens;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // Flag 4 creates without EXCL, so the second and third rounds open the X.TXT that the
        // first one left. Flag 6 would be refused there.
        for (const char *word : {"C", "C:", "C:\\"}) {
            int fd = fdOf(run(cmdFileOpen, "FILEOPEN X.TXT 4 0"));
            opens.push_back(openCount('C'));
            texts.push_back(run(cmdFileClose, std::string("FILECLOSE ") + word + " " + std::to_string(fd)));
            opens.push_back(openCount('C'));
        }
        // A failed close still closes the drive.
        run(cmdFileOpen, "FILEOPEN X.TXT 1 1");
        // 77 is not the descriptor the line before opened, so the close of the file fails. The
        // count taken next shows that the drive is given back regardless.
        texts.push_back(run(cmdFileClose, "FILECLOSE C 77"));
        opens.push_back(openCount('C'));
        texts.push_back(run(cmdFileClose, "FILECLOSE C"));
    }));
    // Three pairs of "open after FILEOPEN, closed after FILECLOSE", one for each spelling of the
    // drive, then the 0 after the failed close.
    EXPECT_EQ(opens, (std::vector<int>{1, 0, 1, 0, 1, 0, 0}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(texts[i], crlf("*** cmdFileClose : NU_Close success ***\n")) << i;
    EXPECT_EQ(texts[3], crlf("*** cmdFileClose : NU_Close error\n"));
    EXPECT_EQ(texts[4], crlf("Usage) FILECLOSE drive-letter fd\n"));
}

TEST(DiskCommands, OpendiskReportsEachStepAndLeavesTheDriveOpenUntilClosedisk)
{
    std::vector<std::string> texts;
    std::vector<int> opens;
    // Zeroed, so it reads as an empty string if NU_Current_Dir writes nothing, and the search for
    // SUB then fails cleanly.
    char cwd[256] = {};
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        run(cmdMkdir, "MKDIR SUB");
        texts.push_back(run(cmdOpenDisk, "OPENDISK C:\\SUB"));
        opens.push_back(openCount('C'));
        // Asked between OPENDISK and CLOSEDISK, while the command's own open still holds the drive
        // and its current directory.
        NU_Current_Dir("C:", cwd);
        texts.push_back(run(cmdCloseDisk, "CLOSEDISK C:"));
        opens.push_back(openCount('C'));
        texts.push_back(run(cmdOpenDisk, "OPENDISK C:\\NOSUCH"));
        opens.push_back(openCount('C'));
        // This close is needed because the failed OPENDISK before it left C: open. Its reply of 0
        // confirms that there was an open to take back.
        texts.push_back(run(cmdCloseDisk, "CLOSEDISK C:"));
        texts.push_back(run(cmdOpenDisk, "OPENDISK A:"));  // no stick: not mounted
        texts.push_back(run(cmdCloseDisk, "CLOSEDISK A:"));
        texts.push_back(run(cmdOpenDisk, "OPENDISK"));
        // Two path words are refused just as none is for OPENDISK: the command wants exactly one.
        texts.push_back(run(cmdCloseDisk, "CLOSEDISK C: D:"));
    }));
    EXPECT_EQ(texts[0], crlf("*** NU_Open_Disk return value : 0 ***\n*** NU_Set_Default_Drive return value : 0 ***\n"
                             "*** NU_Set_Current_Dir return value : 0 ***\n"));
    EXPECT_NE(std::string(cwd).find("SUB"), std::string::npos) << cwd;
    EXPECT_EQ(texts[1], crlf("*** NU_Close_Disk return value : 0 ***\n"));
    // The directory step fails; the drive stays open all the same.
    EXPECT_TRUE(startsWith(texts[2], crlf("*** NU_Open_Disk return value : 0 ***\n*** NU_Set_Default_Drive return value : 0 ***\n"
                                          "*** NU_Set_Current_Dir return value : -30"))) << texts[2];
    EXPECT_EQ(texts[3], crlf("*** NU_Close_Disk return value : 0 ***\n"));
    EXPECT_EQ(opens, (std::vector<int>{1, 0, 1}));
    // An unmounted drive: the open's code on all three lines.
    int code = 0;
    // The exact code is not fixed here. It is read from the first line, must be negative, and is
    // then expected unchanged in the lines of the two later steps.
    ASSERT_EQ(sscanf(texts[4].c_str(), "*** NU_Open_Disk return value : %d ***", &code), 1);
    EXPECT_LT(code, 0);
    std::string c = std::to_string(code);
    EXPECT_EQ(texts[4], crlf("*** NU_Open_Disk return value : " + c + " ***\n*** NU_Set_Default_Drive return value : " +
                             c + " ***\n*** NU_Set_Current_Dir return value : " + c + " ***\n"));
    // Only success is ruled out. Which error a close of the unmounted drive answers is left open.
    EXPECT_NE(texts[5], crlf("*** NU_Close_Disk return value : 0 ***\n"));
    EXPECT_EQ(texts[6], crlf("Usage) OPENDISK path\n"));
    EXPECT_EQ(texts[7], crlf("Usage) CLOSEDISK path\n"));
}

}  // namespace
