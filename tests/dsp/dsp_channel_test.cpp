// The CPLD DSP channel: the register sequence of a download on a card whose registers the
// test holds, the refusals, and the transfers against the simulated card's DSPs (completion,
// its time-outs, the semaphore waits on the CPLD interrupt, the program requests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/tarn.h"
#include "board_card.h"
#include "dsp_card.h"

using sim::DspChannel;

namespace {

// Checks the block transfers to and from the DSPs in two ways. The first tests run on a BoardCard,
// where the status byte at 0x1A is preset and the recorded register writes are examined; the later
// ones run on a DspCard, whose simulated DSPs complete, delay or withhold their answer according
// to their faults. The driver is called inside the body given to run(), which stores its answers
// in captured locals for comparison after the run. Completion reaches a transfer through cpldSem
// and a status bit, so counts left by one transfer matter to the next.
constexpr uint32_t kReg = board_test::kFpga;

// ---- on registers the test holds ----------------------------------------------------------

struct DownloadCase {
    const char *name;
    unsigned int length;
    tarn::tarnDSP dsp;
    // The value expected in register 0x2E: 1 for main, 2 for sub and 4 for OMBEL, one bit per DSP.
    uint8_t select;
    // Block sizes in sending order. They must add up to length, since the bytes gathered over the
    // blocks are compared with the whole image: 5000 = 2048 + 2048 + 904.
    std::vector<unsigned int> blocks;
};

class DspDownloadRegisters : public testing::TestWithParam<DownloadCase> {};

// Walks the recorded writes with one cursor. A block of k bytes takes 7 + k writes: five to set it
// up, k data bytes to 0x22, then the download and end commands to 0x1C. Main5000 therefore makes
// 2055 + 2055 + 911 = 5021 writes.
TEST_P(DspDownloadRegisters, BlocksOfAtMost2048BytesWithTheirLengthAndSelect)
{
    const DownloadCase &c = GetParam();
    board_test::BoardCard card;
    card.fpga[0x1A] = 0x20;  // every block complete at once, the end taken at once
    std::vector<uint8_t> image = dsp_test::pattern(c.length);
    int result = 0;
    card.run([&] { result = tarn::downLoadDsp(image.data(), c.length, c.dsp); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, 1);

    std::vector<board_test::Write> writes = card.writes;
    std::vector<uint8_t> sent;
    size_t at = 0;
    for (unsigned int k : c.blocks) {
        // The length goes out as k - 1, high byte first: 2048 gives 7 and 0xFF, 904 gives 3 and
        // 0x87, and a single byte gives 0 and 0.
        std::vector<std::pair<uint32_t, uint32_t>> head, expected = {{kReg + 0x1E, 0},
                                                                     {kReg + 0x20, 0},
                                                                     {kReg + 0x2E, c.select},
                                                                     {kReg + 0x30, (k - 1) >> 8},
                                                                     {kReg + 0x32, (k - 1) & 0xFF}};
        // Guards the indexing below: a driver that makes too few writes fails here instead of
        // sending the test past the end of the vector.
        ASSERT_GE(writes.size(), at + 5 + k + 2);
        for (size_t i = 0; i < 5; i++) head.push_back({writes[at + i].address, writes[at + i].value});
        EXPECT_EQ(head, expected);
        for (size_t i = 0; i < k; i++) {
            ASSERT_EQ(writes[at + 5 + i].address, kReg + 0x22);
            sent.push_back(static_cast<uint8_t>(writes[at + 5 + i].value));
        }
        EXPECT_EQ(writes[at + 5 + k].address, kReg + 0x1C);
        EXPECT_EQ(writes[at + 5 + k].value, 0u);  // download
        EXPECT_EQ(writes[at + 6 + k].address, kReg + 0x1C);
        EXPECT_EQ(writes[at + 6 + k].value, 5u);  // end
        at += 7 + k;
    }
    // The cursor must end on the last write, so a surplus write after the final end command fails
    // too.
    EXPECT_EQ(at, writes.size());
    EXPECT_EQ(sent, image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DspDownloadRegisters,
                         testing::Values(DownloadCase{"Main5000", 5000, tarn::DSP_MAIN, 1, {2048, 2048, 904}},
                                         DownloadCase{"Ombel2048", 2048, tarn::DSP_OMBEL, 4, {2048}},
                                         DownloadCase{"Sub1", 1, tarn::DSP_SUB, 2, {1}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Fourteen calls, each with one bad argument: a null pointer, a zero length, a selector of 0 or 4,
// or 2049 bytes for a block write or read. The status byte is preset to complete, so a call that
// was let through would show at once, by its answer or by its recorded writes.
TEST(DspTransferRefusals, AnswerMinusOneBeforeAnyRegisterWrite)
{
    board_test::BoardCard card;
    card.fpga[0x1A] = 0x20;
    std::vector<int> results;
    card.run([&] {
        unsigned char image[16] = {1, 2, 3};
        unsigned char address[2] = {2, 0};
        static unsigned char big[2049];
        // Selector 4 is refused although 4 is OMBEL's value in register 0x2E: the enumerators and
        // the register values are different codes.
        auto bad = static_cast<tarn::tarnDSP>(4);
        auto none = static_cast<tarn::tarnDSP>(0);
        results = {
            tarn::downLoadDsp(nullptr, 10, tarn::DSP_MAIN), tarn::downLoadDsp(image, 0, tarn::DSP_MAIN),
            tarn::downLoadDsp(image, 10, none), tarn::downLoadDsp(image, 10, bad),
            tarn::writeDsp(address, 2, big, 2049, tarn::DSP_SUB), tarn::writeDsp(address, 2, nullptr, 10, tarn::DSP_SUB),
            tarn::writeDsp(address, 2, image, 0, tarn::DSP_SUB), tarn::writeDsp(address, 2, image, 10, bad),
            tarn::writeDsp(nullptr, 2, image, 10, tarn::DSP_SUB),
            tarn::readDsp(address, 2, nullptr, 10, tarn::DSP_SUB), tarn::readDsp(address, 2, big, 2049, tarn::DSP_SUB),
            tarn::readDsp(address, 2, image, 0, tarn::DSP_SUB), tarn::readDsp(address, 2, image, 10, none),
            tarn::readDsp(nullptr, 2, image, 10, tarn::DSP_SUB),
        };
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, std::vector<int>(14, -1));
    EXPECT_TRUE(card.writes.empty());
}

// 0x81 has bit 1 clear and two other bits set, so 0x83 and then 0x81 again show that setting and
// clearing leave the other bits alone. Called without an argument, dspWREnable answers the bit as
// 0 or 1.
TEST(DspWriteEnable, ReadModifyWriteOfBit1)
{
    board_test::BoardCard card;
    card.fpga[0x40] = 0x81;
    std::vector<int> seen;
    std::vector<uint8_t> registers;
    card.run([&] {
        seen.push_back(tarn::dspWREnable());
        tarn::dspWREnable(1);
        registers.push_back(card.fpga[0x40]);
        seen.push_back(tarn::dspWREnable());
        tarn::dspWREnable(0);
        registers.push_back(card.fpga[0x40]);
        seen.push_back(tarn::dspWREnable());
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(registers, (std::vector<uint8_t>{0x83, 0x81}));
}

// ---- against the simulated card's DSPs ----------------------------------------------------

TEST(DspChannel, DownloadLandsInTheSelectedDspWhichThenStopsAsking)
{
    dsp_test::DspCard card;
    std::vector<uint8_t> image = dsp_test::pattern(5000, 7);
    std::vector<int> answers;
    card.run([&] {
        // The answer is 1 while the DSP still asks for its program and 0 once it has taken it, so
        // a finished download turns it from 1 to 0.
        answers.push_back(tarn::isDspDownLoadEnd());
        answers.push_back(tarn::downLoadDsp(image.data(), 5000, tarn::DSP_MAIN));
        answers.push_back(tarn::isDspDownLoadEnd());
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(card.dsp(DspChannel::kMain).program(), image);
    EXPECT_TRUE(card.dsp(DspChannel::kSub).receiving().empty());
    EXPECT_EQ(card.trace("dsp-download"),
              "dsp-download dsp=main bytes=2048\ndsp-download dsp=main bytes=2048\ndsp-download dsp=main bytes=904\n");
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

struct RequestCase {
    const char *name;
    bool mainRunning, subRunning, ombelFitted;
    std::vector<int> answers;  // main, OMBEL, sub, mountOmbel, mountSbDsp
};

class DspProgramRequests : public testing::TestWithParam<RequestCase> {};

// The five calls must stay in the order of RequestCase::answers. The codes differ by DSP: a
// waiting main or OMBEL answers 1 and a waiting sub answers 2, with mountOmbel and mountSbDsp
// giving the same codes. 0 stands for a running DSP or, for OMBEL, an absent one.
TEST_P(DspProgramRequests, AnswerPerDsp)
{
    const RequestCase &c = GetParam();
    dsp_test::DspCard card;
    card.dsp(DspChannel::kMain).running = c.mainRunning;
    card.dsp(DspChannel::kSub).running = c.subRunning;
    card.dsp(DspChannel::kOmbel).fitted = c.ombelFitted;
    std::vector<int> seen;
    card.run([&] {
        seen = {tarn::isDspDownLoadEnd(), tarn::isExDspDownLoadEnd(), tarn::isSbDspDownLoadEnd(), tarn::mountOmbel(),
                tarn::mountSbDsp()};
    });
    EXPECT_EQ(seen, c.answers);
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(States, DspProgramRequests,
                         testing::Values(RequestCase{"AllWaiting", false, false, true, {1, 1, 2, 1, 2}},
                                         RequestCase{"RunningOrAbsent", true, true, false, {0, 0, 0, 0, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

// A silent DSP never reports completion, so the download has to give up by itself, answer -1 and
// still close the transfer. The clock is read right around the call, which keeps board set-up out
// of the window of one to three seconds.
TEST(DspChannel, DownloadWithoutCompletionEndsTheTransferAndFails)
{
    dsp_test::DspCard card;
    card.dsp(DspChannel::kMain).faults.silent = true;
    std::vector<uint8_t> image = dsp_test::pattern(100);
    int result = 0;
    host::Nanoseconds took = 0;
    // Starts true, so the false expected below can only come from the reading taken after the
    // download.
    bool open = true;
    card.run([&] {
        host::Nanoseconds start = host::now();
        result = tarn::downLoadDsp(image.data(), 100, tarn::DSP_MAIN);
        took = host::now() - start;
        open = card.card.dsp.transfer_open();
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(open);  // the end command was given
    EXPECT_NE(card.console().find("\r\n\r\nTime-out for CPLD INT waiting\r\n"), std::string::npos);
    EXPECT_GE(took, host::kSecond);
    EXPECT_LT(took, 3 * host::kSecond);
    EXPECT_TRUE(card.dsp(DspChannel::kMain).receiving().empty());
}

// The end command is never acknowledged here, and that alone makes each kind of transfer answer
// -1. The download reports it as a RESET wait, the write and the read as an END REQ wait.
TEST(DspChannel, EndCommandNeverTakenFailsEveryTransfer)
{
    dsp_test::DspCard card;
    card.dsp(DspChannel::kMain).faults.no_acknowledge = true;
    std::vector<int> results;
    card.run([&] {
        unsigned char bytes[32] = {};
        unsigned char address[2] = {1, 0};
        results = {tarn::downLoadDsp(bytes, 32, tarn::DSP_MAIN), tarn::writeDsp(address, 2, bytes, 32, tarn::DSP_MAIN),
                   tarn::readDsp(address, 2, bytes, 25, tarn::DSP_MAIN)};
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1}));
    const std::string out = card.console();
    EXPECT_NE(out.find("\r\n\r\nTime-out for CPLD RESET waiting\r\n"), std::string::npos);
    const std::string line = "tarn::writeDSP() Time-out for CPLD END REQ waiting\r\n";
    size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching from one character past the first match demands a second copy of the line.
    EXPECT_NE(out.find(line, first + 1), std::string::npos);  // the read says the same
}

TEST(DspChannel, BlockWriteAndReadCompleteOnTheInterrupt)
{
    dsp_test::DspCard card;
    sim::Dsp &main = card.dsp(DspChannel::kMain);
    main.status_record = dsp_test::pattern(25, 3);
    std::vector<uint8_t> record = dsp_test::pattern(659, 4);
    // The 0xEE filler, like the 99 in count, is a value the calls must overwrite, so a call that
    // stored nothing cannot pass.
    std::vector<uint8_t> status(25, 0xEE);
    std::vector<int> results;
    UNSIGNED count = 99;
    card.run([&] {
        // A polled download with interrupts on leaves its interrupt's count behind; the
        // write takes it at once and goes on by the status bit.
        std::vector<uint8_t> image(16, 0x5A);
        unsigned char down[2] = {2, 0}, stat[2] = {1, 0};
        results = {tarn::downLoadDsp(image.data(), 16, tarn::DSP_MAIN),
                   tarn::writeDsp(down, 2, record.data(), 659, tarn::DSP_MAIN),
                   tarn::readDsp(stat, 2, status.data(), 25, tarn::DSP_MAIN)};
        CHAR name[8];
        OPTION type;
        UNSIGNED waiting;
        NU_TASK *first;
        NU_Semaphore_Information(&cpldSem, name, &count, &type, &waiting, &first);
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
    // The address bytes go high byte first: {2, 0} is 0x0200.
    EXPECT_EQ(main.written().at(0x0200), record);
    // The simulated DSP puts the sum into the record it sends, so the expected bytes are the
    // pattern with its sum filled in, not the raw pattern.
    EXPECT_EQ(status, DspChannel::with_sum(main.status_record, main.status_layout, false));
    // No count may be left over, or the next wait would return before its own transfer had
    // completed.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(card.console().find("SEM ERROR"), std::string::npos);
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

// With completion 2.5 s away, two waits run out, each printing a line, and the third meets it, so
// both calls still answer 1. The write numbers its attempts; the read does not.
TEST(DspChannel, LateCompletionPrintsEachEmptyAttempt)
{
    dsp_test::DspCard card;
    card.dsp(DspChannel::kSub).faults.completion_delay = 2500 * host::kMillisecond;
    std::vector<int> results;
    card.run([&] {
        unsigned char bytes[10] = {1, 2, 3};
        unsigned char address[2] = {1, 0};
        results = {tarn::writeDsp(address, 2, bytes, 10, tarn::DSP_SUB),
                   tarn::readDsp(address, 2, bytes, 10, tarn::DSP_SUB)};
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{1, 1}));
    // One search for the four joined lines also proves their order and that nothing is printed
    // between them.
    EXPECT_NE(card.console().find("tarn::writeDSP() 1time SEM ERROR -50  CPLD sts = 0 bef=0 \r\n"
                                  "tarn::writeDSP() 2time SEM ERROR -50  CPLD sts = 0 bef=0 \r\n"
                                  "tarn::readDsp() SEM ERROR -50 CPLD Status=0 bef=0 \r\n"
                                  "tarn::readDsp() SEM ERROR -50 CPLD Status=0 bef=0 \r\n"),
              std::string::npos)
        << card.console();
    EXPECT_EQ(card.console().find("3time"), std::string::npos);
}

// The console of a block write whose completion never comes: three waits that time out, then
// the time-out line.
std::string writeTimedOut()
{
    std::string lines;
    for (int i = 1; i <= 3; i++)
        lines += "tarn::writeDSP() " + std::to_string(i) + "time SEM ERROR -50  CPLD sts = 0 bef=0 \r\n";
    return lines + "tarn::writeDSP() Time-out for CPLD INT waiting\r\n";
}

// A download with interrupts masked, as the DSP loaders make it: its interrupt is taken once
// they are unmasked and leaves a count on the semaphore that no transfer waits for.
void maskedDownloads(int n)
{
    std::vector<uint8_t> image(16, 0xA5);
    for (int i = 0; i < n; i++) {
        // The previous level is put back inside the loop, so each download's interrupt can be
        // taken before the next download starts.
        INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        EXPECT_EQ(tarn::downLoadDsp(image.data(), 16, tarn::DSP_MAIN), 1);
        NU_Control_Interrupts(level);
    }
}

// Three left-over counts equal the waits a transfer may lose, and four exceed them: a driver that
// took each count for an attempt would give up on a main DSP that works. Sub is silent, so the
// last write must fail, and only after three real time-outs.
TEST(DspChannel, CountsThatEarlierDownloadsLeftAreNoAttempts)
{
    dsp_test::DspCard card;
    card.dsp(DspChannel::kSub).faults.silent = true;
    std::vector<int> results;
    card.run([&] {
        unsigned char bytes[25] = {1, 2, 3};
        unsigned char down[2] = {2, 0}, stat[2] = {1, 0};
        maskedDownloads(3);
        results.push_back(tarn::writeDsp(down, 2, bytes, 25, tarn::DSP_MAIN));
        maskedDownloads(4);
        results.push_back(tarn::readDsp(stat, 2, bytes, 25, tarn::DSP_MAIN));
        // A completion that never comes still ends after three waits that time out.
        maskedDownloads(3);
        results.push_back(tarn::writeDsp(down, 2, bytes, 10, tarn::DSP_SUB));
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{1, 1, -1}));
    // The whole console is compared, so the two transfers that succeed must have printed nothing.
    EXPECT_EQ(card.console(), writeTimedOut());
    EXPECT_EQ(card.card.dsp.errors(), std::vector<std::string>{});
}

// The write and the read each give up after three waits. Whether the transfer was closed is noted
// after each call, because the read opens one of its own and would hide what the write left.
TEST(DspChannel, CompletionThatNeverComesGivesUpAfterThreeAttempts)
{
    dsp_test::DspCard card;
    card.dsp(DspChannel::kSub).faults.silent = true;
    std::vector<int> results;
    std::vector<bool> open;
    std::vector<uint8_t> buffer(10, 0xEE);
    card.run([&] {
        unsigned char bytes[10] = {1, 2, 3};
        unsigned char address[2] = {3, 0};
        results.push_back(tarn::writeDsp(address, 2, bytes, 10, tarn::DSP_SUB));
        open.push_back(card.card.dsp.transfer_open());
        results.push_back(tarn::readDsp(address, 2, buffer.data(), 10, tarn::DSP_SUB));
        open.push_back(card.card.dsp.transfer_open());
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(results, (std::vector<int>{-1, -1}));
    EXPECT_EQ(open, (std::vector<bool>{false, false}));
    // A failed read leaves the caller's buffer untouched.
    EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xEE));
    const std::string out = card.console();
    std::string expected = writeTimedOut();
    // The write's end command stays unacknowledged by the silent DSP.
    for (int i = 1; i <= 3; i++) expected += "tarn::readDsp() SEM ERROR -50 CPLD Status=40 bef=40 \r\n";
    expected += "tarn::readDsp() Time-out for CPLD INT waiting\r\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

}  // namespace
