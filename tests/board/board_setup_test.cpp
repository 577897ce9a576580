// Board set-up and the CPLD interrupt, restart immediate and deferred, the fatal stops and
// the lamp progress timer.
#include <gtest/gtest.h>

#include "board/tarn.h"
#include "board_card.h"
#include "host/card.h"
#include "nucleus.h"

using namespace board_test;

namespace {

constexpr uint32_t kLamps = kFpga + 0x46;
// Takes 1 when the watchdog is enabled and 0 when it is disabled.
constexpr uint32_t kWatchdog = kFpga + 0x26;
// Written by watchdogRetrigger() alone, so a write here marks a sign of life.
constexpr uint32_t kRetrigger = kFpga + 0x28;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// boardInitate() runs in the application entry, before the task, which then raises a single
// interrupt and takes the semaphore twice. One success followed by one failure shows that the edge
// released it exactly once.
TEST(BoardSetup, RunsInOrderAndEveryCpldEdgeReleasesTheSemaphoreOnce)
{
    BoardCard card;
    int answer = -1;
    STATUS first = -1, second = -1;
    card.run(
        [&] {
            host::raise_interrupt(ESAL_PR_IRQ0_VECTOR);
            // The wait of up to 10 ticks leaves the interrupt's handling time to release the
            // semaphore. The second call must not wait, or a missing release would only show as a
            // delay.
            first = NU_Obtain_Semaphore(&cpldSem, 10);
            second = NU_Obtain_Semaphore(&cpldSem, NU_NO_SUSPEND);
        },
        10 * host::kSecond, [&] { answer = tarn::boardInitate(); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(answer, 1);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (const Write &w : card.writes) {
        // Keeps the FPGA window alone, as offsets, since the log also holds writes to other
        // register blocks.
        if (w.address >= kFpga && w.address < kFpga + 0x100) order.push_back({w.address - kFpga, w.value});
    }
    // The watchdog is switched off first, 0xFE at 0x0C asserts the highway reset as exdspReset(1)
    // does, and the CPLD channel at 0x1C comes last.
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{0x26, 0}, {0x0A, 1}, {0x0C, 0xFE}, {0x1C, 5}}));
    EXPECT_EQ(first, NU_SUCCESS);
    EXPECT_NE(second, NU_SUCCESS);
}

// Set-up creates the HISR once and the task tries again under the same name. The single write to
// 0x1C is that of the first call: a failed creation has to return 0 before it touches the channel.
TEST(BoardSetup, FailedHisrCreationReportsAndLeavesTheChannelAlone)
{
    BoardCard card;
    int again = -1;
    card.run([&] { again = tarn::cpldInitiate(); }, 10 * host::kSecond,
             [] { ASSERT_EQ(tarn::cpldInitiate(), 1); });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(again, 0);  // "CPLD_HI" exists already
    EXPECT_EQ(card.console(), "CPLD HISR register ERROR\r\n");
    EXPECT_EQ(card.valuesWritten(kFpga + 0x1C).size(), 1u);
}

