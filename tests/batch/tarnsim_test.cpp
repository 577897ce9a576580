// The software-load mode through tarnsim: A:\BATCHUC.TXT on a USB stick made by mkfs.fat and
// mtools runs on the simulated card, and what it copied is read back with mtools.
#include <gtest/gtest.h>

#include "std_regex.h"
#include <set>
#include <sstream>

#include "batch_sim.h"
#include "boot_card.h"
#include "imgbuild.h"

using namespace batch_test;
using namespace std::string_literals;

namespace {

std::string bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v = imgbuild::pattern(n, seed);
    return std::string(v.begin(), v.end());
}

std::string sdCard() { return freshImage("sd.img"); }

// The names in a directory of an image, as mdir shows them.
std::set<std::string> names(const std::string &image, const std::string &dir)
{
    int status = 0;
    std::string out = boot_test::mtools("mdir", image, "-b '::" + dir + "'", &status);
    std::set<std::string> found;
    if (status != 0) return found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.back() == '/') line.pop_back();
        found.insert(line.substr(line.rfind('/') + 1));
    }
    return found;
}

// The front lamps (the FPGA lamp register's low nibble) after each lamp event of a run, with
// its time in microseconds; fold: changes that come at one time count as one.
std::vector<std::pair<long, int>> lampStates(const std::string &trace, bool fold)
{
    std::vector<std::pair<long, int>> states;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        size_t lamp = line.find(" lamp ");
        size_t value = line.find("lit=0x");
        if (lamp == std::string::npos || value == std::string::npos) continue;
        long time = std::stol(line.substr(0, lamp));
        int front = std::stoi(line.substr(value + 6), nullptr, 16) & 0x0F;
        if (fold && !states.empty() && states.back().first == time) {
            states.back().second = front;
        } else {
            states.emplace_back(time, front);
        }
    }
    return states;
}

// The lamps of the software-load mode summed up: the states while the batch ran (after the
// boot's LAMP2 went off, before the RUN lamp came on), then the end states and how far apart
// they came.
std::string softwareLoadLamps(const std::string &trace)
{
    auto raw = lampStates(trace, false);
    size_t end = 0;
    while (end < raw.size() && !(raw[end].second & 0x08)) end++;
    if (end == raw.size()) return "no end state";
    size_t start = end;
    while (start > 0 && !(raw[start - 1].second & 0x02)) start--;
    std::set<int> run, after;
    for (size_t i = start; i < end; i++) run.insert(raw[i].second);
    auto folded = lampStates(trace, true);
    long minGap = 0, maxGap = 0;
    for (size_t i = 0; i < folded.size(); i++) {
        if (folded[i].first < raw[end].first) continue;
        after.insert(folded[i].second);
        if (i + 1 < folded.size()) {
            long gap = folded[i + 1].first - folded[i].first;
            minGap = minGap == 0 ? gap : std::min(minGap, gap);
            maxGap = std::max(maxGap, gap);
        }
    }
    std::ostringstream text;
    text << std::hex << "run";
    for (int s : run) text << " 0x" << s;
    text << ", then";
    for (int s : after) text << " 0x" << s;
    text << std::dec << ", " << (minGap + 5000) / 10000 * 10 << "-" << (maxGap + 5000) / 10000 * 10 << "ms apart";
    return text.str();
}

// A batch file on a stick with a data file beside it.
std::string batchStick(const std::string &batch, std::vector<StickFile> more = {}, int bits = 16)
{
    more.insert(more.begin(), StickFile{"BATCHUC.TXT", batch});
    return stick("usb.img", more, bits);
}

