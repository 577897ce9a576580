// The board class on the simulated card's own device models: the halted card is reset by
// its board watchdog, and an immediate restart by the reset controller.
#include <gtest/gtest.h>

#include <vector>

#include "board/tarn.h"
#include "board_card.h"
#include "card.h"
#include "host/console.h"

using namespace board_test;

namespace {

struct LampChange {
    host::Nanoseconds time;
    uint8_t lit;
};

TEST(BoardOnSimulatedCard, HaltBlinksUntilTheWatchdogResetsTheCard)
{
    sim::Card card(sim::BoardSettings{});
    ASSERT_TRUE(card.install());
    std::vector<LampChange> changes;
    card.lamps.on_change([&](uint8_t lit) { changes.push_back({host::now(), lit}); });
    host::Nanoseconds halted = 0;
    bool finished = false;
    host::BootResult result = runInTask(
        [&] {
            tarn::watchdogEnable(0xFFFF);
            for (int i = 0; i < 50; i++) {  // half a second alive
                tarn::watchdogRetrigger();
                NU_Sleep(1);
            }
            halted = host::now();
            halt(1, "halted");
        },
        10 * host::kSecond, [] { tarn::boardInitate(); }, &finished);

    EXPECT_EQ(result.outcome, host::Outcome::Watchdog);
    EXPECT_FALSE(finished);
    // The time-out counts from the last retrigger, a tick before the halt.
    EXPECT_GE(result.time, halted + sim::Watchdog::kTimeout - host::kTick - host::kMillisecond);
    EXPECT_LT(result.time, halted + sim::Watchdog::kTimeout + 200 * host::kMillisecond);
    EXPECT_NE(host::console::output().find("Shutdown..\r\n\r\n\r\nhalted"), std::string::npos);

    // Lamp 0x01 steady; 0x02, 0x04 and 0x08 change together every 100 ms.
    std::vector<host::Nanoseconds> blinks;
    for (const LampChange &c : changes) {
        if (c.time <= halted) continue;
        EXPECT_TRUE(c.lit & 0x01);
        if ((c.lit & 0x0E) == 0x0E || (c.lit & 0x0E) == 0) {
            if (blinks.empty() || c.time - blinks.back() > host::kMillisecond) blinks.push_back(c.time);
        }
    }
    ASSERT_GE(blinks.size(), 14u);
    for (size_t i = 2; i < blinks.size(); i++) {
        EXPECT_GE(blinks[i] - blinks[i - 1], 100 * host::kMillisecond);
        EXPECT_LT(blinks[i] - blinks[i - 1], 101 * host::kMillisecond);
    }
}

TEST(BoardOnSimulatedCard, ImmediateRestartResetsThroughTheResetController)
{
    sim::Card card(sim::BoardSettings{});
    ASSERT_TRUE(card.install());
    bool finished = false;
    host::BootResult result = runInTask([] { tarn::restart(tarn::RESTART_NOW); }, 10 * host::kSecond,
                                        [] { tarn::boardInitate(); }, &finished);
    EXPECT_EQ(result.outcome, host::Outcome::ResetController);
    EXPECT_FALSE(finished);
    EXPECT_NE(host::console::output().find("restart..\r\n"), std::string::npos);
}

}  // namespace
