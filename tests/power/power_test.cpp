// Power management on the simulated card: the switch's three-second guard and the shutdown
// step, the wait for an open drive, and the power source and battery states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/tarn.h"
#include "harness_kernel.h"
#include "nu_file.h"
#include "power_card.h"

using namespace power_test;

namespace {

constexpr host::Nanoseconds kPoll = 20 * host::kTick;

// switchState after every change, with the time of the change.
struct Sample {
    host::Nanoseconds time;
    uint32_t state;
};

// Samples switchState every tick until at.
std::vector<Sample> watchSwitchUntil(host::Nanoseconds at)
{
    std::vector<Sample> changes{{host::now(), tarn::powerStatusGet().switchState}};
    while (host::now() < at) {
        NU_Sleep(1);
        uint32_t state = tarn::powerStatusGet().switchState;
        if (state != changes.back().state) changes.push_back({host::now(), state});
    }
    return changes;
}

std::vector<uint32_t> statesOf(const std::vector<Sample> &samples)
{
    std::vector<uint32_t> states;
    for (const Sample &s : samples) states.push_back(s.state);
    return states;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST(PowerSwitch, FifteenPollsAskingForOffThenOnDoNothing)
{
    PowerCard card;
    std::vector<Sample> changes;
    ASSERT_TRUE(card.run([&] {
        card.lines().switch_off = true;
        host::Nanoseconds start = host::now();
        tarn::powerInitiate();
        // Poll n comes 1 + 20 (n - 1) ticks after the start: back to on after the fifteenth.
        host::schedule_at(start + host::kTick + 14 * kPoll + 5 * host::kTick,
                          [&card] { card.lines().switch_off = false; });
        changes = watchSwitchUntil(start + 30 * kPoll);
    }));
    EXPECT_EQ(statesOf(changes), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(card.console().find("Shutdown.."), std::string::npos);
    EXPECT_EQ(card.card.fpga.shutdown_register(), 1);
}

TEST(PowerSwitch, HeldOffShutsDownAtTheSixteenthPollAndAgainEveryPoll)
{
    PowerCard card;
    host::Nanoseconds start = 0;
    std::string afterFirst;
    ASSERT_TRUE(card.run([&] {
        card.lines().switch_off = true;
        start = host::now();
        tarn::powerInitiate();
        sleepUntil(start + host::kTick + 15 * kPoll + 5 * host::kTick);
        afterFirst = card.console();
        sleepUntil(start + host::kTick + 16 * kPoll + 5 * host::kTick);
    }));
    EXPECT_EQ(tarn::powerStatusGet().switchState, 2u);
    EXPECT_EQ(afterFirst.substr(afterFirst.size() - std::string("NU_Unmount_File_System..\r\nShutdown..\r\n").size()),
              "NU_Unmount_File_System..\r\nShutdown..\r\n");
    EXPECT_EQ(count(afterFirst, "Shutdown.."), 1u);
    // The second step finds drive C: unmounted already.
    EXPECT_EQ(card.console().substr(afterFirst.size()),
              "NU_Unmount_File_System Error. ret = -3001\r\nNU_Disk_Abort... ret = 0\r\nShutdown..\r\n");

    // Held on at the start, enabled again at the sixteenth poll, 301 ticks later (after the
    // step's console lines, which take their time on the line).
    std::vector<host::TraceEvent> shutdown = harness::trace_named("shutdown");
    ASSERT_EQ(shutdown.size(), 2u);
    EXPECT_EQ(shutdown[0].values, "disabled");
    EXPECT_EQ(shutdown[1].values, "enabled");
    EXPECT_GT(shutdown[1].time - start, 300 * host::kTick + 9 * host::kMillisecond);
    EXPECT_LT(shutdown[1].time - start, 302 * host::kTick);
    EXPECT_EQ(card.card.fpga.shutdown_register(), 0);
}

// A file user holds drive C: open; the switch asks for off from the start of power
// management, whose time is answered.
host::Nanoseconds openDriveCAndAskForOff(PowerCard &card)
{
    EXPECT_EQ(NU_Become_File_User(), NU_SUCCESS);
    EXPECT_EQ(NU_Open_Disk("C:"), NU_SUCCESS);
    card.lines().switch_off = true;
    host::Nanoseconds start = host::now();
    tarn::powerInitiate();
    return start;
}

TEST(PowerSwitch, AnOpenDriveHoldsTheStepUntilItIsClosed)
{
    PowerCard card;
    std::string whileOpen;
    uint32_t stateWhileOpen = 0;
    ASSERT_TRUE(card.run([&] {
        host::Nanoseconds start = openDriveCAndAskForOff(card);
        sleepUntil(start + 25 * kPoll);
        whileOpen = card.console();
        stateWhileOpen = tarn::powerStatusGet().switchState;
        ASSERT_EQ(NU_Close_Disk("C:"), NU_SUCCESS);
        NU_Release_File_User();
        NU_Sleep(21);
    }));
    EXPECT_EQ(stateWhileOpen, 2u);
    EXPECT_EQ(whileOpen.find("Shutdown.."), std::string::npos);
    EXPECT_EQ(count(card.console(), "NU_Unmount_File_System..\r\nShutdown..\r\n"), 1u);
    EXPECT_EQ(card.card.fpga.shutdown_register(), 0);
}

TEST(PowerSwitch, BackOnWhileADriveHoldsTheStepEndsTheRequest)
{
    PowerCard card;
    std::vector<Sample> changes;
    ASSERT_TRUE(card.run([&] {
        host::Nanoseconds start = openDriveCAndAskForOff(card);
        host::schedule_at(start + 20 * kPoll, [&card] { card.lines().switch_off = false; });
        changes = watchSwitchUntil(start + 22 * kPoll);
        EXPECT_EQ(NU_Close_Disk("C:"), NU_SUCCESS);
        NU_Release_File_User();
    }));
    EXPECT_EQ(statesOf(changes), (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(card.console().find("Shutdown.."), std::string::npos);
    EXPECT_EQ(card.card.fpga.shutdown_register(), 1);
}

// One source and backup poll per step, with the lines as given before it.
struct SourceStep {
    bool mainsFail, systemAlarm, backupAlarm;
    uint32_t sourceState, systemBatteryState, backupBatteryState;
    uint8_t batteryFlag;
};

TEST(PowerSource, StatesAndBatteryFlagFollowThePolls)
{
    const std::vector<SourceStep> steps = {
        {false, false, false, 0, 0, 0, 0},
        {true, false, false, 1, 0, 0, 0},   // mains fails, battery normal
        {true, true, false, 1, 1, 0, 1},    // alarm during the failure: same poll
        {true, false, true, 1, 0, 1, 1},    // the flag outlives the alarm
        {false, false, false, 0, 0, 0, 0},  // mains back
        {false, true, false, 0, 1, 0, 0},   // alarm on mains: no flag
        {true, true, false, 1, 1, 0, 1},    // failure with the alarm already on: one poll
        {false, true, false, 0, 1, 0, 0},   // mains back, the battery stays as measured
    };
    PowerCard card;
    std::vector<PowerStatus> seen;
    ASSERT_TRUE(card.run([&] {
        tarn::powerInitiate();
        NU_Sleep(10);  // between polls
        for (const SourceStep &step : steps) {
            card.lines().mains_fail = step.mainsFail;
            card.lines().system_battery_alarm = step.systemAlarm;
            card.lines().backup_battery_alarm = step.backupAlarm;
            NU_Sleep(20);
            seen.push_back(tarn::powerStatusGet());
        }
    }));
    ASSERT_EQ(seen.size(), steps.size());
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(seen[i].sourceState, steps[i].sourceState);
        EXPECT_EQ(seen[i].systemBatteryState, steps[i].systemBatteryState);
        EXPECT_EQ(seen[i].backupBatteryState, steps[i].backupBatteryState);
        EXPECT_EQ(seen[i].batteryFlag, steps[i].batteryFlag);
        EXPECT_EQ(seen[i].switchState, 0u);
    }
}

TEST(PowerManagement, StartsThreePollingTimersAndHoldsThePowerOn)
{
    PowerCard card;
    std::vector<std::string> names;
    ASSERT_TRUE(card.run([&] {
        UNSIGNED before = NU_Established_Timers();
        tarn::powerInitiate();
        NU_TIMER *timers[16] = {};
        UNSIGNED n = NU_Timer_Pointers(timers, 16);
        EXPECT_EQ(n, before + 3);
        for (UNSIGNED i = 0; i < n; i++) {
            CHAR name[NU_MAX_NAME + 1] = {};
            OPTION enable = 0;
            UNSIGNED expirations = 0, id = 0, initial = 0, reschedule = 0;
            NU_Timer_Information(timers[i], name, &enable, &expirations, &id, &initial, &reschedule);
            if (std::string(name).rfind("POWER", 0) == 0) {
                names.push_back(name);
                EXPECT_EQ(reschedule, 20u) << name;
            }
        }
    }));
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(card.card.fpga.shutdown_register(), 1);
}

}  // namespace
