// Host input while the card idles: a watched descriptor's callback runs like an event, in
// both pacings, and what it schedules happens in the same run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "harness_kernel.h"

namespace {

void input_reaches_the_card(host::Pacing pacing) {
    static int fds[2];
    static bool in_event_context = false, delivered = false;
    static host::Nanoseconds at = 0;
    ASSERT_EQ(pipe(fds), 0);
    harness::power_on_with([] {}, pacing);
    host::watch_fd(fds[0], [] {
        char c;
        if (read(fds[0], &c, 1) != 1) return;
        in_event_context = host::in_interrupt();
        at = host::now();
        host::schedule_at(host::now(), [] { delivered = true; });
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    host::BootResult r = harness::run_until([] { return delivered; }, 50 * host::kMillisecond);
    EXPECT_EQ(r.outcome, host::Outcome::Stopped);
    EXPECT_TRUE(in_event_context);
    EXPECT_LT(at, 50 * host::kMillisecond);
    host::unwatch_fd(fds[0]);
}

TEST(Pacing, HostInputWakesTheIdleCardInRealTime) { input_reaches_the_card(host::Pacing::RealTime); }

TEST(Pacing, HostInputIsPolledWhileTheCardIdlesInFastPacing) {
    input_reaches_the_card(host::Pacing::Fast);
}

// tarnsim's stop pipe: a signal raises the flag, then writes the pipe. An idling card in
// fast pacing takes nothing from it while the flag is down, and its input once it is up.
TEST(Pacing, ADescriptorWatchedWithAFlagIsPolledOnceTheFlagIsUp) {
    static int fds[2];
    static volatile std::sig_atomic_t raised = 0;
    static bool taken = false;
    ASSERT_EQ(pipe(fds), 0);
    harness::power_on_with([] {}, host::Pacing::Fast);
    host::watch_fd(fds[0], [] {
        char c;
        taken = read(fds[0], &c, 1) == 1;
    }, &raised);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    harness::run_until([] { return taken; }, 50 * host::kMillisecond);
    EXPECT_FALSE(taken);
    raised = 1;
    EXPECT_EQ(harness::run_until([] { return taken; }, 50 * host::kMillisecond).outcome, host::Outcome::Stopped);
    EXPECT_TRUE(taken);
    host::unwatch_fd(fds[0]);
}

}  // namespace
