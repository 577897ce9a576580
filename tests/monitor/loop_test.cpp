// The command loop and the line editor on the card's console: the prompt, the words, the
// lookup, HELP, EXIT and RESET.
#include <gtest/gtest.h>

#include "std_regex.h"

#include "boot_card.h"
#include "loader_card.h"
#include "monitor/minfo.h"
#include "monitor/monitor.h"
#include "media.h"
#include "session.h"

using namespace monitor_test;

namespace {

// The boot waits at the monitor's prompt after the steps: they end the run themselves.
Card staying()
{
    Card card;
    card.exit = false;
    return card;
}

// Every line the console sends for a printf "...\r\n": the console adds its own CR.
std::string crlf(const std::string &text) { return text + "\r\r\n"; }

// The expected listing is built from the table below and compared whole, so the order of the
// commands matters as much as their texts.
TEST(MonitorLoop, HelpInAnyCaseListsTheCommandsInOrder)
{
    const char *const commands[][2] = {
        {"DEL", "FILE DEL"}, {"MKDIR", "CREATE DIR"}, {"RMDIR", "DELETE DIR"}, {"DIR", "DIR"},
        {"OPENDISK", "OPEN DISK"}, {"CLOSEDISK", "CLOSE DISK"}, {"FILEOPEN", "FILE OPEN"},
        {"FILECLOSE", "FILE CLOSE"}, {"FILEWRITE", "FILE WRITE"}, {"FILEREAD", "FILE READ"},
        {"TYPE", "FILE DISP"}, {"COPY", "FILE COPY"}, {"FDUMP", "FILE DUMP(Binary)"},
        {"RENAME", "FILE RENAME"}, {"DATE", "Date & Time"}, {"BATCH", "Batch"}, {"INFO", "Informations"},
        {"RUN", "RUN"}, {"RB", "Read 8bits"}, {"RW", "Read 16bits"}, {"RD", "Read 32bits"},
        {"WB", "Write 8bits"}, {"WW", "Write 16bits"}, {"WD", "Write 32bits"}, {"DUMP", "Memory Dump"},
        {"FILL", "Memory Fill"}, {"MEMSET", "Memory Fill"}, {"MEMCPY", "Memory Copy"},
        {"MEMCMP", "Memory Compare"}, {"CMP", "File compare"}, {"RESET", "Self-restart"},
        {"HELP", "This help"}, {"TRB", " info"}, {"FILEATTR", "Show File Attributes"}, {"FPGA", "Test FPGA"},
    };
    std::string listing;
    for (const auto &c : commands) {
        char row[64];
        // The name is padded to 16 columns and one blank follows: DIR gets 13 blanks of padding,
        // then the separator.
        std::snprintf(row, sizeof row, "%-16s %s", c[0], c[1]);
        listing += crlf(row);
    }
    // Guards the expected table itself, so that a row dropped here is noticed as such.
    ASSERT_EQ(std::size(commands), 35u);
    // The text for TRB begins with a blank of its own, which leaves 15 blanks after the name: 13
    // of padding, the separator and that one.
    EXPECT_NE(listing.find("\r\nTRB               info\r"), std::string::npos);

    // The echo keeps the line as typed, while the lookup ignores case, skips leading blanks and
    // takes no notice of further words.
    Session s = run({line("hElP"), line("help"), line("   HELP  more words ")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 4u) << s.console;
    EXPECT_EQ(s.replies[0], "hElP\r\n" + listing);
    EXPECT_EQ(s.replies[1], "help\r\n" + listing);
    EXPECT_EQ(s.replies[2], "   HELP  more words \r\n" + listing);
}

// Leaving compares the word as typed, unlike the command lookup. A lower-case exit therefore ends
// up as an unknown command, and the message names it in capitals.
TEST(MonitorLoop, OnlyExitInCapitalsLeavesForTheBoot)
{
    // The last step waits for the boot's message instead of a prompt, because the monitor does not
    // return after EXIT. Leading blanks and further words do not matter.
    Session s = run({line("exit"), line("Exit"), line("EXITS"), Step{"  EXIT now please\r", "Now Booting!"}}, staying());
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_EQ(s.replies.size(), 4u) << s.console;
    EXPECT_EQ(s.replies[0], "exit\r\n" + crlf("Unknown Command:EXIT"));
    EXPECT_EQ(s.replies[1], "Exit\r\n" + crlf("Unknown Command:EXIT"));
    EXPECT_EQ(s.replies[2], "EXITS\r\n" + crlf("Unknown Command:EXITS"));
    // Leaving, the boot goes on where the key window left it and starts the main image.
    EXPECT_EQ(s.replies[3].rfind("  EXIT now please\r\nNow Booting!\r\n", 0), 0u) << s.replies[3];
    EXPECT_NE(s.err.find("image started, entry 0x01000020"), std::string::npos) << s.err;
}

// Each case sends raw keys and compares everything the console returns, so both the echo and the
// edited word are checked.
TEST(MonitorLoop, LineEditor)
{
    // 127 is the longest line the editor accepts. The case built on it sends x and y as well, and
    // each is answered by a bell and left out of the word.
    std::string full(127, 'q');
    struct Case {
        const char *name;
        std::string keys;
        // Erasing echoes a backspace, a blank and a backspace: "ab", backspace, "c" leaves AC. The
        // literal with 0x7F is split in two because the b after it would otherwise be read as part
        // of the hex escape.
        std::string reply;  // echo and output up to the next prompt
    } cases[] = {
        {"empty line", "\r", "\r\n"},
        {"blanks only", "   \r", "   \r\n"},
        {"unknown word, upper-cased", "nosuch x\r", "nosuch x\r\n" + crlf("Unknown Command:NOSUCH")},
        {"backspace erases the last character", "ab\bc\r", "ab\b \bc\r\n" + crlf("Unknown Command:AC")},
        {"backspace on an empty line rings", "\b\bz\r", "\a\az\r\n" + crlf("Unknown Command:Z")},
        {"0x7F does nothing", "a\x7F" "b\r", "ab\r\n" + crlf("Unknown Command:AB")},
        {"control bytes are dropped", "a\n\tb\x01\r", "ab\r\n" + crlf("Unknown Command:AB")},
        {"escape cancels", "abc\x1B", "abc* CANCEL *\r\n"},
        {"127 characters fit, the 128th rings", full + "xy\r",
         full + "\a\a\r\n" + crlf("Unknown Command:" + std::string(127, 'Q'))},
    };
    std::vector<Step> steps;
    // The keys are sent as they are, without an added carriage return, since the escape case has
    // to end without one.
    for (const Case &c : cases) steps.push_back({c.keys});
    Session s = run(steps);
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), std::size(cases)) << s.console;
    for (size_t i = 0; i < std::size(cases); i++) {
        // Names the failing case in the report, which an index alone would not.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(s.replies[i], cases[i].reply);
    }
}

