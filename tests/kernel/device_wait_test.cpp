// A task waiting for a device's transfer: exact virtual-time ends (no tick rounding), lower
// tasks run meanwhile, and callers that cannot suspend are told so.
#include <gtest/gtest.h>

#include <string>

#include "harness_kernel.h"

namespace {

// Tasks append markers to this string as they run, and the tests compare the result with the one
// order of events they accept. Device waits end at a virtual time, while NU_Sleep ends on a tick,
// and the tests play the two against each other. Nothing clears the string, so a test must start
// in a fresh process.
std::string order;

TEST(DeviceWait, EndsAtItsTimeExactlyWhileLowerTasksRun) {
    static host::Nanoseconds waited[3];
    harness::power_on_with([] {
        harness::spawn("HIGH", 5, [] {
            const host::Nanoseconds spans[3] = {26 * host::kMicrosecond, 1, 23 * host::kMillisecond};
            for (int i = 0; i < 3; i++) {
                host::Nanoseconds t0 = host::now();
                order += "wait.";
                EXPECT_TRUE(host::wait_for_device(t0 + spans[i]));
                waited[i] = host::now() - t0;
            }
            order += "done.";
        });
        harness::spawn("LOW", 200, [] {
            order += "low.";
            NU_Sleep(1);
            order += "low-tick.";
        });
    });
    harness::run_ticks(5);
    // LOW first runs during the 26 us wait and then sleeps until the next tick, near 10 ms. By
    // then the 1 ns wait is over too and HIGH is inside its 23 ms wait, which ends last.
    EXPECT_EQ(order, "wait.low.wait.wait.low-tick.done.");
    EXPECT_EQ(waited[0], 26 * host::kMicrosecond);
    EXPECT_EQ(waited[1], 1u);
    EXPECT_EQ(waited[2], 23 * host::kMillisecond);
}

TEST(DeviceWait, CallersThatCannotSuspendAreRefusedAndTimeStands) {
    // The starting values are the opposite of what is expected, so a task that never ran fails the
    // test.
    static bool masked = true, past = false;
    static host::Nanoseconds moved = 1;
    harness::power_on_with([] {
        harness::spawn("MASK", 10, [] {
            INT old = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
            host::Nanoseconds t0 = host::now();
            masked = host::wait_for_device(t0 + host::kMillisecond);
            moved = host::now() - t0;
            NU_Control_Interrupts(old);
            // A time already reached counts as a wait that succeeded.
            past = host::wait_for_device(host::now());
        });
    });
    harness::run_ticks(1);
    EXPECT_FALSE(masked);
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(past);
    // The host itself, outside every thread.
    EXPECT_FALSE(host::wait_for_device(host::now() + host::kMillisecond));
}

// The completion of a terminated and deleted waiter finds nothing to resume.
TEST(DeviceWait, TerminatedWaiterIsNotResumed) {
    static NU_TASK *waiter = nullptr;
    harness::power_on_with([] {
        harness::spawn(
            "WAITER", 5,
            [] {
                host::wait_for_device(host::now() + 2 * host::kMillisecond);
                order += "resumed.";
            },
            NU_PREEMPT, 0, &waiter);
        harness::spawn("KILLER", 10, [] {
            order += "kill.";
            EXPECT_EQ(NU_Terminate_Task(waiter), NU_SUCCESS);
            EXPECT_EQ(NU_Delete_Task(waiter), NU_SUCCESS);
            // Two ticks reach well past the 2 ms deadline, so the completion falls due after the
            // waiter's deletion; a wrong resume would add "resumed." before "after.".
            NU_Sleep(2);
            order += "after.";
        });
    });
    harness::run_ticks(5);
    EXPECT_EQ(order, "kill.after.");
}

}  // namespace