// Line rules: blanks, comments, the three line ends, a 63-character line, lower case, the echo
// and its forms, 17 words, and a last line without a line end, which runs like the others.
TEST(BatchRun, LineRules)
{
    std::string longName(54, 'L');  // "MKDIR C:\" and 54 characters: 63 in all
    std::string words;
    for (int i = 2; i <= 17; i++) words += " w" + std::to_string(i);
    std::string file = "\r\n"
                       " \t \r\n"
                       "# only a comment\n"
                       "mkdir c:\\lower\r"
                       "MKDIR C:\\" + longName + "\r\n"
                       "echo off\n"
                       "mkdir c:\\quiet # not shown\n"
                       "echo#note\n"
                       "mkdir c:\\shown;note\n"
                       "MKDIR\tC:\\TABS # cut here\n"
                       "foo" + words + "\n"
                       "mkdir c:\\last";
    std::string sd = sdCard();
    CardRun run = runCard(sd, batchStick(file));
    EXPECT_EQ(run.status, 10) << run.console;
    std::string upperWords;
    for (int i = 2; i <= 17; i++) upperWords += " W" + std::to_string(i);
    EXPECT_EQ(batchText(run.console), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
                                      "MKDIR C:\\SHOWN;NOTE\r\n"
                                      "MKDIR\tC:\\TABS \r\n"
                                      "FOO" + upperWords + "\r\nUnknown Command:FOO\r\r\n"
                                      "MKDIR C:\\LAST\r\n");
    EXPECT_EQ(names(sd, "/"), (std::set<std::string>{"LOWER", longName, "QUIET", "SHOWN", "TABS", "LAST"}));
    EXPECT_NE(run.console.find("process complete _/_/_/\r\n\r\nif you want to reset system , press return key\r\n"),
              std::string::npos)
        << run.console;
}

// How a run ends: at the end of the file (an empty one, a last line ended by a lone CR, or a
// last line without a line end, which runs); early at a line of 64 characters or a line that
// holds a NUL byte (a damaged file), after the lines before it and none after; at once when
// the stick was pulled in the key window, after the boot chose the software-load mode. A run
// that fails ends in the failure lamps (LAMP1-3 on, the RUN lamp toggling), which never wait
// and so would starve the watchdog: the script stops the card first.
TEST(BatchRun, RunEnds)
{
    const std::vector<std::string> quit = {"expect \"process complete\" 60s", "wait 20ms", "quit"};
    std::vector<std::string> pull = quit;
    pull.insert(pull.begin(), {"expect \"3 >>>\"", "usb remove"});
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> script;
        std::string text;
        std::set<std::string> dirs;
    } cases[] = {
        {"empty", "", {}, "", {}},
        {"lone CR at the end", "MKDIR C:\\ONE\rMKDIR C:\\TWO\r", {}, "\r\n\r\n", {"ONE", "TWO"}},
        {"no line end at the end", "MKDIR C:\\ONE\r\nMKDIR C:\\TWO", {}, "\r\n\r\n", {"ONE", "TWO"}},
        {"64 characters", "MKDIR C:\\BEFORE\r\n" + std::string(64, 'X') + "\r\nMKDIR C:\\AFTER\r\n", quit,
         "\r\n*** batch : batchGets error ***\r\n", {"BEFORE"}},
        {"NUL in a path", "MKDIR C:\\BEFORE\r\nCOPY A:\\BATCHUC.TXT C:\\N\0UL2.TXT\r\nMKDIR C:\\AFTER\r\n"s, quit,
         "\r\n\r\n*** batch : line 2 holds a NUL byte ***\r\n", {"BEFORE"}},
        {"NUL in a comment", "MKDIR C:\\BEFORE # a\0b\r\nMKDIR C:\\AFTER\r\n"s, quit,
         "\r\n*** batch : line 1 holds a NUL byte ***\r\n", {}},
        {"no stick", "MKDIR C:\\NEVER\r\n", pull, "*** batch : NU_Open_Disk error (-3001)***\r\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sd = sdCard();
        CardRun run = runCard(sd, batchStick(c.file), c.script);
        bool completes = c.script.empty();
        EXPECT_EQ(run.status, completes ? 10 : 7) << run.console;
        EXPECT_EQ(batchText(run.console), c.text);
        EXPECT_EQ(names(sd, "/"), c.dirs);
        if (completes) {
            // The first NU_Sleep(50) starts within a tick (the batch's transfers took their
            // time), so its wait is up to a tick shorter than the later ones.
            std::string lamps = softwareLoadLamps(run.trace);
            EXPECT_TRUE(std::regex_match(lamps, std::regex("run 0x0 0x1 0x5, then 0x8 0xf, (490|500)-(490|500)ms apart")))
                << lamps;
        } else {
            // The trace sums the RUN lamp's fast toggling up in one line.
            auto states = lampStates(run.trace, true);
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back().second & 0x07, 0x07);
            EXPECT_NE(run.trace.find(" lamp 0x08 toggled "), std::string::npos) << run.trace;
        }
    }
}

