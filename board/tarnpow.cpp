// Power management: the power-keep requests, the power status record and the shutdown
// step. The polling of the power switch, source and batteries starts with powerInitiate.
#include <stdio.h>

#include "board/tarn.h"
#include "nu_file.h"
#include "nucleus.h"

namespace {

PowerStatus powerStatus;
uint32_t PowerKeep[POWER_KEEP_ENTRIES];

constexpr int REG_POWER = 0x18;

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

}  // namespace

void tarn::powerInitiate() {}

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