// The reset ends the boot inside restart(), so the body never returns and finished() isn't
// asserted. The console is read from the copy taken at the moment of the reset.
TEST(BoardRestart, ImmediateDisablesWatchdogUnmountsAndRequestsHardReset)
{
    BoardCard card;
    card.withSdCard();
    host::BootResult result = card.run([] {
        tarn::watchdogEnable(0xFFFF);
        tarn::restart(tarn::RESTART_NOW);
    });
    EXPECT_EQ(result.outcome, host::Outcome::ResetController);
    ASSERT_TRUE(card.reset);
    EXPECT_EQ(card.consoleAtReset, "NU_Unmount_File_System..\r\nrestart..\r\n");
    // The 0 is restart() disabling the watchdog that the body enabled.
    EXPECT_EQ(card.valuesWritten(kWatchdog), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(card.valuesWritten(kRstcr), (std::vector<uint32_t>{2}));
}

TEST(BoardRestart, FailedUnmountIsPrintedAndTheDiskAbortedBeforeTheReset)
{
    BoardCard card;  // no SD card: nothing to unmount
    card.run([] { tarn::reset(); });
    ASSERT_TRUE(card.reset);
    const std::string &text = card.consoleAtReset;
    // The text ends in the minus sign, so any negative status matches and the exact code stays
    // open.
    size_t error = text.find("NU_Unmount_File_System Error. ret = -");
    size_t abort = text.find("\r\nNU_Disk_Abort... ret = ");
    size_t restart = text.find("\r\nrestart..\r\n");
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_EQ(error, 0u);
    // A missing text is found at npos, the largest size_t. A missing abort line thus passes this
    // check but fails the next one, and a missing restart line is caught by the last.
    EXPECT_LT(error, abort);
    EXPECT_LT(abort, restart);
    EXPECT_NE(restart, std::string::npos);
}

// This value takes the path that returns to its caller: the shutdown text and a 0 at offset 0x18,
// with neither a reset nor an access to the watchdog's enable register.
TEST(BoardRestart, PowerOffOnlyShutsDown)
{
    BoardCard card;
    card.run([] { tarn::restart(static_cast<tarn::restartValues>(0x140)); });
    ASSERT_TRUE(card.finished());
    EXPECT_FALSE(card.reset);
    EXPECT_TRUE(contains(card.console(), "Shutdown..\r\n"));
    EXPECT_EQ(card.valuesWritten(kFpga + 0x18), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(card.writesTo(kWatchdog).empty());
}

// Requests 2 and 0 make the power-keep word 0x5. Releasing 2 leaves 0x1, which must still hold the
// restart back; only releasing 0 clears the word and lets the reset happen.
TEST(BoardRestart, DeferredWaitsUntilThePowerKeepRequestsAreReleased)
{
    BoardCard card;
    card.withSdCard();
    host::Nanoseconds released = 0;
    host::BootResult result = card.run([&] {
        tarn::powerKeepRequest(2, 1, 1);  // drive C: open
        tarn::powerKeepRequest(0, 1, 1);  // drive A: open
        tarn::restart(static_cast<tarn::restartValues>(0));
        tarn::restart(static_cast<tarn::restartValues>(0));  // the second changes nothing
        NU_Sleep(50);
        tarn::powerKeepRequest(2, 0, 1);
        NU_Sleep(50);
        // Taken just before the last release. A reset that came too early would end the task
        // before this line and leave released at 0, which the check after the run reports.
        released = host::now();
        tarn::powerKeepRequest(0, 0, 1);
        // Gives the timer time to see the cleared word; the reset cuts this sleep short.
        NU_Sleep(50);
    });
    EXPECT_EQ(result.outcome, host::Outcome::ResetController);
    ASSERT_NE(released, 0u);
    std::vector<Write> resets = card.writesTo(kRstcr);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_GT(resets[0].time, released);
    // The first tick after the release, then the reset's console lines.
    EXPECT_LE(resets[0].time - released, 3 * host::kTick);
    // The timer's routine unmounts drive C: from the kernel's timer context.
    EXPECT_EQ(card.consoleAtReset, "NU_Unmount_File_System..\r\nrestart..\r\n");
}

// Needs no card, as the requests are only bits in memory: ID 2 sets 1 << 2 = 0x4. The check for 0
// relies on a fresh word, so no earlier test in the same process may leave a request set.
TEST(BoardRestart, PowerKeepIdsOutsideTheWordChangeNothing)
{
    tarn::powerKeepRequest(40, 1, 1);
    tarn::powerKeepRequest(-1, 1, 1);
    EXPECT_EQ(tarn::powerKeepRequest(), 0u);
    tarn::powerKeepRequest(2, 1, 1);
    EXPECT_EQ(tarn::powerKeepRequest(), 0x4u);
}

struct HaltCase {
    int code;
    // Lamp masks with 1 for each lamp concerned. In the cases below the two together make up 0x0F,
    // so each front lamp is either steady or blinking.
    uint8_t steady, blink;
};

class BoardHalt : public testing::TestWithParam<HaltCase> {};

// The lamp register's front bits (1 = dark) after each group of writes that share a time.
std::vector<uint8_t> lampStates(const BoardCard &card, host::Nanoseconds from, std::vector<host::Nanoseconds> *times)
{
    std::vector<uint8_t> states;
    for (const Write &w : card.writesTo(kLamps)) {
        if (w.time < from) continue;
        // Lamps are written one at a time, so writes within a millisecond of the group's first one
        // count as one state, and the last value wins. The caller must pass times empty, because
        // states starts empty and both grow together.
        if (!times->empty() && w.time - times->back() < host::kMillisecond) {
            states.back() = static_cast<uint8_t>(w.value & 0x0F);
        } else {
            times->push_back(w.time);
            states.push_back(static_cast<uint8_t>(w.value & 0x0F));
        }
    }
    return states;
}

TEST_P(BoardHalt, ShutsDownLightsSteadyAndBlinksEveryHundredMillisecondsWithoutRetrigger)
{
    const HaltCase &c = GetParam();
    BoardCard card;
    // Starts with all lamps lit, so that a halt which failed to darken them first would show in
    // the first state.
    card.fpga[0x46] = 0x00;
    host::Nanoseconds started = 0;
    host::BootResult result = card.run([&] {
        tarn::watchdogRetrigger();
        started = host::now();
        halt(c.code, "stopped");
    }, 1050 * host::kMillisecond);
    EXPECT_EQ(result.outcome, host::Outcome::TimeLimit);
    EXPECT_TRUE(contains(card.console(), "Shutdown..\r\n\r\n\r\nstopped"));
    // The body never enables the watchdog, so this 1 comes from halt() itself. With no retrigger
    // after it, the watchdog is left to run out.
    EXPECT_EQ(card.valuesWritten(kWatchdog), (std::vector<uint32_t>{1}));
    for (const Write &w : card.writesTo(kRetrigger)) EXPECT_LE(w.time, started);

    std::vector<host::Nanoseconds> times;
    std::vector<uint8_t> states = lampStates(card, started, &times);
    ASSERT_GE(states.size(), 10u);
    uint8_t lit = static_cast<uint8_t>(~c.steady & 0x0F);
    EXPECT_EQ(states[0], lit);  // all four dark, then the steady lamp on
    for (size_t i = 1; i < states.size(); i++) {
        // For code 0 the steady mask 0x08 gives lit = 0x07. Odd states are 0x07 ^ 0x07 = 0x00,
        // with the blinking lamps on, and even ones return to 0x07.
        EXPECT_EQ(states[i], static_cast<uint8_t>(lit ^ ((i % 2) ? c.blink : 0))) << i;
        // The gap before the first blink is left out; the period is checked from the second one
        // on.
        if (i >= 2) {
            host::Nanoseconds gap = times[i] - times[i - 1];
            EXPECT_GE(gap, 100 * host::kMillisecond);
            EXPECT_LT(gap, 101 * host::kMillisecond);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, BoardHalt,
                         testing::Values(HaltCase{0, 0x08, 0x07}, HaltCase{1, 0x01, 0x0E}, HaltCase{2, 0x02, 0x0D},
                                         HaltCase{3, 0x04, 0x0B}),
                         [](const testing::TestParamInfo<HaltCase> &info) {
                             return "Code" + std::to_string(info.param.code);
                         });

// The masks overlap completely here. The 350 ms hold the start and the blinks at about 100, 200
// and 300 ms, hence four states.
TEST(BoardHalt, AllLampsSteadyAndBlinkingStartLitAndBlinkTogether)
{
    BoardCard card;
    host::Nanoseconds started = 0;
    card.run([&] {
        started = host::now();
        tarn::halt(tarn::LAMP_ALL, tarn::LAMP_ALL, "\n");
    }, 350 * host::kMillisecond);
    std::vector<host::Nanoseconds> times;
    std::vector<uint8_t> states = lampStates(card, started, &times);
    EXPECT_EQ(states, (std::vector<uint8_t>{0x00, 0x0F, 0x00, 0x0F}));
}

// The interval counts in ticks: 175 ticks hold the toggles at 50, 100 and 150. Each flips 0x08 and
// 0x01, so 0x0F becomes 0x06 and back. The 200 ticks after the stop would show further states if
// the timer still ran.
TEST(BoardProgress, TogglesRunAndFirstLampEveryIntervalUntilStopped)
{
    BoardCard card;
    card.fpga[0x46] = 0x0F;
    host::Nanoseconds started = 0;
    STATUS on = -1, off = -1;
    card.run([&] {
        started = host::now();
        on = tarn::initProgress(50);
        NU_Sleep(175);
        off = tarn::initProgress(0);
        NU_Sleep(200);
    });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(on, NU_SUCCESS);
    EXPECT_EQ(off, NU_SUCCESS);
    std::vector<host::Nanoseconds> times;
    std::vector<uint8_t> states = lampStates(card, started, &times);
    ASSERT_EQ(states, (std::vector<uint8_t>{0x06, 0x0F, 0x06}));
    for (size_t i = 0; i < times.size(); i++) {
        host::Nanoseconds expected = started + (i + 1) * 50 * host::kTick;
        // Subtracts the smaller time from the larger, so the difference can't go below zero; one
        // tick either way is allowed.
        EXPECT_LE(times[i] > expected ? times[i] - expected : expected - times[i], host::kTick) << i;
    }
}

}  // namespace
