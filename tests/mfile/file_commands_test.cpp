// The monitor's file commands and their dump, called as the command loop calls them, in a
// task on a card with C: (and A: where a case needs it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/media.h"
#include "console_text.h"
#include "mfile_card.h"
#include "monitor/mftool.h"
#include "nu_file.h"

using namespace mfile_test;

namespace {

// Builds the expected rows for the bytes from "from" up to but not including "to". Addresses count
// from the start of data, so rows(data, 1024, 1040) is a single row at address 1024. The last row
// is cut short when fewer than 16 bytes remain, and the heading is left to dumpHead.
std::string rows(const std::string &data, unsigned from, unsigned to)
{
    std::string out;
    for (unsigned at = from; at < to; at += 16) out += dumpRow(at, data.substr(at, std::min(16u, to - at)));
    return out;
}

const std::string kLong60(60, 'N');  // with "C:\" in front: 63 characters, the most a buffer holds

// A refused line must print exactly its message and leave no open on C:. The length cases sit one
// character over the limit or more: DEL with 61 characters becomes "C:\" plus 61, which is 64
// where 63 fit.
TEST(FileCommands, WrongWordsAndPathsThatDoNotFitPrintTheUsageAndOpenNothing)
{
    struct Case {
        // run calls this function whatever the first word of line says, so the handler and the
        // command word have to be kept in step by hand.
        Handler handler;
        std::string line, text;
    } cases[] = {
        {cmdDel, "del", "Usage) DEL file-name\n"},
        {cmdDel, "DEL A B", "Usage) DEL file-name\n"},
        {cmdMkdir, "mkdir", "Usage) MKDIR sub-directory-name\n"},
        {cmdRmdir, "RMDIR a b", "Usage) RMDIR sub-directory-name\n"},
        {cmdType, "type", "Usage) TYPE file-name\n"},
        {cmdFdump, "FDUMP", "Usage) FDUMP file-name\n"},
        {cmdAttrib, "FILEATTR", "Usage) FILEATTR path\n"},
        {cmdRename, "RENAME A.TXT", "Usage) RENAME Rename the file\n"},
        // One character more than the buffer holds, after normalisation.
        {cmdDel, "DEL " + kLong60 + "X", "Usage) DEL file-name\n"},
        {cmdType, "TYPE C:\\" + kLong60 + "X", "Usage) TYPE file-name\n"},
        {cmdMkdir, "MKDIR " + std::string(127, 'M'), "Usage) MKDIR sub-directory-name\n"},
        {cmdRename, "RENAME " + kLong60 + "X B.TXT", "Usage) RENAME Rename the file\n"},
        {cmdRename, "RENAME A.TXT " + std::string(64, 'B'), "Usage) RENAME Rename the file\n"},
        {cmdDir, "DIR " + kLong60 + "X", "Usage) DIR path\n"},
        // Nothing opens for them either: the drive cannot be opened.
        {cmdDel, "DEL Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdDir : cmdPrologue error ***\n"},
        {cmdMkdir, "MKDIR Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdDir : cmdPrologue error ***\n"},
        {cmdRmdir, "RMDIR Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdRmdir : cmdPrologue error ***\n"},
        {cmdType, "TYPE Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdType : cmdPrologue error ***\n"},
        {cmdFdump, "FDUMP Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdFdump : cmdPrologue error ***\n"},
        {cmdAttrib, "FILEATTR Q:\\X", "*** cmdDir NU_Open_Disk error ***\n*** cmdDir cmdPrologue error ***\n"},
        {cmdRename, "RENAME Q:\\X Y",
         "*** cmdDir NU_Open_Disk error ***\n*** cmdRename : cmdPrologue [1] error ***\n"},
        {cmdDir, "DIR C:\\NOSUCH",
         "*** cmdDir NU_Set_Current_Dir [2] error ***\n*** cmdDir cmdPrologue error ***\n"},
    };
    std::vector<std::string> texts;
    std::vector<int> opens;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // With A.TXT in place, the RENAME with a 64-character new name is refused for that name's
        // length and not for a missing source. The new name gets no drive in front, so its own 64
        // characters are what is too long.
        put("C:\\A.TXT", "a");
        for (const Case &c : cases) {
            texts.push_back(run(c.handler, c.line));
            // Counted after each line, so an open that leaks shows at the case that caused it. It
            // also shows in the cases after it, so the first failure is the one to look at.
            opens.push_back(openCount('C'));
        }
    }));
    // texts and opens were filled in the order of cases, so one index serves all three.
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(texts[i], crlf(cases[i].text));
        EXPECT_EQ(opens[i], 0);
    }
}

