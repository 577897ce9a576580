// Scheduling as the system relies on it: priority order, preemption, non-preemptive tasks,
// sleeping in exact ticks, time slices.
#include <gtest/gtest.h>

#include <string>

#include "harness_kernel.h"

namespace {

// Each test compares the whole string, so it must be empty when a test starts; nothing here clears
// it.
std::string order;

TEST(Scheduling, CreatedTasksRunAfterTheApplicationEntryInPriorityOrder) {
    // No run call follows, so the three tasks must already have run when power_on_with returns.
    // They are spawned as 20, 5, 10 and run as 5, 10, 20: the lower number is the more urgent.
    harness::power_on_with([] {
        harness::spawn("C", 20, [] { order += "C"; });
        harness::spawn("A", 5, [] { order += "A"; });
        harness::spawn("B", 10, [] { order += "B"; });
        order += "init.";
    });
    EXPECT_EQ(order, "init.ABC");
}

NU_SEMAPHORE sem;

// A low task releases a semaphore a more urgent task waits on.
void release_from_low(OPTION low_preempt) {
    // HIGH runs first and blocks on the zero count, so by the time LOW releases there is a waiter.
    harness::power_on_with([low_preempt] {
        NU_Create_Semaphore(&sem, "SEM", 0, NU_PRIORITY);
        harness::spawn("HIGH", 5, [] {
            NU_Obtain_Semaphore(&sem, NU_SUSPEND);
            order += "high.";
        });
        harness::spawn(
            "LOW", 20,
            [] {
                order += "before.";
                // The release makes HIGH ready. With NU_PREEMPT it runs before this call returns;
                // with NU_NO_PREEMPT it has to wait until LOW ends.
                NU_Release_Semaphore(&sem);
                order += "after.";
            },
            low_preempt);
    });
}

TEST(Scheduling, MoreUrgentTaskPreemptsAPreemptiveOne) {
    release_from_low(NU_PREEMPT);
    EXPECT_EQ(order, "before.high.after.");
}

TEST(Scheduling, NonPreemptiveTaskKeepsTheProcessorUntilItWaits) {
    release_from_low(NU_NO_PREEMPT);
    EXPECT_EQ(order, "before.after.high.");
}

TEST(Scheduling, SleepWakesInExactTicks) {
    static std::vector<std::pair<UNSIGNED, UNSIGNED>> slept;  // asked, measured
    harness::power_on_with([] {
        harness::spawn("SLEEPER", 10, [] {
            for (UNSIGNED n : {1u, 2u, 7u, 100u}) {
                UNSIGNED before = TMD_System_Clock;
                NU_Sleep(n);
                slept.emplace_back(n, TMD_System_Clock - before);
            }
        });
    });
    // The four sleeps add up to 1 + 2 + 7 + 100 = 110 ticks, so 200 leave room for the last one to
    // finish.
    harness::run_ticks(200);
    ASSERT_EQ(slept.size(), 4u);
    for (auto [asked, measured] : slept) EXPECT_EQ(measured, asked);
}

TEST(Scheduling, TheTickFallsEvery416669TimeBaseTicks) {
    harness::power_on_with([] {});
    // The 100th tick falls at time-base tick 100 * 416,669 - 1 = 41,666,899, which at
    // 41,666,875 Hz is 1,000,000,576 ns; the interrupt's entry adds less than a microsecond.
    harness::run_until([] { return TMD_System_Clock == 100; }, 2 * host::kSecond);
    EXPECT_GE(host::now(), 1000000576u);
    EXPECT_LT(host::now(), 1000000576u + host::kMicrosecond);
}

TEST(Scheduling, TimeSlicesShareTheProcessorAmongEquals) {
    static std::string turns;
    // A round lasts until the clock has moved two ticks, counting ticks in which the other task
    // ran. A tick is about 10 ms, so one takes about a hundred of these 100 microsecond charges.
    auto busy = [](char c) {
        return [c] {
            for (int i = 0; i < 3; i++) {
                UNSIGNED start = TMD_System_Clock;
                while (TMD_System_Clock - start < 2) host::charge(100 * host::kMicrosecond);
                turns += c;
            }
        };
    };
    harness::power_on_with([&] {
        // Equal priority and a slice of two ticks make the tasks alternate. Without slices X,
        // which never suspends, would finish first and give xxxyyy.
        harness::spawn("X", 10, busy('x'), NU_PREEMPT, 2);
        harness::spawn("Y", 10, busy('y'), NU_PREEMPT, 2);
    });
    harness::run_ticks(50);
    EXPECT_EQ(turns, "xyxyxy");
}

}  // namespace

namespace {

TEST(Scheduling, NotifyStopsTheRunRightThereAndTheNextRunGoesOn) {
    static int step = 0;
    harness::power_on_with([] {
        harness::spawn("T", 10, [] {
            NU_Sleep(1);
            step = 1;
            // The run ends inside this call, so the host sees step at 1; the assignment of 2
            // happens only when the next run resumes the task.
            host::notify();
            step = 2;
            NU_Sleep(1);
            step = 3;
        });
    });
    EXPECT_EQ(harness::run_until([] { return step == 1; }, host::kSecond).outcome,
              host::Outcome::Stopped);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(harness::run_until([] { return step == 3; }, host::kSecond).outcome,
              host::Outcome::Stopped);
    // Two sleeps of one tick each have passed, and stopping in between cost no tick.
    EXPECT_EQ(TMD_System_Clock, 2u);
    EXPECT_EQ(harness::run_ticks(3).outcome, host::Outcome::TimeLimit);
}

}  // namespace