// COPY from the stick: byte-exact with the source's update time, over a longer file, an empty
// file, lower case, a relative copy on C:, a copy onto itself.
TEST(BatchCopy, CopiesByteExactWithTheSourceTimes)
{
    std::string big = bytes(300000, 1), small = "short and new\n";
    std::string sd = sdCard();
    put(sd, {{"LONG.BIN", bytes(500000, 2), "2014-02-03 04:05:06"},
             {"REL.TXT", "relative\n"},
             {"SELF.TXT", "itself\n"}});
    std::string usb = batchStick("COPY A:\\BIG.BIN C:\\BIG.BIN\r\n"
                                 "COPY A:\\SMALL.TXT C:\\LONG.BIN\r\n"
                                 "copy a:\\empty.txt c:\\empty.txt\r\n"
                                 "COPY REL.TXT REL2.TXT\r\n"
                                 "COPY C:\\SELF.TXT C:\\SELF.TXT\r\n",
                                 {{"BIG.BIN", big, "2019-05-06 07:08:00"},
                                  {"SMALL.TXT", small, "2020-01-02 03:04:00"},
                                  {"EMPTY.TXT", "", "2018-11-12 13:14:00"}});
    CardRun run = runCard(sd, usb);
    EXPECT_EQ(run.status, 10) << run.console;
    std::string one = "\t1 file(s) copied\r\n\r\n";
    EXPECT_EQ(batchText(run.console), "\r\n" + one + "\r\n" + one + "\r\n" + one + "\r\n" + one + "\r\n" + one);
    EXPECT_EQ(get(sd, "BIG.BIN"), big);
    EXPECT_EQ(get(sd, "LONG.BIN"), small);
    EXPECT_EQ(get(sd, "EMPTY.TXT"), "");
    EXPECT_EQ(get(sd, "REL2.TXT"), "relative\n");
    EXPECT_EQ(get(sd, "SELF.TXT"), "itself\n");
    for (const char *name : {"BIG.BIN", "SMALL.TXT", "EMPTY.TXT"}) {
        std::string from = dirLine(usb, name), to = dirLine(sd, name == std::string("SMALL.TXT") ? "LONG.BIN" : name);
        // Size, date and time: everything behind the name.
        EXPECT_EQ(to.substr(to.find(' ', to.find(' ') + 1)), from.substr(from.find(' ', from.find(' ') + 1))) << name;
    }
    EXPECT_EQ(names(sd, "/"),
              (std::set<std::string>{"BIG.BIN", "LONG.BIN", "EMPTY.TXT", "REL.TXT", "REL2.TXT", "SELF.TXT"}));
}