TEST(FileCommands, AWordThatJustFitsIsTaken)
{
    std::string mk, typed, got;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // "C:\" plus 60 characters gives 63, the longest path that fits. One more would print the
        // usage text, as the test above shows.
        mk = run(cmdMkdir, "MKDIR " + kLong60);
        put("C:\\" + std::string(60, 'F'), "x");
        // The name is typed without a drive, so this passes only if the command's normalised path
        // still fits and equals the path that put was given.
        typed = run(cmdType, "TYPE " + std::string(60, 'F'));
    }));
    EXPECT_EQ(mk, "");
    EXPECT_EQ(typed, crlf("x\n"));
}

TEST(FileCommands, MkdirDelWithAPatternAndRmdir)
{
    std::vector<std::string> texts;
    std::string kept, gone;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // Made in lower case and then refused in upper case with a full path: both spellings name
        // the same directory.
        texts.push_back(run(cmdMkdir, "mkdir sub"));
        texts.push_back(run(cmdMkdir, "MKDIR C:\\SUB"));
        put("C:\\SUB\\ONE.TXT", "1");
        put("C:\\SUB\\TWO.TXT", "2");
        put("C:\\SUB\\KEEP.BIN", "3");
        // The directory still holds three files, so the removal has to fail. It succeeds further
        // down, once the two DEL lines have emptied it.
        texts.push_back(run(cmdRmdir, "RMDIR C:\\SUB"));
        // The pattern takes ONE.TXT and TWO.TXT and must leave KEEP.BIN, which get checks before
        // the later DEL removes it.
        texts.push_back(run(cmdDel, "DEL C:\\SUB\\*.TXT"));
        gone = get("C:\\SUB\\TWO.TXT");
        kept = get("C:\\SUB\\KEEP.BIN");
        // A name that matches nothing is an error, where a pattern with matches is silent.
        texts.push_back(run(cmdDel, "DEL SUB\\NONE.TXT"));
        texts.push_back(run(cmdDel, "DEL SUB\\KEEP.BIN"));
        texts.push_back(run(cmdRmdir, "rmdir c:\\sub"));
        // The directory went with the line before, so the second removal fails.
        texts.push_back(run(cmdRmdir, "RMDIR SUB"));
    }));
    // One entry for each command in the order they ran. An empty string means success, as these
    // commands print only when they fail.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "",
                         crlf("*** Error cmdMkdir error ***\n"),
                         crlf("*** cmdRmdir : NU_Remove_Dir error ***\n"),
                         "",
                         crlf("*** Error NU_Delete error ***\n"),
                         "",
                         "",
                         crlf("*** cmdRmdir : NU_Remove_Dir error ***\n"),
                     }));
    EXPECT_EQ(gone, "<missing>");
    EXPECT_EQ(kept, "3");
}

