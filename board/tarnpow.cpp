// Power management: the power-keep requests, the power status record and the shutdown
// step. The polling of the power switch, source and batteries starts with powerInitiate.
#include <stdio.h>

#include "board/tarn.h"
#include "nu_file.h"
#include "nucleus.h"
#include "board/fpga_regs.h"

namespace {

PowerStatus powerStatus;
uint32_t PowerKeep[POWER_KEEP_ENTRIES];
int8_t powerOffGuardCount;  // polls in switch state 1

constexpr uint8_t POWER_SWITCH_ON = 0x02;
constexpr uint8_t POWER_MAINS_FAILED = 0x04;
constexpr uint8_t ALARM_SYSTEM_BATTERY_OK = 0x04;
constexpr uint8_t ALARM_BACKUP_BATTERY = 0x01;

constexpr UNSIGNED POLL_TICKS = 20;  // 200 ms
constexpr int8_t GUARD_POLLS = 15;   // 3 s of polls after the first that saw the request

enum : uint32_t { SWITCH_ON = 0, SWITCH_GUARD = 1, SWITCH_OFF = 2 };

// The power-status, power-keep and clock locks share the kernel's one saved word, so none
// of them nests and no two are held at once.
void powerLock() { TCD_Protect_Save = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS); }
void powerUnlock() { NU_Control_Interrupts(TCD_Protect_Save); }

// The calling task's slot among the file users; 0 for a task that is none.
int fileUserIndex()
{
    NU_TASK *task = NU_Current_Task_Pointer();
    if (task == nullptr) return 0;
    for (int slot = 0; slot < FS_USER_SLOTS && slot < POWER_KEEP_USERS; slot++) {
        if (fs_user_task(slot) == task) return slot;
    }
    return 0;
}

// A battery state follows its alarm line; answers whether it changed.
bool followAlarm(uint32_t &state, int alarm)
{
    if (state == 0 && alarm) {
        state = 1;
        return true;
    }
    if (state == 1 && !alarm) {
        state = 0;
        return true;
    }
    return false;
}

}  // namespace

NU_TIMER tarn::pexaPowerSwitchTimer;
NU_TIMER tarn::pexaPowerSourceTimer;
NU_TIMER tarn::pexaPowerBackupTimer;

void tarn::powerInitiate()
{
    powerStatus = PowerStatus{};
    shutdownDisable();
    NU_Create_Timer(&pexaPowerSwitchTimer, "POWERSW", powerSwitchPolling, 0, 1, POLL_TICKS, NU_ENABLE_TIMER);
    NU_Create_Timer(&pexaPowerSourceTimer, "POWERSRC", powerSourcePolling, 0, 2, POLL_TICKS, NU_ENABLE_TIMER);
    NU_Create_Timer(&pexaPowerBackupTimer, "POWERBAK", powerBackupPolling, 0, 3, POLL_TICKS, NU_ENABLE_TIMER);
}

int tarn::shutdownRequest() { return (fpga(REG_POWER) & POWER_SWITCH_ON) == 0 ? 1 : 0; }
int tarn::powerFail() { return (fpga(REG_POWER) & POWER_MAINS_FAILED) != 0 ? 1 : 0; }
int tarn::systemBatteryAlarm() { return (fpga(REG_ALARMS) & ALARM_SYSTEM_BATTERY_OK) == 0 ? 1 : 0; }
int tarn::backupBatteryAlarm() { return (fpga(REG_ALARMS) & ALARM_BACKUP_BATTERY) != 0 ? 1 : 0; }

// The shutdown step runs here, in the timer's context with the lock held: the file system
// accepts an unmount from there, and the step never takes the power-keep lock, since it runs
// only when no request is held.
void tarn::powerSwitchPolling(UNSIGNED)
{
    bool changed = false;
    powerLock();
    int off = shutdownRequest();
    switch (powerStatus.switchState) {
    case SWITCH_ON:
        if (off) {
            powerOffGuardCount = 0;
            powerStatus.switchState = SWITCH_GUARD;
            changed = true;
        }
        break;
    case SWITCH_GUARD:
        if (!off) {
            powerStatus.switchState = SWITCH_ON;
            changed = true;
            break;
        }
        powerOffGuardCount++;
        if (powerOffGuardCount < GUARD_POLLS) break;
        powerStatus.switchState = SWITCH_OFF;
        changed = true;
        if (powerKeepRequest() == 0) shutdown();
        break;
    default:  // SWITCH_OFF
        if (!off) {
            powerStatus.switchState = SWITCH_ON;
            changed = true;
        } else if (powerKeepRequest() == 0) {
            shutdown();
        }
        break;
    }
    powerUnlock();
    if (changed) powerSwitchCallback();
}

void tarn::powerSourcePolling(UNSIGNED)
{
    powerLock();
    bool changed = followAlarm(powerStatus.systemBatteryState, systemBatteryAlarm());
    int failed = powerFail();
    if (powerStatus.sourceState == 0) {
        if (failed) {
            powerStatus.sourceState = 1;
            if (powerStatus.systemBatteryState == 1) powerStatus.batteryFlag = 1;
            changed = true;
        }
    } else if (!failed) {
        powerStatus.sourceState = 0;
        powerStatus.batteryFlag = 0;
        changed = true;
    } else if (powerStatus.batteryFlag == 0 && powerStatus.systemBatteryState == 1) {
        powerStatus.batteryFlag = 1;
        changed = true;
    }
    powerUnlock();
    if (changed) powerSourceCallback();
}

void tarn::powerBackupPolling(UNSIGNED)
{
    powerLock();
    bool changed = followAlarm(powerStatus.backupBatteryState, backupBatteryAlarm());
    powerUnlock();
    if (changed) powerBackupCallback();
}

void tarn::powerSwitchCallback() {}
void tarn::powerSourceCallback() {}
void tarn::powerBackupCallback() {}

void tarn::powerOff()
{
    powerLock();
    powerStatus.switchState = SWITCH_OFF;
    powerUnlock();
}

void tarn::powerStatusShow() {}

PowerStatus tarn::powerStatusGet()
{
    powerLock();
    PowerStatus copy = powerStatus;
    powerUnlock();
    return copy;
}

void tarn::powerKeepRequest(int32_t id, int32_t on, int32_t system)
{
    if (id < 0 || id > 31) return;
    int entry = system ? POWER_KEEP_SYSTEM : fileUserIndex();
    uint32_t bit = 1u << id;
    powerLock();
    PowerKeep[entry] = on ? (PowerKeep[entry] | bit) : (PowerKeep[entry] & ~bit);
    powerUnlock();
}

uint32_t tarn::powerKeepRequest()
{
    uint32_t held = 0;
    for (uint32_t entry : PowerKeep) held |= entry;
    return held;
}

void tarn::shutdown()
{
    unmountSystemDrive();
    puts("Shutdown..");
    fpga(REG_POWER) = 0x00;  // the card's shutdown enabled again
}

void tarn::shutdownDisable() { fpga(REG_POWER) = 0x01; }