// Copies that cannot be made leave the destination as it was: a full device, a missing
// directory, a read-only destination (the complete copy stays under its temporary name), a
// source the file system finds damaged (its entry claims more than its clusters hold).
TEST(BatchCopy, FailedCopiesLeaveTheDestination)
{
    std::string sd = stick("sd.img", {{"FILL.BIN", bytes(1700000, 3)},
                                      {"DEST.TXT", "old destination\n", "2015-01-01 10:00:00"},
                                      {"RO.TXT", "read-only\n", "", "+r"}},
                           12, 2048);
    std::string damaged = bytes(4096, 5);
    std::string usb = batchStick("COPY A:\\BIG.BIN C:\\DEST.TXT\r\n"
                                 "COPY A:\\NEW.TXT C:\\NODIR\\NEW.TXT\r\n"
                                 "COPY A:\\NEW.TXT C:\\RO.TXT\r\n"
                                 "COPY A:\\DAMAGED.BIN C:\\DEST.TXT\r\n",
                                 {{"BIG.BIN", bytes(400000, 4)}, {"NEW.TXT", "new\n"}, {"DAMAGED.BIN", damaged}});
    // The entry of DAMAGED.BIN claims 100000 bytes: its chain ends long before.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(imgbuild::read_file(usb, image, error)) << error;
    const std::string entry = "DAMAGED BIN";
    auto at = std::search(image.begin(), image.end(), entry.begin(), entry.end());
    ASSERT_NE(at, image.end());
    size_t size = static_cast<size_t>(at - image.begin()) + 28;
    image[size] = 0xA0, image[size + 1] = 0x86, image[size + 2] = 0x01, image[size + 3] = 0x00;
    ASSERT_TRUE(imgbuild::write_file(usb, image, error)) << error;

    std::string destLine = dirLine(sd, "DEST.TXT");
    ASSERT_NE(destLine.find("2015-01-01"), std::string::npos) << destLine;
    CardRun run = runCard(sd, usb, {}, "--load-switch --boots 1", false);  // the stick is damaged on purpose
    EXPECT_EQ(run.status, 10) << run.console;
    std::string zero = "\t0 file(s) copied\r\n\r\n";
    EXPECT_EQ(batchText(run.console), "\r\nCOPY device is full C:\\DEST.TXT\r\n" + zero +
                                          "\r\n" + zero +
                                          "\r\n>>> COPY : rename err (-3025), the copy is C:\\RO.TXTtmp <<<\r\n" + zero +
                                          "\r\n>>> COPY : lseek [1] err <<<\r\n>>> COPY : process incomplete <<<\r\n");
    EXPECT_EQ(get(sd, "DEST.TXT"), "old destination\n");
    EXPECT_EQ(dirLine(sd, "DEST.TXT"), destLine) << "a failed copy leaves the old file's times";
    EXPECT_EQ(get(sd, "RO.TXT"), "read-only\n");
    EXPECT_EQ(get(sd, "RO.TXTtmp"), "new\n");
    EXPECT_EQ(get(sd, "DEST.TXTtmp"), "<missing>");
}