TEST(FileCommands, TypeWritesTheBytesAsTheyAre)
{
    std::string text256 = pattern(256, 7);
    // Maps the pattern to the letters A to Z so that the sole line feed is the one set below. A
    // byte of 255 gives 255 % 26 = 21, a 'V'. Without the unsigned cast a negative char would give
    // a negative remainder and a character before 'A'.
    for (char &c : text256) c = static_cast<char>('A' + static_cast<unsigned char>(c) % 26);
    text256[100] = '\n';
    std::vector<std::string> texts;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\EMPTY.TXT", "");
        put("C:\\B256.TXT", text256);
        // 256 and 257 bytes lie on the two sides of a 256-byte boundary, so a lost or repeated
        // byte there would show.
        put("C:\\B257.TXT", text256 + "z");
        texts.push_back(run(cmdType, "TYPE EMPTY.TXT"));
        texts.push_back(run(cmdType, "type c:\\b256.txt"));
        texts.push_back(run(cmdType, "TYPE B257.TXT"));
        texts.push_back(run(cmdType, "TYPE NONE.TXT"));
    }));
    // An empty file still gets the line end that TYPE adds after the contents.
    EXPECT_EQ(texts[0], "\r\n");
    EXPECT_EQ(texts[1], crlf(text256 + "\n"));
    EXPECT_EQ(texts[2], crlf(text256 + "z\n"));
    EXPECT_EQ(texts[3], crlf("*** cmdType : NU_Open error ***\n"));
}

TEST(Dump, ShortRowsLineUpAndTheEmptyLineClosesIt)
{
    // 16 printable characters fill one row. The short second row holds three bytes outside
    // printable ASCII and a '~', so the character column is checked for both kinds.
    std::string twenty = "0123456789ABCDEF\x01\x7F\x80~";
    std::string none, some;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // Handler is a plain function pointer, so this lambda cannot capture anything and the
        // bytes are spelled out inside it. The "X" is there because run needs at least one word.
        none = run([](int, char **) {
            Dump(reinterpret_cast<const unsigned char *>(""), 0);
            return 0;
        }, "X");
        some = run([](int, char **) {
            Dump(reinterpret_cast<const unsigned char *>("0123456789ABCDEF\x01\x7F\x80~"), 20);
            return 0;
        }, "X");
    }));
    EXPECT_EQ(none, crlf(dumpHead(0) + "\n"));
    EXPECT_EQ(some, crlf(dumpHead(20) + dumpRow(0, twenty.substr(0, 16)) + dumpRow(16, twenty.substr(16)) + "\n"));
    // The short row's characters start in the full row's column.
    std::vector<std::string> lines;
    // Cuts the output at each line end. Index 0 and 1 are the two heading lines, 2 is the full row
    // and 3 the short one.
    for (size_t at = 0, end; (end = some.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(some.substr(at, end - at));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2].find(": "), lines[3].find(": "));
}

TEST(Dump, FdumpPausesEvery512BytesForCarriageReturnOrBlank)
{
    // 1040 is 2 * 512 + 16: two pauses and then one last row.
    std::string data = pattern(1040, 3);
    struct Case {
        std::string keys, text;
    } cases[] = {
        // Two pauses passed: every row, the closing empty line, FDUMP's line end.
        {"\r ", dumpHead(1040) + rows(data, 0, 512) + "--- more ---\n" + rows(data, 512, 1024) +
                    "--- more ---\n" + rows(data, 1024, 1040) + "\n\n"},
        {" \r", dumpHead(1040) + rows(data, 0, 512) + "--- more ---\n" + rows(data, 512, 1024) +
                    "--- more ---\n" + rows(data, 1024, 1040) + "\n\n"},
        // Any other key ends it at once, without the closing empty line.
        {"\n", dumpHead(1040) + rows(data, 0, 512) + "--- more ---\n\n"},
        {"q", dumpHead(1040) + rows(data, 0, 512) + "--- more ---\n\n"},
        {"\rx", dumpHead(1040) + rows(data, 0, 512) + "--- more ---\n" + rows(data, 512, 1024) + "--- more ---\n\n"},
    };
    std::vector<std::string> texts;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\DATA.BIN", data);
        for (const Case &c : cases) {
            // The keys are queued before the command starts, since run returns only after the dump
            // has ended. Each case supplies exactly as many keys as it reaches pauses, so none is
            // left over for the next case.
            host::console::type(c.keys);
            texts.push_back(run(cmdFdump, "FDUMP C:\\DATA.BIN"));
        }
    }));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i], crlf(cases[i].text));
    }
}

