// The path helpers and the console key reader, in a task on a card with an SD card as C:.
#include <gtest/gtest.h>

#include <cstring>

#include "boot_card.h"
#include "host/console.h"
#include "loader_card.h"
#include "monitor/mftool.h"
#include "monitor/monitor.h"
#include "nu_file.h"

using namespace boot_test;

namespace {

// The task only collects results; comparing waits until finished is known to be true, so a task
// that stops halfway fails at the ASSERT instead of being judged on partial vectors.
TEST(PathHelpers, FileNameAnalysis)
{
    // With "C:\" in front, 60 characters make 63, the longest result accepted here. One more would
    // make 64 and is refused, and the buffer then keeps its input.
    std::string sixty(60, 'a');
    // An argc of 1 gives the root of C: whatever the text says. Text with a colon in second place
    // keeps its drive, with a letter raised to upper case; other text gets "C:\" in front, so
    // "\DATA" ends up with two backslashes, while a lone "\" is just the root.
    struct Case {
        int argc;
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {1, "whatever", 0, "C:\\"},
        {2, "\\", 0, "C:\\"},
        {2, "x:\\file", 0, "X:\\file"},
        {2, "X:file", 0, "X:file"},
        {2, "c:", 0, "C:"},
        {2, "FILE.TXT", 0, "C:\\FILE.TXT"},
        {2, "data\\log.txt", 0, "C:\\data\\log.txt"},
        {2, "\\DATA", 0, "C:\\\\DATA"},
        {2, "1:\\x", 0, "1:\\x"},
        {2, sixty, 0, "C:\\" + sixty},
        {2, sixty + "b", 1, sixty + "b"},
        {2, "C:\\" + sixty, 0, "C:\\" + sixty},
    };
    std::vector<int> results;
    std::vector<std::string> outs;
    int nullResult = -1;
    std::string lines;
    bool finished = false;
    runInLoaderTask(freshImage("sd.img"),
                    [&] {
                        for (const Case &c : cases) {
                            // The helper rewrites the buffer in place and the result can be longer
                            // than the input, so each case gets a full-size buffer of its own.
                            char buffer[kPathBufferSize] = {};
                            std::strcpy(buffer, c.in.c_str());
                            results.push_back(cmdFileNameAna(c.argc, buffer));
                            outs.push_back(buffer);
                        }
                        // Taken once after the whole loop: the single line expected below also
                        // proves that the accepted cases print nothing.
                        lines = consoleSinceLast();
                        nullResult = cmdFileNameAna(2, nullptr);
                    },
                    &finished);
    ASSERT_TRUE(finished);
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(cases[i].in);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(outs[i], cases[i].out);
    }
    EXPECT_EQ(lines, "cmdFileNameAna : path too long\r\n");
    EXPECT_EQ(nullResult, 1);
    EXPECT_EQ(consoleSinceLast(), "cmdFileNameAna : p is null\r\n");
}

// A prologue that fails at any stage must leave the open count of C: at 0. One that succeeds holds
// one open, which an epilogue has to give back.
TEST(PathHelpers, PrologueLeavesNoDriveOpenWhenItFails)
{
    // The cases fail at successive stages: the drive letter, the directory change, the disk open.
    // 63H is the code of the lower-case 'c', which the prologue refuses although cmdFileNameAna
    // would have raised it.
    struct Case {
        const char *path;
        int chdir;
        int result;
        const char *text;
    } cases[] = {
        {"c:\\", 0, 1, "cmdPrologue : Invalid Drive [63H]\r\n"},
        {"C:\\NOSUCH", 1, 1, "*** cmdDir NU_Set_Current_Dir [2] error ***\r\n"},
        {"Q:\\", 0, 1, "*** cmdDir NU_Open_Disk error ***\r\n"},
        {"C:\\SUB", 1, 0, ""},
    };
    std::string sd = freshImage("sd.img");
    makeDir(sd, "C:\\SUB");
    std::vector<int> results, opens, defaults;
    std::vector<std::string> texts;
    std::string cwd;
    bool finished = false;
    runInLoaderTask(sd,
                    [&] {
                        // Nucleus FILE wants a task registered as a file user before it makes file
                        // calls.
                        NU_Become_File_User();
                        // Drives count from A: as 0, so 2 is C:, the same number the default drive
                        // is checked against.
                        int c = fs_disk_handle_of_drive(2);
                        // Drops what was printed so far, so that the first case's text holds only
                        // its own message.
                        consoleSinceLast();
                        for (const Case &k : cases) {
                            char buffer[kPathBufferSize] = {};
                            std::strcpy(buffer, k.path);
                            results.push_back(cmdPrologue(buffer, k.chdir));
                            texts.push_back(consoleSinceLast());
                            opens.push_back(fs_disk_handle_open_count(c));
                        }
                        // The last case succeeded, so the default drive and current directory read
                        // here are the ones it set.
                        defaults.push_back(NU_Get_Default_Drive());
                        char path[256] = {};
                        NU_Current_Dir("C:", path);
                        cwd = path;
                        char last[] = "C:\\SUB";
                        // The first epilogue closes the one successful prologue and takes the
                        // count from 1 to 0. The second finds nothing open and reports the close
                        // error, the only text expected from the pair.
                        cmdEpilogue(last);
                        opens.push_back(fs_disk_handle_open_count(c));
                        cmdEpilogue(last);
                        texts.push_back(consoleSinceLast());
                    },
                    &finished);
    ASSERT_TRUE(finished);
    // Bounded by the cases, because texts has one more entry, from the epilogues.
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(texts[i], cases[i].text);
    }
    EXPECT_EQ(opens, (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(defaults[0], 2);
    EXPECT_NE(cwd.find("SUB"), std::string::npos) << cwd;
    EXPECT_EQ(texts.back(), "*** cmdDir NU_Close_Disk error ***\r\n");
}

// An argument of 0 polls and gives -1 when nothing was typed; 1 waits for a key. A high byte comes
// back negative from a poll, so callers must test for below zero rather than for -1 alone.
TEST(KeyReader, HighBytesCountAsNoKey)
{
    int idle = 0, high = 0, afterHigh = 0, waited = 0;
    bool finished = false;
    runInLoaderTask(freshImage("sd.img"),
                    [&] {
                        idle = monitorGetc(0);
                        host::console::type("\xE3");
                        NU_Sleep(2);
                        high = monitorGetc(0);
                        // The -1 shows that the first poll consumed the high byte instead of
                        // leaving it queued.
                        afterHigh = monitorGetc(0);
                        // The literal is split because 'A' is a hex digit and would otherwise be
                        // read as part of the escape. The waiting call must pass over the high
                        // byte and return the 'A'.
                        host::console::type("\xE3" "A");
                        waited = monitorGetc(1);
                    },
                    &finished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(idle, -1);
    EXPECT_LT(high, 0);
    EXPECT_EQ(afterHigh, -1);
    EXPECT_EQ(waited, 0x41);
}

}  // namespace