// A directory: every plain file (read-only, hidden, system and long-named ones too) under its
// 8.3 name, subdirectories left; from then on single copies print no count line. Wildcards:
// '?' and '*' in the name part, directories that match left out. DEL with a pattern, MKDIR
// twice and RMDIR.
TEST(BatchCopy, DirectoryAndWildcardCopies)
{
    std::string sd = sdCard();
    std::string usb = batchStick("MKDIR C:\\DEST\r\n"
                                 "COPY A:\\DIR C:\\DEST\r\n"
                                 "COPY A:\\DIR C:\\NODIR\r\n"
                                 "MKDIR C:\\WD\r\n"
                                 "COPY A:\\W\\?.TXT C:\\WD\r\n"
                                 "COPY A:\\W\\*.DOC C:\\WD\r\n"
                                 "MKDIR C:\\WD2\r\n"
                                 "COPY A:\\W\\A* C:\\WD2\r\n"
                                 "COPY A:\\W\\A.TXT C:\\SINGLE.TXT\r\n"
                                 "DEL C:\\WD\\*.TXT\r\n"
                                 "MKDIR C:\\NEW\r\n"
                                 "MKDIR C:\\NEW\r\n"
                                 "RMDIR C:\\NEW\r\n"
                                 "RMDIR C:\\WD2\r\n",
                                 {{"DIR\\"},
                                  {"DIR\\PLAIN.TXT", "plain\n"},
                                  {"DIR\\RO.TXT", "read-only\n", "", "+r"},
                                  {"DIR\\HID.TXT", "hidden\n", "", "+h"},
                                  {"DIR\\SYS.TXT", "system\n", "", "+s"},
                                  {"DIR\\Long file name.txt", "long\n"},
                                  {"DIR\\SUB\\"},
                                  {"DIR\\SUB\\INNER.TXT", "inner\n"},
                                  {"W\\"},
                                  {"W\\A.TXT", "a\n"},
                                  {"W\\B.TXT", "b\n"},
                                  {"W\\AB.TXT", "ab\n"},
                                  {"W\\C.DOC", "c\n"},
                                  {"W\\S.TXT\\"}});
    CardRun run = runCard(sd, usb);
    EXPECT_EQ(run.status, 10) << run.console;
    EXPECT_EQ(batchText(run.console), "\r\n"
                                      "\r\n\t5 file(s) copied\r\n\r\n"
                                      "\r\n\t0 file(s) copied\r\n\r\n"
                                      "\r\n"
                                      "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                      "copyWildCard(A:\\W\\?.TXT\\, C:\\WD)\r\n\t2 file(s) copied\r\n\r\n"
                                      "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                      "copyWildCard(A:\\W\\*.DOC\\, C:\\WD)\r\n\t1 file(s) copied\r\n\r\n"
                                      "\r\n"
                                      "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                      "copyWildCard(A:\\W\\A*\\, C:\\WD2)\r\n\t2 file(s) copied\r\n\r\n"
                                      "\r\n\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(names(sd, "/DEST"), (std::set<std::string>{"PLAIN.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "LONGFI~1.TXT"}));
    EXPECT_EQ(get(sd, "DEST\\RO.TXT"), "read-only\n");
    EXPECT_EQ(get(sd, "DEST\\LONGFI~1.TXT"), "long\n");
    EXPECT_EQ(attributes(sd, "DEST\\HID.TXT"), "A");
    EXPECT_EQ(names(sd, "/WD"), std::set<std::string>{"C.DOC"});
    EXPECT_EQ(names(sd, "/WD2"), (std::set<std::string>{"A.TXT", "AB.TXT"}));
    EXPECT_EQ(get(sd, "SINGLE.TXT"), "a\n");
    EXPECT_EQ(names(sd, "/"), (std::set<std::string>{"DEST", "WD", "WD2", "SINGLE.TXT"}));
}

