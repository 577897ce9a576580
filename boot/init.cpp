// The application entry, the watchdog task, the stack mark and the hooks the platform calls.
#include <stdio.h>
#include <string.h>

#include "board/tarn.h"
#include "boot/boot.h"
#include "nu_serial.h"
#include "nucleus.h"

namespace {

// 2 MiB for the loader's inflate buffer plus room for the rest of the sequence.
constexpr UNSIGNED kBootStackSize = 0x202000;
constexpr UNSIGNED kWatchdogStackSize = 8192;
constexpr int kMarkLength = 8;

unsigned char watchdogStack[kWatchdogStackSize];

}  // namespace

NU_TASK bootMain;
NU_TASK watchdogTask;

const char stackTopMark[9] = "StackTop";

extern "C" STATUS Application_Initialize(NU_MEMORY_POOL *mem_pool, NU_MEMORY_POOL *)
{
    VOID *stack = NU_NULL;
    if (NU_Allocate_Aligned_Memory(mem_pool, &stack, kBootStackSize, 0, NU_NO_SUSPEND) == NU_SUCCESS) {
        tarn::lampInvert(tarn::LAMP2);
        tarn::boardInitate();
        NU_Create_Task(&bootMain, "boot", boot_main, 0, NU_NULL, stack, kBootStackSize, 1, 0, NU_PREEMPT, NU_START);
    }
    return NU_Create_Task(&watchdogTask, "WATCHDOG", watchdogTaskMain, 0, NU_NULL, watchdogStack,
                          kWatchdogStackSize, 255, 0, NU_NO_PREEMPT, NU_START);
}

extern "C" void watchdogTaskMain(UNSIGNED, VOID *)
{
    tarn::watchdogEnable(0xFFFF);
    for (;;) {
        tarn::watchdogRetrigger();
        NU_Sleep(1);
    }
}

void vexoSetStack(void *base) { memcpy(base, stackTopMark, kMarkLength); }

void vexoCheckStack(void *base, const char *name)
{
    if (memcmp(base, stackTopMark, kMarkLength) == 0) return;
    // A task name has 8 characters and no terminator of its own.
    char task[kMarkLength + 1];
    int n = 0;
    while (n < kMarkLength && name[n] != '\0') {
        task[n] = name[n];
        n++;
    }
    task[n] = '\0';
    printf("\a\a\a\r\n*** CAUTION : Task's stack overflow [Task:%s]\r\n", task);
}

void vexoStackCheck()
{
    NU_TASK *task = NU_Current_Task_Pointer();
    if (task == NU_NULL) return;
    CHAR name[NU_MAX_NAME];
    DATA_ELEMENT status;
    UNSIGNED scheduled, timeSlice, stackSize, minimumStack;
    OPTION priority, preempt;
    VOID *stackBase = NU_NULL;
    if (NU_Task_Information(task, name, &status, &scheduled, &priority, &preempt, &timeSlice, &stackBase,
                            &stackSize, &minimumStack) != NU_SUCCESS) {
        return;
    }
    vexoCheckStack(stackBase, name);
}

// Hooks with nothing to do in this system.
extern "C" {
void systemdataInitiate(void) {}
void RDIM_Send_Request(const UINT8 *, UNSIGNED, UINT8) {}
void thread_log_flag_clear(void) {}
void write_thread_log_info(const CHAR *, UNSIGNED) {}
}
