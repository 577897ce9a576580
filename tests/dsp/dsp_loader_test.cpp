// The DSP loaders: sums, presence tests and the dump; the record exchanges of each DSP; a
// program file pushed with its five attempts; the open's undoing; tarn::loadDsps and its
// stops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/tarn.h"
#include "devices/cpudsp.h"
#include "dsp_card.h"
#include "hw.h"
#include "nu_file.h"

using sim::DspChannel;

namespace {

// Checks the loaders in layers, from the record helpers up to tarn::loadDsps. Helpers that need no
// card are called directly; the rest run inside a DspCard body, with program files on a simulated
// SD card where a loader opens them, and the simulated DSP's faults bring about wrong sums,
// silence or refused programs. Results gathered in the body are compared after the run, together
// with the console, the trace and the bytes the DSP received. Files are put on the card before the
// run, while a fault meant for a later exchange is switched on within the body.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A text as the console shows it: every line feed goes out as carriage return and line feed.
std::string onConsole(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        // A text that already holds \r\n therefore comes out as \r\r\n, which is how the loaders'
        // own messages look on the console.
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Record must offer SIZE and a bytes array of at least that length; only those bytes are set.
// Different seeds keep the records of one test distinguishable.
template <class Record>
Record filled(uint8_t seed)
{
    Record r;
    std::vector<uint8_t> bytes = dsp_test::pattern(Record::SIZE, seed);
    std::memcpy(r.bytes, bytes.data(), Record::SIZE);
    return r;
}

template <class Record>
std::vector<uint8_t> bytesOf(const Record &r)
{
    return std::vector<uint8_t>(r.bytes, r.bytes + Record::SIZE);
}

// ---- sums, presence tests, dump ---------------------------------------------------------

TEST(DspRecords, SumIsEightBits)
{
    // 0xFF + 0x02 + 0x10 = 0x111, of which the low eight bits, 0x11, remain. An empty range sums
    // to 0.
    unsigned char bytes[] = {0xFF, 0x02, 0x10};
    EXPECT_EQ(tarnDsp::checksum(bytes, 3), 0x11);
    EXPECT_EQ(tarnDsp::checksum(bytes, 0), 0);
}

// Each case sets a few bytes in otherwise zero records and asks the tests of all three loaders.
// The answers are codes rather than plain yes or no: byte 15 alone makes the base test answer 2,
// but with byte 1 set as well it answers 1. Bytes 14 and 41, set alone, count for none of the
// three.
TEST(DspRecords, PresenceTestsReadTheirFlagBytes)
{
    struct Case {
        std::vector<unsigned int> set;
        int base, ombel, sub;  // the up-stream tests on the status records
    };
    for (const Case &c : {Case{{}, 0, 0, 0}, Case{{15}, 2, 1, 0}, Case{{1, 15}, 1, 1, 1}, Case{{13}, 1, 1, 0},
                          Case{{14}, 0, 0, 0}, Case{{37}, 0, 1, 0}, Case{{39}, 0, 1, 0}, Case{{41}, 0, 0, 0},
                          Case{{23, 24}, 0, 1, 0}}) {
        statusDataBase base{};
        statusDataEx ombel{};
        statusDataSb sub{};
        for (unsigned int i : c.set) {
            // An index past the end of the base or sub record is left out, while the OMBEL record
            // takes every index, so a new case must stay below statusDataEx::SIZE.
            if (i < statusDataBase::SIZE) base.bytes[i] = 1;
            ombel.bytes[i] = 1;
            if (i < statusDataSb::SIZE) sub.bytes[i] = 1;
        }
        std::string what = "bytes set:";
        for (unsigned int i : c.set) what += ' ' + std::to_string(i);
        EXPECT_EQ(tarnDspBase::isUpStreemExist(base), c.base) << what;
        EXPECT_EQ(tarnDspOmbel::isUpStreemExist(ombel), c.ombel) << what;
        EXPECT_EQ(tarnDspSub::isUpStreemExist(sub), c.sub) << what;
    }
    struct DownCase {
        unsigned int set;  // 0xFFFF: none
        int base, ombel, sub;
    };
    // Neighbours pin the exact positions: 129 counts and 130 does not, 1336 counts and 1335 does
    // not. Byte 652 counts for the base alone, and 598, 1268 and 1336 for OMBEL alone. 0xFFFF lies
    // past the end of each record, so the guards below leave all three zero.
    for (const DownCase &c : {DownCase{0xFFFF, 0, 0, 0}, DownCase{0, 1, 1, 1}, DownCase{129, 1, 1, 0},
                              DownCase{531, 1, 1, 0}, DownCase{598, 0, 1, 0}, DownCase{652, 1, 0, 0},
                              DownCase{1268, 0, 1, 0}, DownCase{1336, 0, 1, 0}, DownCase{130, 0, 0, 0},
                              DownCase{1335, 0, 0, 0}}) {
        downData base{};
        dowDataEx ombel{};
        dowDataSb sub{};
        if (c.set < downData::SIZE) base.bytes[c.set] = 1;
        if (c.set < dowDataEx::SIZE) ombel.bytes[c.set] = 1;
        if (c.set < dowDataSb::SIZE) sub.bytes[c.set] = 1;
        EXPECT_EQ(tarnDspBase::isDownStreemExist(base), c.base) << "byte " << c.set;
        EXPECT_EQ(tarnDspOmbel::isDownStreemExist(ombel), c.ombel) << "byte " << c.set;
        EXPECT_EQ(tarnDspSub::isDownStreemExist(sub), c.sub) << "byte " << c.set;
    }
}

TEST(DspRecords, DumpPrintsRowsOfSixteenAndPadsTheLast)
{
    dsp_test::DspCard card;
    card.run([] {
        // A fixed RAM address makes the printed target and row addresses predictable.
        auto *data = static_cast<unsigned char *>(hw_ram_pointer(0x01000000, 20));
        for (unsigned char i = 0; i < 20; i++) data[i] = i;
        tarnDsp::dumpData(data, 20);
    });
    ASSERT_TRUE(card.finished());
    // 20 bytes are 14H: one full row and a second row of four. Each of the 12 absent bytes is
    // padded with three columns, hence the 36 spaces before the colon.
    EXPECT_TRUE(contains(card.console(),
                         "Target = 01000000H, Length = 20 (14H)\r\n"
                         "Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF\r\n"
                         "01000000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
                         "01000010 10 11 12 13 " + std::string(36, ' ') + ": \r\n"))
        << card.console();
}

// ---- exchanges --------------------------------------------------------------------------

struct Lines {
    // Formats with a single %x for the computed sum, written before line feeds are expanded;
    // checkExchanges fills in the sum and passes the result through onConsole.
    std::string statusSum, upSum;
};

// Good records come back as the DSP sent them and a down-stream record goes with its sum;
// a wrong sum answers -2 with the computed sum and the whole record.
template <class Loader, class Status, class Up, class Down>
void checkExchanges(DspChannel::Which which, const Lines &lines)
{
    dsp_test::DspCard card;
    sim::Dsp &dsp = card.dsp(which);
    // Needed for OMBEL, which is absent unless a test fits it.
    dsp.fitted = true;
    dsp.status_record = dsp_test::pattern(Status::SIZE, 1);  // bytes after the sum are set too
    dsp.up_record = dsp_test::pattern(Up::SIZE, 2);
    Status status{}, badStatus{};
    Up up{}, badUp{};
    Down down = filled<Down>(3);
    std::vector<int> results;
    card.run([&] {
        if (which == DspChannel::kOmbel) tarn::exdspReset();  // board set-up holds it in reset
        results.push_back(Loader::statusRead(status));
        results.push_back(Loader::upStreemRequest(up));
        results.push_back(Loader::downStreemRequest(down));
        // Switched on between calls, so good and bad exchanges run on the same card. The bad ones
        // fill records of their own, which leaves the good ones intact for the comparison.
        dsp.faults.corrupt_sum = true;
        results.push_back(Loader::statusRead(badStatus));
        results.push_back(Loader::upStreemRequest(badUp));
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, -2, -2}));
    EXPECT_EQ(bytesOf(status), DspChannel::with_sum(dsp.status_record, dsp.status_layout, false));
    EXPECT_EQ(bytesOf(up), DspChannel::with_sum(dsp.up_record, dsp.up_layout, false));
    // The loader writes the sum into the caller's own record before sending it, so both down and
    // the bytes the DSP received must equal the pattern with its sum filled in.
    std::vector<uint8_t> sent = dsp_test::pattern(Down::SIZE, 3);
    sent = DspChannel::with_sum(sent, dsp.down_layout, false);
    EXPECT_EQ(bytesOf(down), sent);
    EXPECT_EQ(dsp.written().at(DspChannel::kDownAddress), sent);
    EXPECT_EQ(dsp.bad_sums(), 0u);
    // The record keeps what came.
    EXPECT_EQ(bytesOf(badStatus), DspChannel::with_sum(dsp.status_record, dsp.status_layout, true));

    char text[160];
    // The corrupted sum is one more than the right one, so the sum the loader computes is the
    // received byte minus 1. The cast keeps it to eight bits: a received 0x00 gives ff instead of
    // a negative int printed as ffffffff.
    std::snprintf(text, sizeof text, lines.statusSum.c_str(), static_cast<uint8_t>(badStatus.bytes[Status::SUM_AT] - 1));
    std::string out = card.console(), line = onConsole(text);
    size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    // Then the whole record's dump: "Target = XXXXXXXXH, Length = ..."
    EXPECT_EQ(out.find("Length = " + std::to_string(Status::SIZE) + " (", at), at + line.size() + 20);
    std::snprintf(text, sizeof text, lines.upSum.c_str(), static_cast<uint8_t>(badUp.bytes[Up::SUM_AT] - 1));
    EXPECT_TRUE(contains(out, onConsole(text))) << out;
    EXPECT_TRUE(contains(out, "Length = " + std::to_string(Up::SIZE) + " ("));
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

TEST(DspExchanges, Main)
{
    checkExchanges<tarnDspBase, statusDataBase, upData, downData>(
        DspChannel::kMain, {"\r\n STATUS(BASE): Fatal Rx Check sum error calculate sum = %x\r\n",
                            "\r\n UPSTREEM(BASE): Fatal Rx Check sum error calculate sum=%x\r\n"});
}

TEST(DspExchanges, Ombel)
{
    // OMBEL, like the sub DSP below, uses one record type in both directions, so it stands for Up
    // and Down alike; main has a type for each.
    checkExchanges<tarnDspOmbel, statusDataEx, dowDataEx, dowDataEx>(
        DspChannel::kOmbel, {"\r\n STATUS(OMBEL): Fatal Rx Check sum error calculate sum = %x\r\n",
                             "\r\n UPSTREEM(OMBEL): Fatal Rx Check sum error calculate sum=%x\r\n"});
}

TEST(DspExchanges, Sub)
{
    checkExchanges<tarnDspSub, statusDataSb, dowDataSb, dowDataSb>(
        DspChannel::kSub, {"\r\n STATUS(SUBDSP): Fatal Rx Check sum error calculate sum = %x\r\n",
                           "\r\n UPSTREEM(SubDSP): Fatal Rx Check sum error calculate sum=%x\r\n"});
}

TEST(DspExchanges, MainDumpsOnRequestAndReportsAFailedUpStream)
{
    dsp_test::DspCard card;
    upData up{};
    downData down{};
    std::vector<int> results;
    card.run([&] {
        // The first argument picks the direction, 1 for up-stream and 0 for down-stream; the
        // second turns its dump on or off.
        tarnDspBase::enableDumpData(1, 1);
        tarnDspBase::enableDumpData(0, 1);
        results.push_back(tarnDspBase::upStreemRequest(up));
        results.push_back(tarnDspBase::downStreemRequest(down));
        tarnDspBase::enableDumpData(1, 0);
        // Packs both flags into one number: 1 means that the up-stream dump is off and the
        // down-stream dump still on, so switching one leaves the other alone.
        results.push_back(tarnDspBase::dumpUpStreem * 10 + tarnDspBase::dumpDownStreem);
        // From here the DSP no longer completes, so the last request answers -1. The read's
        // time-out line comes first on the console, then the loader's own error.
        card.dsp(DspChannel::kMain).faults.silent = true;
        results.push_back(tarnDspBase::upStreemRequest(up));
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{0, 0, 1, -1}));
    std::string out = card.console();
    EXPECT_TRUE(contains(out, "\r\n UPSTREEM(BASE): \r\r\nTarget = ")) << out;
    EXPECT_TRUE(contains(out, "Length = 653 (28DH)"));
    EXPECT_TRUE(contains(out, "\r\n DownStreem(BASE):\r\r\nTarget = "));
    EXPECT_TRUE(contains(out, "Length = 659 (293H)"));
    EXPECT_TRUE(contains(out, "tarn::readDsp() Time-out for CPLD INT waiting\r\n"
                              "\r\n\r\ntarnDspBase::upStreemRequest() ERROR\r\n\r\n"));
}

// ---- one loader -------------------------------------------------------------------------

TEST(DspLoader, FailsTwiceThenTakesItsProgram)
{
    dsp_test::DspCard card;
    std::vector<uint8_t> program = dsp_test::pattern(10000, 5);
    card.withFiles({{"C:\\cdsp.bin", program}});
    sim::Dsp &main = card.dsp(DspChannel::kMain);
    // Two refusals are within the five attempts, so the third one takes the program and the call
    // as a whole succeeds with 0.
    main.faults.reject_programs = 2;
    int result = 1;
    host::Nanoseconds returned = 0;
    STATUS user = -1;
    card.run([&] {
        tarnDspBase loader;
        result = loader.downLoad("C:", "\\", "cdsp.bin");
        returned = host::now();
        user = NU_Check_File_User();  // it stays a file user
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(user, NU_SUCCESS);
    EXPECT_TRUE(contains(card.console(), "Loading cdsp.bin\r\nDSP Programming (1)\r\nDSP Download time-out\r\n"
                                         "DSP Programming (2)\r\nDSP Download time-out\r\n"
                                         "DSP Programming (3)\r\nDSP Programming completed.\r\n"))
        << card.console();
    EXPECT_EQ(main.program(), program);
    EXPECT_EQ(main.programs_rejected(), 2u);
    EXPECT_EQ(main.programs_taken(), 1u);

    // Each attempt resets the DSP; 100 ms after a failure, 5 s after the completion.
    std::vector<host::Nanoseconds> resets, programs;
    // Only the switching on of the reset is collected, once per attempt, and dsp-program is traced
    // for refused programs too, hence three of each. resets[1] - programs[0] is then the pause
    // after the first refusal.
    for (const host::TraceEvent &e : host::trace_events()) {
        if (e.name == "dsp-reset" && e.values == "dsp=main on") resets.push_back(e.time);
        if (e.name == "dsp-program") programs.push_back(e.time);
    }
    ASSERT_EQ(resets.size(), 3u);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_GE(resets[1] - programs[0], 100 * host::kMillisecond);
    EXPECT_GE(resets[2] - programs[1], 100 * host::kMillisecond);
    EXPECT_GE(returned - programs[2], 5 * host::kSecond);
    EXPECT_LT(returned - programs[2], 5200 * host::kMillisecond);
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

// Opening passes through disk, directory and file, and each case fails at a different one of them.
// The three cases run twice, first while the task is no file user and then after it has become
// one, which gives results 0 to 2 and 3 to 5.
TEST(DspLoader, FailedOpenUndoesItsSteps)
{
    dsp_test::DspCard card;
    // An unrelated file gives C: a card to open, so the first case fails on the missing file and
    // not on the disk.
    card.withFiles({{"C:\\other.bin", {1, 2, 3}}});
    struct Case {
        const char *drive, *directory, *name;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"C:", "\\", "cdsp.bin", "ERROR Can't Open cdsp.bin\r\n"},
        {"C:", "\\NODIR", "cdsp.bin", "Error Can't Set Current Dir"},
        {"Q:", "\\", "cdsp.bin", "Error Can't Open Disk Q:, "},
    };
    std::vector<int> results;
    std::vector<STATUS> users;
    std::vector<INT> openCounts;
    std::vector<std::string> lines;
    auto openCount = [] {
        INT handle = fs_disk_handle_of_drive(2);
        return handle < 0 ? 0 : fs_disk_handle_open_count(handle);
    };
    card.run([&] {
        // The baseline: only opens that fileOpen adds and does not take back may show in the
        // differences.
        INT before = openCount();
        for (int asUser = 0; asUser < 2; asUser++) {
            if (asUser) NU_Become_File_User();
            for (const Case &c : cases) {
                // Remembering the console's length lets substr() pick out just what this call
                // printed.
                size_t from = card.console().size();
                tarnDspBase loader;
                results.push_back(loader.fileOpen(c.drive, c.directory, c.name));
                lines.push_back(card.console().substr(from));
                users.push_back(NU_Check_File_User());
                // Read while loader still exists, so the count shows what fileOpen itself undid
                // and not what the end of the object's life might change.
                openCounts.push_back(openCount() - before);
            }
        }
    });
    ASSERT_TRUE(card.finished());
    for (size_t i = 0; i < 2 * cases.size(); i++) {
        const Case &c = cases[i % cases.size()];
        EXPECT_EQ(results[i], 1) << c.name << " " << c.directory;
        EXPECT_TRUE(contains(lines[i], c.line)) << lines[i];
        // The disk and directory lines name the source and line of the failing step.
        if (c.line.rfind("ERROR", 0) != 0) {
            EXPECT_EQ(lines[i].rfind("cpudsp:", 0), 0u) << lines[i];
        }
        EXPECT_EQ(openCounts[i], 0) << c.drive << c.directory;
        // Released only when it was taken here.
        EXPECT_EQ(users[i] == NU_SUCCESS, i >= cases.size()) << i;
    }
}

// ---- every DSP --------------------------------------------------------------------------

struct Programs {
    // Sizes and seeds differ, so a program that lands in the wrong DSP cannot compare equal. Each
    // needs more than one block of 2048 bytes: 6000 = 2048 + 2048 + 1904, 3000 = 2048 + 952 and
    // 2100 = 2048 + 52.
    std::vector<uint8_t> main = dsp_test::pattern(6000, 11), ombel = dsp_test::pattern(3000, 12),
                         sub = dsp_test::pattern(2100, 13);
};

// Ties the file names to the DSPs: cdsp.bin is main's, edsp.bin OMBEL's and sdsp.bin the sub
// DSP's. Like withFiles, it belongs before run().
void withPrograms(dsp_test::DspCard &card, const Programs &p)
{
    card.withFiles({{"C:\\cdsp.bin", p.main}, {"C:\\edsp.bin", p.ombel}, {"C:\\sdsp.bin", p.sub}});
}

// OMBEL stays unfitted, as it is by default, and ombelEnable ends at 0. The joined console text
// shows the step from main's completion straight to sdsp.bin.
TEST(DspLoadAll, WithoutTheOmbelUnitLoadsMainAndSub)
{
    dsp_test::DspCard card;
    Programs p;
    withPrograms(card, p);
    card.run([] { tarn::loadDsps(); }, 60 * host::kSecond);
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(tarn::ombelEnable, 0);
    EXPECT_EQ(card.dsp(DspChannel::kMain).program(), p.main);
    EXPECT_EQ(card.dsp(DspChannel::kSub).program(), p.sub);
    EXPECT_EQ(tarnDspSub::isExec, 1);
    std::string out = card.console();
    EXPECT_TRUE(contains(out, "loadDsps(): load drive=C:\r\nLoading cdsp.bin\r\n")) << out;
    EXPECT_TRUE(contains(out, "DSP Programming completed.\r\nDSP download Complete!\r\nLoading sdsp.bin\r\n"));
    EXPECT_FALSE(contains(out, "edsp.bin"));
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

TEST(DspLoadAll, WithTheOmbelUnitLoadsAllThree)
{
    dsp_test::DspCard card;
    Programs p;
    withPrograms(card, p);
    card.dsp(DspChannel::kOmbel).fitted = true;
    card.run([] { tarn::loadDsps(); }, 60 * host::kSecond);
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(tarn::ombelEnable, 1);
    EXPECT_EQ(tarnDspOmbel::isExec, 1);
    EXPECT_EQ(card.dsp(DspChannel::kMain).program(), p.main);
    EXPECT_EQ(card.dsp(DspChannel::kOmbel).program(), p.ombel);
    EXPECT_EQ(card.dsp(DspChannel::kSub).program(), p.sub);
    // The joined text shows that OMBEL took its program at the first attempt and that the sub
    // DSP's load came next.
    EXPECT_TRUE(contains(card.console(), "Loading edsp.bin\r\nDSP Programming (1)\r\nDSP Programming completed.\r\n"
                                         "Loading sdsp.bin\r\n"));
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

struct StopCase {
    const char *name;
    bool mainFile;
    // How many programs the sub DSP refuses before it takes one. 5 equals the loader's number of
    // attempts, so none of them succeeds.
    unsigned subRejects;
    std::string text;
};

class DspLoadAllStops : public testing::TestWithParam<StopCase> {};

// loadDsps does not return after a failed load: it unmounts the file system, prints the shutdown
// lines and the error, and the run ends by the watchdog. That is why finished() must be false
// here, unlike in the other tests.
TEST_P(DspLoadAllStops, WhenADspCannotBeLoaded)
{
    const StopCase &c = GetParam();
    dsp_test::DspCard card;
    if (c.mainFile) {
        withPrograms(card, Programs{});
    } else {
        // The card can be opened but holds no cdsp.bin, so main's load stops at the file step. One
        // byte is enough, since the boot ends before this program is needed.
        card.withFiles({{"C:\\sdsp.bin", {1}}});
    }
    card.dsp(DspChannel::kSub).faults.reject_programs = c.subRejects;
    host::BootResult r = card.run([] { tarn::loadDsps(); }, 60 * host::kSecond);
    EXPECT_EQ(r.outcome, host::Outcome::Watchdog);
    EXPECT_FALSE(card.finished());
    EXPECT_TRUE(contains(card.console(), c.text)) << card.console();
}

// The last line tells the stops apart: "DSP download error" for main, "Sub DSP download error" for
// sub. In the second case main loads normally, and the boot stops only at the sub DSP's fifth
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Loaders, DspLoadAllStops,
    testing::Values(StopCase{"NoMainProgram", false, 0,
                             "loadDsps(): load drive=C:\r\nERROR Can't Open cdsp.bin\r\nDSP download Error!(1)\r\n"
                             "NU_Unmount_File_System..\r\nShutdown..\r\n\r\n\r\nDSP download error\r\n"},
                    StopCase{"SubNeverTakesItsProgram", true, 5,
                             "DSP Programming (5)\r\nDSP Download time-out\r\nDSP Programming error.\r\n"
                             "NU_Unmount_File_System..\r\nShutdown..\r\n\r\n\r\nSub DSP download error\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