// A destination with no file name of its own refuses the copy before anything is deleted:
// one that holds '*' or '?' (single-file, directory and wildcard copies alike; its temporary
// name "...tmp" would be a pattern for the delete), and for a single file one that ends in '\'
// (the temporary name would be "C:\D\tmp"). Directory and wildcard copies still take a '\' at
// the end as the directory. The files those temporary names would have matched stay.
TEST(BatchCopy, DestinationsWithoutAFileNameDeleteNothing)
{
    const std::vector<StickFile> keep = {{"NOTES.TMP", "notes\n"}, {"SYS.TMP", "sys\n"}, {"ABCTMP", "abc\n"},
                                         {"TMP", "root tmp\n"},    {"D\\"},                {"D\\TMP", "d tmp\n"},
                                         {"D\\ATMP", "d atmp\n"}};
    std::string sd = stick("sd.img", keep);
    std::string usb = batchStick("COPY A:\\X.TXT C:\\*.*\r\n"
                                 "COPY A:\\X.TXT C:\\*\r\n"
                                 "COPY A:\\X.TXT C:\\?BC\r\n"
                                 "COPY A:\\DIR C:\\*\r\n"
                                 "COPY A:\\DIR\\*.TXT C:\\D\\?\r\n"
                                 "COPY A:\\X.TXT C:\\D\\\r\n"
                                 "COPY A:\\X.TXT C:\\\r\n"
                                 "COPY A:\\X.TXT C:\r\n"
                                 "COPY A:\\DIR C:\\D\\\r\n"
                                 "COPY A:\\DIR\\*.TXT C:\\D\\\r\n",
                                 {{"X.TXT", "x\n"}, {"DIR\\"}, {"DIR\\A.TXT", "a\n"}});
    CardRun run = runCard(sd, usb);
    EXPECT_EQ(run.status, 10) << run.console;
    const std::string zero = "\t0 file(s) copied\r\n\r\n", one = "\t1 file(s) copied\r\n\r\n";
    auto wild = [&](const std::string &d) { return "\r\n>>> COPY : wild card in destination - " + d + " <<<\r\n" + zero; };
    auto noName = [&](const std::string &d) { return "\r\n>>> COPY : no file name in destination - " + d + " <<<\r\n" + zero; };
    EXPECT_EQ(batchText(run.console), wild("C:\\*.*") + wild("C:\\*") + wild("C:\\?BC") + wild("C:\\*") +
                                          wild("C:\\D\\?") + noName("C:\\D\\") + noName("C:\\") + noName("C:\\") +
                                          "\r\n" + one +
                                          "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                          "copyWildCard(A:\\DIR\\*.TXT\\, C:\\D\\)\r\n" + one);
    for (const StickFile &f : keep) {
        if (f.path.back() != '\\') {
            EXPECT_EQ(get(sd, f.path), f.data) << f.path;
        }
    }
    EXPECT_EQ(names(sd, "/"), (std::set<std::string>{"NOTES.TMP", "SYS.TMP", "ABCTMP", "TMP", "D"}));
    EXPECT_EQ(names(sd, "/D"), (std::set<std::string>{"TMP", "ATMP", "A.TXT"}));
    EXPECT_EQ(get(sd, "D\\A.TXT"), "a\n");
}

// A directory copied onto itself, and a wildcard copy into its own directory, copy each file of
// the listing once: a replacement's new entry must not be met again by the listing. Every file
// keeps its content, and no temporary file is left.
TEST(BatchCopy, CopiesIntoTheListedDirectoryCopyEachFileOnce)
{
    std::vector<StickFile> files = {{"D\\"}};
    std::set<std::string> listed;
    for (int i = 0; i < 40; i++) {
        std::string name = 'F' + std::to_string(i) + (i % 2 ? ".TXT" : ".BIN");
        files.push_back({"D\\" + name, name + bytes(100 + 37 * size_t(i), uint32_t(i)), "2019-05-06 07:08:00"});
        listed.insert(name);
    }
    std::string sd = stick("sd.img", files);
    CardRun run = runCard(sd, batchStick("COPY C:\\D C:\\D\r\n"
                                         "COPY C:\\D\\*.TXT C:\\D\\\r\n"
                                         "COPY C:\\D\\F1* C:\\D\r\n"));
    EXPECT_EQ(run.status, 10) << run.console;
    EXPECT_EQ(batchText(run.console), "\r\n\t40 file(s) copied\r\n\r\n"
                                      "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                      "copyWildCard(C:\\D\\*.TXT\\, C:\\D\\)\r\n\t20 file(s) copied\r\n\r\n"
                                      "\r\nError isDir()\r\n>>> COPY : Wild Card found <<<\r\n"
                                      "copyWildCard(C:\\D\\F1*\\, C:\\D)\r\n\t11 file(s) copied\r\n\r\n");
    EXPECT_EQ(names(sd, "/D"), listed);
    for (const StickFile &f : files) {
        if (f.path.back() != '\\') {
            EXPECT_EQ(get(sd, f.path), f.data) << f.path;
            // A copy keeps its source's times, also when the source is the file it replaces.
            EXPECT_NE(dirLine(sd, f.path).find("2019-05-06 7:08"), std::string::npos) << dirLine(sd, f.path);
        }
    }
}

// Commands that fail print their lines and the run goes on: COPY's usage, a missing source, a
// drive that does not open, the path rule's odd case ('B:\X' is 'C:\B:\X').
TEST(BatchCopy, CommandFailuresDoNotStopTheRun)
{
    std::string sd = sdCard();
    CardRun run = runCard(sd, batchStick("COPY A:\\X.TXT\r\n"
                                         "COPY A:\\NONE.TXT C:\\NONE.TXT\r\n"
                                         "COPY A:\\X.TXT D:\\X.TXT\r\n"
                                         "MKDIR D:\\X\r\n"
                                         "MKDIR B:\\X\r\n"
                                         "DEL C:\\NONE.TXT\r\n"
                                         "MKDIR C:\\END\r\n",
                                         {{"X.TXT", "x\n"}}));
    EXPECT_EQ(run.status, 10) << run.console;
    EXPECT_EQ(batchText(run.console), "\r\nUsage)\r\n\tCOPY srcFileName desFileName\r\n"
                                      "\r\nError isDir()\r\nFile not found - A:\\NONE.TXT\\\r\n\t0 file(s) copied\r\n\r\n"
                                      "\r\n*** batchCmdPrologue : NU_Open_Disk error ***\r\n"
                                      "*** batchCmdCopy : batchCmdPrologue error (des) ***\r\n"
                                      "\r\n*** batchCmdPrologue : NU_Open_Disk error ***\r\n"
                                      "*** batchCmdMkdir : batchCmdPrologue error ***\r\n"
                                      "\r\n\r\n\r\n");
    EXPECT_EQ(names(sd, "/"), std::set<std::string>{"END"});
}

// The road end to end: the copied MAIN.BIN is the image the next boot starts, after Return
// reset the card and the load switch was put back.
TEST(SoftwareLoad, NextBootStartsTheCopiedImage)
{
    std::string sd = sdCard();
    boot_test::putFile(sd, "C:\\MAIN.BIN", boot_test::plainImage(0x01000000, 4096, "KZTEXEC", 1));
    std::vector<uint8_t> image = boot_test::plainImage(0x02000000, 200000, "KZTEXEC", 2);
    std::string usb = batchStick("COPY A:\\MAIN.BIN C:\\MAIN.BIN\r\n", {{"MAIN.BIN", std::string(image.begin(), image.end())}});
    CardRun run = runCard(sd, usb,
                          {"expect \"press return key\" 60s", "set load-switch off", "send \"\\r\"",
                           "expect \"Now Booting!\" 60s"},
                          "--load-switch --boots 2");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.trace.find("reset rstcr"), std::string::npos);
    EXPECT_NE(run.trace.find("image-start entry=0x02000020"), std::string::npos) << run.trace.substr(run.trace.size() - 500);
    EXPECT_EQ(get(sd, "MAIN.BIN"), std::string(image.begin(), image.end()));
}

}  // namespace

// The monitor's BATCH runs the stick's batch file on the monitor's registration, without the
// banner; with drive A: held open by OPENDISK the run fails at the drive and says so.
TEST(MonitorBatch, RunsTheStickBatchFile)
{
    std::string sd = sdCard();
    CardRun run = runCard(sd, batchStick("MKDIR C:\\MON\r\n"),
                          {"expect \"3 >>>\"", "send \"M\"", "expect \"2ndboot>>\"", "send \"batch\\r\"",
                           "expect \"2ndboot>>\"", "send \"OPENDISK A:\\r\"", "expect \"2ndboot>>\"", "send \"BATCH\\r\"",
                           "expect \"2ndboot>>\"", "quit"},
                          "--boots 1");
    EXPECT_EQ(run.status, 7) << run.console;
    EXPECT_NE(run.console.find("2ndboot>>batch\r\n\r\n2ndboot>>"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("2ndboot>>BATCH\r\n*** batch : NU_Open_Disk error (-3056)***\r\nbatch error\r\n2ndboot>>"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(run.console.find("process complete"), std::string::npos);
    EXPECT_EQ(names(sd, "/"), std::set<std::string>{"MON"});
}
