// The hooks the kernel calls in the application, in start-up order, and the context the
// application entry runs in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness_kernel.h"

namespace {
// Defines the hooks the kernel calls and has them append to one list, so that a boot leaves a
// readable record of who was called and when. A test sets up its run levels or the second-boot
// answer, powers on, and compares the list. Nothing empties the list between tests, so a test
// relies on starting in a fresh process.
std::vector<std::string> calls;
INT secondboot = 1;
OPTION preemption_in_entry = 0;
bool task_in_entry = false;
}  // namespace

extern "C" {
VOID thread_log_flag_clear(VOID) { calls.push_back("flag_clear"); }
VOID write_thread_log_info(const CHAR *name, UNSIGNED ticks) {
    calls.push_back("log " + std::string(name) + " " + std::to_string(ticks));
}
VOID watchdoc_counter_update(VOID) { calls.push_back("watchdoc " + std::to_string(TMD_System_Clock)); }
INT nucleusIsSecondboot(VOID) {
    calls.push_back("secondboot");
    return secondboot;
}
VOID systemdataInitiate(VOID) { calls.push_back("systemdata"); }
STATUS Application_Initialize(NU_MEMORY_POOL *cached, NU_MEMORY_POOL *uncached) {
    calls.push_back("app");
    EXPECT_EQ(cached, host::cached_pool());
    EXPECT_EQ(uncached, host::uncached_pool());
    task_in_entry = NU_Current_Task_Pointer() != nullptr;
    // The call answers the setting it replaces, so the recorded value tells whether preemption was
    // already off on entry.
    preemption_in_entry = NU_Change_Preemption(NU_NO_PREEMPT);
    // Priority 0 would run at once if preemption were on; "app returns" coming before "urgent
    // runs" shows that it has to wait.
    harness::spawn("URGENT", 0, [] { calls.push_back("urgent runs"); });
    calls.push_back("app returns");
    return NU_SUCCESS;
}
}

namespace {

// Drops the dispatch log, whose lines would otherwise stand between the hook calls being compared.
std::vector<std::string> without_logs() {
    std::vector<std::string> out;
    for (auto &c : calls) {
        if (c.rfind("log ", 0) != 0) out.push_back(c);
    }
    return out;
}

TEST(Hooks, StartUpOrderAndTheApplicationEntryWithPreemptionOff) {
    // Registered as 7, 5, 12 on purpose: the expected 5, 7, 12 shows that the level number
    // decides, not the order of registration.
    host::add_run_level(7, "fs", [] { calls.push_back("level 7"); });
    host::add_run_level(5, "serial", [] { calls.push_back("level 5"); });
    host::add_run_level(12, "statics", [] { calls.push_back("level 12"); });
    harness::power_on(nullptr);
    EXPECT_EQ(without_logs(),
              (std::vector<std::string>{"flag_clear", "level 5", "level 7", "level 12",
                                        "secondboot", "app", "app returns", "urgent runs"}));
    EXPECT_TRUE(task_in_entry);
    EXPECT_EQ(preemption_in_entry, NU_NO_PREEMPT);
}

TEST(Hooks, SystemDataOnlyWhenNotTheSecondBoot) {
    secondboot = 0;
    harness::power_on(nullptr);
    auto c = without_logs();
    ASSERT_GE(c.size(), 3u);
    // With no run levels added, only "flag_clear" comes before this, hence index 1.
    EXPECT_EQ(c[1], "secondboot");
    EXPECT_EQ(c[2], "systemdata");
}

TEST(Hooks, DispatchLogNamesEachThreadAndIdle) {
    harness::power_on(nullptr);
    harness::run_ticks(3);
    std::vector<std::string> logs;
    for (auto &c : calls) {
        if (c.rfind("log ", 0) == 0) logs.push_back(c);
    }
    // Nothing sleeps or times out, so the timer HISR never runs: ticks alone dispatch nothing.
    EXPECT_EQ(logs, (std::vector<std::string>{"log RUNLEVEL 0", "log URGENT 0", "log IDLE 0"}));
}

TEST(Hooks, TimerHisrCallsWatchdocFirstOnlyWhenSomethingFallsDue) {
    harness::power_on(nullptr);
    harness::spawn("SLEEPER", 10, [] {
        // Due at tick 2, and the next sleep at 2 + 3 = 5; the other ticks up to 10 must leave no
        // timer HISR entry.
        NU_Sleep(2);
        NU_Sleep(3);
    });
    harness::run_ticks(10);
    std::vector<std::string> seen;
    for (auto &c : calls) {
        if (c.rfind("watchdoc", 0) == 0 || c.find("TIMER_HI") != std::string::npos) seen.push_back(c);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"log TIMER_HI 2", "watchdoc 2", "log TIMER_HI 5",
                                              "watchdoc 5"}));
}

}  // namespace
