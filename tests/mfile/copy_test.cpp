// COPY: byte-exact onto any old destination, a drive alone as destination, the refusals that
// keep the source whole, and a destination that fills up on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "host/media.h"
#include "mfile_card.h"
#include "monitor/mftool.h"
#include "nu_file.h"

using namespace mfile_test;

namespace {

TEST(Copy, IsByteExactWhateverTheOldDestinationHeld)
{
    struct Case {
        size_t source, old;
    } cases[] = {
        {3000, 5000},  // a longer old file leaves no tail behind
        {2048, 100},   // whole blocks: the last read answers 0
        {0, 700},
        {1, 0},
    };
    std::vector<std::string> texts, copies, sources;
    // The first image becomes C: and the second A:. Results are collected inside the lambda and
    // compared after the run.
    ASSERT_TRUE(onCard(image("sd.img"), image("usb.img"), [&] {
        for (const Case &c : cases) {
            std::string src = pattern(c.source, static_cast<uint32_t>(c.source));
            sources.push_back(src);
            put("A:\\SRC.BIN", src);
            // An old size of 0 means that no destination exists, so the last case copies onto a
            // new name.
            if (c.old > 0) put("C:\\DST.BIN", std::string(c.old, 'o'));
            texts.push_back(run(cmdCopy, "copy a:\\src.bin C:\\DST.BIN"));
            copies.push_back(get("C:\\DST.BIN"));
            // Removes the copy so that the next case meets only the old file it sets up itself.
            run(cmdDel, "DEL C:\\DST.BIN");
        }
        // Every open of a disk must have been matched by a close, on both drives and over all the
        // cases.
        EXPECT_EQ(openCount('A') + openCount('C'), 0);
    }));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].source);
        EXPECT_EQ(texts[i], "");
        // Compared as a bool so that a failure prints the copy's size and not thousands of bytes.
        EXPECT_TRUE(copies[i] == sources[i]) << copies[i].size();
    }
}

TEST(Copy, ADriveAloneTakesTheSourcesPathAndAPathWithoutOneGoesToC)
{
    std::vector<std::string> texts;
    std::string onA, onC, inRoot, noDir;
    ASSERT_TRUE(onCard(image("sd.img"), image("usb.img"), [&] {
        // COPY does not create directories, so SUB has to exist on both drives before the copies
        // into it.
        run(cmdMkdir, "MKDIR A:\\SUB");
        run(cmdMkdir, "MKDIR C:\\SUB");
        put("C:\\SUB\\F.TXT", "from c");
        put("A:\\ONLY.TXT", "from a");
        // With only a drive given, the destination is the source's path on that drive, here
        // A:\SUB\F.TXT. The next command reads that file, so the order matters.
        texts.push_back(run(cmdCopy, "COPY C:\\SUB\\F.TXT a:"));
        texts.push_back(run(cmdCopy, "COPY A:\\SUB\\F.TXT C:\\SUB\\G.TXT"));
        texts.push_back(run(cmdCopy, "COPY A:\\ONLY.TXT C:\\"));
        texts.push_back(run(cmdCopy, "COPY A:\\ONLY.TXT COPIED.TXT"));
        // The directory must be there on the other drive.
        texts.push_back(run(cmdCopy, "COPY C:\\SUB\\F.TXT A:\\NODIR\\F.TXT"));
        onA = get("A:\\SUB\\F.TXT");
        onC = get("C:\\SUB\\G.TXT");
        inRoot = get("C:\\ONLY.TXT") + "/" + get("C:\\COPIED.TXT");
        noDir = get("A:\\NODIR\\F.TXT");
        EXPECT_EQ(openCount('A') + openCount('C'), 0);
    }));
    // Only the copy into the missing directory prints anything: its source opens, and the second
    // open, the destination's, fails.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "", "", "", crlf("*** cmdCopy : NU_Open[2] error ***\n")}));
    EXPECT_EQ(onA, "from c");
    EXPECT_EQ(onC, "from c");
    EXPECT_EQ(inRoot, "from a/from a");
    EXPECT_EQ(noDir, "<missing>");
}

