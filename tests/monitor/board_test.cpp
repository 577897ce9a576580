// DATE and TRB on the card's SPI flash: the clock, the build date, the MAC record and the
// board-information items, written and read back across a reset.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "std_regex.h"

#include "board/tarnclk.h"
#include "boot_card.h"
#include "loader_card.h"
#include "monitor/mdate.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

// The day field accepts a leading blank because the compiler's date macro pads single digits that
// way. The pattern ends in a real carriage return and line feed, so it can be joined directly to
// the next line of a reply.
const std::string kBuildDate = "System build date : [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n";
// Spliced into the regular expressions below without escaping, which works only while the text
// holds no regex metacharacters.
const std::string kMacs = "MAC0 - 02:00:5E:10:00:01\r\nMAC1 - 02:00:5E:10:00:02\r\n";

// Both calls run in one session, so the second reply shows what the first one left behind: the
// read-complete line with its 21 dots is missing, while the two addresses are still printed.
TEST(MonitorDate, ClockBuildDateAndBothMacAddresses)
{
    Session s = run({line("date"), line("DATE with words")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    // ASSERT rather than EXPECT: indexing replies beyond its size would be undefined, so the test
    // has to stop here.
    ASSERT_GE(s.replies.size(), 2u) << s.console;
    // The clock's start value; the flash is read once, on the first call.
    EXPECT_TRUE(std::regex_match(s.replies[0], std::regex("date\r\nCurrent date/time : 1-1-2013 \\(TUE\\) 0:00:00\r\n" +
                                                          kBuildDate +
                                                          "OK!!!!!!!!!!!! MAC Read Complete!\\.{21}\r\n" + kMacs)))
        << s.replies[0];
    EXPECT_TRUE(std::regex_match(s.replies[1], std::regex("DATE with words\r\nCurrent date/time : 1-1-2013 \\(TUE\\) "
                                                          "0:00:00\r\n" + kBuildDate + kMacs)))
        << s.replies[1];
}

// With a flash identity the driver refuses, the two error lines must come exactly twice. The regex
// has to cover the whole reply, so a MAC0 or MAC1 line after them would fail the test.
TEST(MonitorDate, UnreadableMacRecordShowsNoAddress)
{
    Card card;
    card.args = "--flash-id 123456";
    Session s = run({line("DATE")}, card);
    ASSERT_GE(s.replies.size(), 1u) << s.console;
    EXPECT_TRUE(std::regex_match(s.replies[0], std::regex("DATE\r\nCurrent date/time : [^\r]*\r\n" + kBuildDate +
                                                          "(spi flash slave error! Maker\r\nERROR!!!!!! getmacaddr Mac "
                                                          "Address Read Error!\\.{11}\r\n){2}")))
        << s.replies[0];
}

// Calls the command directly in a loader task, because the weekday has to be set to values the
// clock would not hold by itself.
TEST(MonitorDate, WeekdayNameTakesTheLowThreeBits)
{
    const struct {
        uint32_t weekday;
        // 8 and 9 show the masking: 8 & 7 is 0, which has no name, and 9 & 7 is 1, which is SUN. 3
        // gives TUE and 7 gives SAT, the top of the range.
        const char *name;
    } cases[] = {{0, "???"}, {3, "TUE"}, {7, "SAT"}, {8, "???"}, {9, "SUN"}};
    std::vector<std::string> lines;
    bool finished = false;
    boot_test::runInLoaderTask(image("sd.img"),
                               [&] {
                                   // A writable array, since argv holds char pointers and a string
                                   // literal does not convert to one.
                                   char date[] = "DATE";
                                   char *argv[] = {date};
                                   for (const auto &c : cases) {
                                       tarnclk::currentDateTime.weekday = c.weekday;
                                       // The result is thrown away on purpose: it drains earlier
                                       // output, so the next call returns only what cmdDate
                                       // printed.
                                       boot_test::consoleSinceLast();
                                       cmdDate(1, argv);
                                       std::string out = boot_test::consoleSinceLast();
                                       // Keeps the clock line alone. The build date and MAC lines
                                       // that follow do not depend on the weekday.
                                       lines.push_back(out.substr(0, out.find("\r\n")));
                                   }
                               },
                               &finished);
    ASSERT_TRUE(finished);
    // A short list would make the loop below read past its end, so the sizes are compared first.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(lines[i], std::string("Current date/time : 1-1-2013 (") + cases[i].name + ") 0:00:00");
    }
}

// The help TRB prints when a write is refused, with the subcommand put into its first line.
// Replies are compared with it byte for byte, so spacing and spelling have to follow the console.
std::string usage(const std::string &sub)
{
    return "   Usage>> TRB " + sub +
           " [param0] ----- \r\n"
           "             [param0] == Information Type ==\r\n"
           "                1     : Serial No \r\n"
           "                      [Serial No 14bdigit(CHAR)] \r\n"
           "                2     : Lot No \r\n"
           "                      [Lot No 6digit(CHAR) ] \r\n"
           "                3     : Manufacture time \r\n"
           "                      [A.D(HEX)] [Month(HEX)] [Day(HEX)]\r\n"
           "                4    : Distination \r\n"
           "                      [Distination(HEX)] \r\n"
           "                6     : Repaire History \r\n"
           "                      [History(HEX)] \r\n"
           "                7    : PackageType \r\n"
           "                      [PackageType(HEX)] \r\n";
}

// A missing or unknown subcommand gives the short list, and a WRITE with a bad item or too few
// values gives the usage. The final INFO then proves that none of the refused writes reached the
// record.
TEST(MonitorTrb, SubCommandsAndRefusedWrites)
{
    // Each refused write breaks one rule: items 0, 5 and 8 are not in the usage, the serial number
    // gets 13 of its 14 characters, the lot 5 of 6, the date two of three values, and item 7 none.
    Session s = run({line("TRB"), line("trb list"), line("TRB WRITE"), line("trb write 0"), line("TRB WRITE 5 1"),
                     line("TRB WRITE 8 1"), line("TRB WRITE 1 A B C D E F G H I J K L M"), line("TRB WRITE 2 A B C D E"),
                     line("TRB WRITE 3 15 C"), line("TRB WRITE 7"), line("TRB INFO")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 11u) << s.console;
    std::string list = "Usage)\r\n\tTRB INFO     Information\r\n\tTRB WRITE    \r\n";
    EXPECT_EQ(s.replies[0], "TRB\r\n" + list);
    EXPECT_EQ(s.replies[1], "trb list\r\n" + list);
    EXPECT_EQ(s.replies[2], "TRB WRITE\r\n" + usage("WRITE"));
    EXPECT_EQ(s.replies[3], "trb write 0\r\n" + usage("WRITE"));
    // Replies 4 to 9 differ only in the echoed command, so everything up to and including the
    // first line end is cut off before comparing.
    for (size_t i = 4; i < 10; i++) EXPECT_EQ(s.replies[i].substr(s.replies[i].find("\r\n") + 2), usage("WRITE"));
    // Nothing was written: the card's own record.
    EXPECT_EQ(s.replies[10], "TRB INFO\r\n*** TARNTRB Informations *** \r\n"
                             "OK!!!!!!!!!!!! TRB INFO Read Complete!.....................\r\n"
                             "Serial Number(01)    : SIM00000000001\r\n"
                             "Lot Number(02)       : LOT001\r\n"
                             "Manufacutre time(03) : 2026-01-01(YY-MM-DD)\r\n"
                             "Distination(04)      : 00\r\n"
                             "Repaire History(06)  : 00\r\n"
                             "Package Type(07)     : 01\r\n\r\n");
}

// Writes all six items, resets, and reads them back in the second boot, so the values must come
// from the flash and not from memory. The flash image is then checked byte by byte.
TEST(MonitorTrb, EveryItemWrittenSurvivesAReset)
{
    // Text items take the first character of each word and ignore surplus words: "Lot 9 x y z 1"
    // becomes L9xyz1. Numbers are hexadecimal, so 15 C 7 is 2021-12-07, but 101.b is read as
    // binary and stored as 05.
    std::string writes[] = {
        "TRB WRITE 1 Q W E R T Y U I O P A S D F extra", "trb write 2 Lot 9 x y z 1", "TRB WRITE 3 15 C 7",
        "TRB write 4 1F", "TRB WRITE 6 2", "TRB WRITE 7 101.b",
    };
    // Waits for the key window before sending m, then for the prompt. Each boot needs it, so the
    // script uses it twice.
    const std::string openMonitor = "expect \"\\r3 >>>\"\nsend m\nexpect 2ndboot>>\n";
    std::string script = openMonitor;
    // Waiting for the prompt after each write keeps the next command from being sent while the
    // previous one is still running.
    for (const std::string &w : writes) script += "send " + quoted(w + "\r") + "\nexpect 2ndboot>>\n";
    // The second boot: the monitor again, the record as the flash now holds it.
    script += "send \"RESET\\r\"\n" + openMonitor + "send \"trb info x\\r\"\nexpect 2ndboot>>\n" +
              "send \"EXIT\\r\"\nexpect \"Now Booting!\"\n";
    Card card;
    // The run has to continue through the reset into a second boot, which the trace line "boot
    // n=2" confirms.
    card.boots = 2;
    Session s = runScript(script, card);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    EXPECT_NE(s.trace.find("boot n=2"), std::string::npos);
    // Six writes, RESET, INFO and EXIT make nine replies.
    ASSERT_GE(s.replies.size(), 9u) << s.console;
    // A successful write prints nothing, so the reply is only the echo.
    for (size_t i = 0; i < std::size(writes); i++) EXPECT_EQ(s.replies[i], writes[i] + "\r\n");
    // A search, not an equality: the output of the second boot up to its first prompt belongs to
    // this reply too.
    EXPECT_NE(s.replies[6].find("RESET\r\nNU_Unmount_File_System..\r\nrestart..\r\n"), std::string::npos);
    EXPECT_EQ(s.replies[7], "trb info x\r\n*** TARNTRB Informations *** \r\n"
                            "OK!!!!!!!!!!!! TRB INFO Read Complete!.....................\r\n"
                            "Serial Number(01)    : QWERTYUIOPASDF\r\n"
                            "Lot Number(02)       : L9xyz1\r\n"
                            "Manufacutre time(03) : 2021-12-07(YY-MM-DD)\r\n"
                            "Distination(04)      : 1F\r\n"
                            "Repaire History(06)  : 02\r\n"
                            "Package Type(07)     : 05\r\n\r\n");
    // The flash the card keeps: each item at the start of its sector, the rest erased.
    std::ifstream f(scratch() + "/card/flash.bin", std::ios::binary);
    std::string flash((std::istreambuf_iterator<char>(f)), {});
    // The image must be 8 MiB, or 8388608 bytes. Checking it first also keeps substr from throwing
    // on an offset past the end.
    ASSERT_EQ(flash.size(), 8u << 20);
    // Each comparison takes one byte more than the item. The 0xFF after the 14 characters shows
    // that no terminator was written.
    EXPECT_EQ(flash.substr(0xE2000, 15), "QWERTYUIOPASDF\xFF");
    EXPECT_EQ(flash.substr(0xE3000, 7), "L9xyz1\xFF");
    EXPECT_EQ(flash.substr(0xE4000, 4), "\x15\x0C\x07\xFF");
    EXPECT_EQ(flash.substr(0xE5000, 2), "\x1F\xFF");
    EXPECT_EQ(flash.substr(0xE6000, 2), "\x02\xFF");
    // Item 7 lies in the sector below item 1, not after item 6.
    EXPECT_EQ(flash.substr(0xE1000, 2), "\x05\xFF");
}

// The command itself is well formed, so the refusal can come only from the flash: the driver
// reports its error first, then TRB says that the write did not complete.
TEST(MonitorTrb, WriteThatCannotTakeTheFlashSaysSo)
{
    Card card;
    card.args = "--flash-id 123456";
    Session s = run({line("TRB WRITE 4 1")}, card);
    ASSERT_GE(s.replies.size(), 1u) << s.console;
    EXPECT_EQ(s.replies[0], "TRB WRITE 4 1\r\nspi flash slave error! Maker\r\nERROR write not complete!\r\n");
}

}  // namespace