TEST(Dump, FdumpOf512BytesPausesOnceWithNothingAfterIt)
{
    std::string data = pattern(512, 5);
    std::string text, missing;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\HALF.BIN", data);
        // One key is needed although no data follows: the pause comes after each full 512 bytes,
        // even the last.
        host::console::type("\r");
        text = run(cmdFdump, "FDUMP HALF.BIN");
        missing = run(cmdFdump, "FDUMP NONE.BIN");
    }));
    // The three line ends after the prompt are the prompt's own, the dump's closing empty line and
    // the one FDUMP adds.
    EXPECT_EQ(text, crlf(dumpHead(512) + rows(data, 0, 512) + "--- more ---\n\n\n"));
    EXPECT_EQ(missing, crlf("*** cmdFdump : NU_Open error ***\n"));
}

TEST(FileCommands, RenameTakesTheNewNameAsTyped)
{
    std::vector<std::string> texts;
    std::string renamed, old, inSub;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\A.TXT", "a");
        run(cmdMkdir, "MKDIR SUB");
        put("C:\\SUB\\C.TXT", "c");
        texts.push_back(run(cmdRename, "RENAME C:\\A.TXT B.TXT"));
        renamed = get("C:\\B.TXT");
        old = get("C:\\A.TXT");
        // The source lies in SUB but the new name has no directory, so the file moves to the root.
        texts.push_back(run(cmdRename, "rename sub\\c.txt d.txt"));
        // Joins both lookups in one string: "c" for the file found in the root, then "<missing>"
        // for its old place.
        inSub = get("C:\\D.TXT") + "/" + get("C:\\SUB\\C.TXT");
        texts.push_back(run(cmdRename, "RENAME NONE.TXT E.TXT"));
    }));
    EXPECT_EQ(texts[0], crlf("temp    = C:\\A.TXT\ndesTemp = B.TXT\n"));
    EXPECT_EQ(renamed, "a");
    EXPECT_EQ(old, "<missing>");
    // A name without a drive is taken from the root the prologue made current.
    EXPECT_EQ(texts[1], crlf("temp    = C:\\sub\\c.txt\ndesTemp = d.txt\n"));
    EXPECT_EQ(inSub, "c/<missing>");
    EXPECT_EQ(texts[2], crlf("temp    = C:\\NONE.TXT\ndesTemp = E.TXT\n*** cmdRename : NU_Rename error ***\n"));
}

TEST(FileCommands, FileattrShowsTheFirstMatch)
{
    std::vector<std::string> texts;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\Readme.txt", std::string(1234, 'r'));
        put("C:\\B.TXT", "b");
        texts.push_back(run(cmdAttrib, "FILEATTR C:\\Readme.txt"));
        // Both files match the pattern, and the expected answer is the one put first, so it equals
        // the reply to the full name.
        texts.push_back(run(cmdAttrib, "FILEATTR *.TXT"));
        texts.push_back(run(cmdAttrib, "FILEATTR NONE.TXT"));
    }));
    // The card's clock stamps everything 2013-01-01 00:00:00.
    std::string readme = "file name:      README  \n"
                         "extension name: TXT\n"
                         "long file name: Readme.txt\n"
                         "file attribute: 32\n"
                         "file size:      1234\n"
                         "access date:    13-01-01\n"
                         "update:         13-01-01\n"
                         "update time:    00:00:00\n"
                         "create data:    13-01-01\n"
                         "create time:    00:00:00\n";
    EXPECT_EQ(texts[0], crlf(readme));
    EXPECT_EQ(texts[1], crlf(readme));
    EXPECT_EQ(texts[2], crlf("*** Error on NU_Get_First \n"));
}

}  // namespace