TEST(Copy, RefusalsOpenNothingAndLeaveTheFilesAlone)
{
    const std::string usage = crlf("Usage) COPY source destination\n");
    const std::string same = crlf("*** cmdCopy : source and destination are the same file ***\n");
    struct Case {
        std::string line, text;
    } cases[] = {
        {"COPY A.TXT", usage},
        {"COPY A.TXT B.TXT C.TXT", usage},
        {"COPY " + std::string(61, 'S') + " B.TXT", usage},
        {"COPY A.TXT C:\\" + std::string(61, 'D'), usage},
        // The copy would first empty the file it reads.
        {"COPY C:\\A.TXT c:\\a.txt", same},
        {"COPY A.TXT C:\\", same},
        {"COPY a.txt C:", same},
        {"COPY Q:\\A.TXT C:\\B.TXT", crlf("*** cmdCopy NU_Open_Disk[1] error ***\n")},
        {"COPY C:\\A.TXT Q:\\B.TXT", crlf("*** cmdCopy NU_Open_Disk[2] error ***\n")},
        {"COPY C:\\NONE.TXT C:\\B.TXT", crlf("*** cmdCopy : NU_Open[1] error ***\n")},
    };
    std::vector<std::string> texts, after;
    std::vector<int> opens;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        put("C:\\A.TXT", "keep me");
        // All cases share one A.TXT, and it is read back after each, so damage is tied to the
        // command that did it.
        for (const Case &c : cases) {
            texts.push_back(run(cmdCopy, c.line));
            after.push_back(get("C:\\A.TXT"));
            opens.push_back(openCount('C'));
        }
        // One entry more than there are cases. It shows that the failed copies to B.TXT created no
        // file; the loop below stops before it.
        after.push_back(get("C:\\B.TXT"));
    }));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(texts[i], cases[i].text);
        EXPECT_EQ(after[i], "keep me");
        EXPECT_EQ(opens[i], 0);
    }
    EXPECT_EQ(after.back(), "<missing>");
}

TEST(Copy, OntoItsSourceUnderAnotherSpellingTheOpenRefusesBeforeTruncating)
{
    // Texts that differ but name the same file: the file system knows them as one.
    const char *lines[] = {
        "COPY \\A.TXT A.TXT",          // C: and two backslashes
        "COPY C:\\A.TXT C:/A.TXT",
        "COPY C:\\A.TXT C:\\.\\A.TXT",
        "COPY C:\\SUB\\..\\A.TXT C:\\A.TXT",
        "COPY C:\\A.TXT C:A.TXT",      // relative to C:'s current directory, the root
        "COPY C:\\LONGFI~1.TXT C:\\LongFileName.txt",
    };
    std::vector<std::string> texts, a, longName;
    std::vector<int> opens;
    ASSERT_TRUE(onCard(image("sd.img"), "", [&] {
        // SUB must exist for the path that goes down into it and back up with two dots.
        run(cmdMkdir, "MKDIR SUB");
        put("C:\\A.TXT", "keep me");
        // The file system also gives this file the short name LONGFI~1.TXT, which the last command
        // uses as its source.
        put("C:\\LongFileName.txt", "long");
        for (const char *line : lines) {
            texts.push_back(run(cmdCopy, line));
            a.push_back(get("C:\\A.TXT"));
            longName.push_back(get("C:\\LongFileName.txt"));
            opens.push_back(openCount('C'));
        }
    }));
    for (size_t i = 0; i < std::size(lines); i++) {
        SCOPED_TRACE(lines[i]);
        // The message names the second open, so the command's own comparison let these spellings
        // pass and the source was already open. The file system refuses the destination before
        // emptying it.
        EXPECT_EQ(texts[i], crlf("*** cmdCopy : NU_Open[2] error ***\n"));
        EXPECT_EQ(a[i], "keep me");
        EXPECT_EQ(longName[i], "long");
        // The failure path has to close the disk again although the source had been opened.
        EXPECT_EQ(opens[i], 0);
    }
}

TEST(Copy, ADestinationThatFillsUpIsReportedAndRemoved)
{
    // One sector a cluster, so that a 1 KiB block can find room for only half of itself.
    std::string sd = image("small.img");
    // 4 MiB in clusters of 512 bytes is about 8,000 clusters, within the range of FAT16, which
    // starts at 4,085.
    host::media::FormatOptions options;
    options.bytes = 4ull << 20;
    options.fat_bits = 16;
    options.sectors_per_cluster = 1;
    ASSERT_TRUE(host::media::format_image(sd, options));
    std::string text, copy, keep;
    ASSERT_TRUE(onCard(sd, image("usb.img"), [&] {
        put("A:\\SRC.BIN", pattern(4096, 2));
        UINT8 spc = 0;
        UINT16 bps = 0;
        UINT32 freeClusters = 0, total = 0;
        NU_Open_Disk("C:");
        // Asked after the format and before the filler, with the disk open, so the count covers
        // the whole empty volume.
        NU_FreeSpace("C:", &spc, &bps, &freeClusters, &total);
        NU_Close_Disk("C:");
        // Room for three and a half blocks.
        put("C:\\FILLER.BIN", std::string((freeClusters - 7) * 512u, 'f'));
        text = run(cmdCopy, "COPY A:\\SRC.BIN C:\\DST.BIN");
        copy = get("C:\\DST.BIN");
        keep = get("C:\\FILLER.BIN").substr(0, 4);
        EXPECT_EQ(openCount('A') + openCount('C'), 0);
    }));
    EXPECT_EQ(text, crlf("*** cmdCopy : NU_Write error [-3022] ***\n"));
    // The part already written must not stay behind as a truncated copy.
    EXPECT_EQ(copy, "<missing>");
    EXPECT_EQ(keep, "ffff");
}

}  // namespace