TEST(MonitorLoop, TabJoinsTwoWordsIntoOne)
{
    Session s = run({Step{"HE\tLP\r"}});
    ASSERT_GE(s.replies.size(), 1u) << s.console;
    // Searching backwards from position 0 tests for a prefix. The echo without the tab and the
    // first row of the listing are enough to show that HELP ran.
    EXPECT_EQ(s.replies[0].rfind("HELP\r\nDEL              FILE DEL\r\r\n", 0), 0u) << s.replies[0];
}

// The step expects no text, because no prompt follows a reset. The run ends with status 10 here,
// as the card is not given a second boot.
TEST(MonitorLoop, ResetRestartsTheCardAtOnce)
{
    Session s = run({Step{"reset\r", ""}}, staying());
    EXPECT_EQ(s.status, 10) << s.console << s.err;
    ASSERT_EQ(s.replies.size(), 1u) << s.console;
    EXPECT_EQ(s.replies[0], "reset\r\nNU_Unmount_File_System..\r\nrestart..\r\n");
}

TEST(MonitorLoop, FpgaReadsTheDeviceIdOverI2c)
{
    Session s = run({line("fpga with words")});
    EXPECT_EQ(s.status, 0) << s.console << s.err;
    ASSERT_GE(s.replies.size(), 1u) << s.console;
    EXPECT_EQ(s.replies[0], "fpga with words\r\nDEBUG FPGA Test Start:read Device ID\r\n"
                            "DEBUG FPGA Test End:read Device ID=[012ba043]\r\n"
                            "DEBUG FPGA SCL=[1] SDA=[1] after Stop Condition.\r\n");
    // The bus must show a write of the command E0 00 00 00 to address byte 80, a repeated start,
    // and a read through 81. The four bytes form 012ba043, highest first, and the last is not
    // acknowledged, which ends the read.
    EXPECT_NE(s.trace.find(" i2c S 80+ E0+ 00+ 00+ 00+ Sr 81+ 01+ 2B+ A0+ 43- P"), std::string::npos) << s.trace;
}

// Nothing in the system calls it: the monitor as a task of its own, prompting on the console.
TEST(MonitorLoop, InitMonitorStartsTheMonitorTask)
{
    // Starts as a failure value, so that success can come only from the call itself.
    STATUS status = -1;
    std::string tasks;
    bool finished = false;
    boot_test::runInLoaderTask(image("sd.img"),
                               [&] {
                                   status = init_monitor();
                                   // Lets the new task run far enough to print its prompt before
                                   // the table is asked for.
                                   NU_Sleep(2);
                                   char info[] = "INFO", proc[] = "PROC";
                                   char *argv[] = {info, proc};
                                   cmdInfo(2, argv);
                                   // Nothing was drained before, so the text holds the new task's
                                   // prompt first and the table after it.
                                   tasks = boot_test::consoleSinceLast();
                               },
                               &finished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(status, NU_SUCCESS);
    EXPECT_EQ(tasks.rfind("2ndboot>>", 0), 0u) << tasks;
    // The monitor sleeps between looks at the console, so its task shows as NU_SLEEP_SUSPEND. It
    // has priority 1 and a stack of 2000H, or 8192 bytes.
    EXPECT_TRUE(std::regex_search(tasks, std::regex("\r\nMONI     NU_SLEEP_SUSPEND     [0-9A-F]{8}H   1 Po   0 "
                                                    "[0-9A-F]{8}H\\(00002000H\\) ")))
        << tasks;
}

}  // namespace
