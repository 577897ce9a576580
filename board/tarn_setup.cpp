// Board set-up, the CPLD interrupt, restart and reset, the fatal stops and the lamp
// progress timer.
#include <stdio.h>

#include "board/tarn.h"
#include "board/tarntrb.h"
#include "devices/softi2c.h"
#include "nu_file.h"
#include "runtime/timer.h"
#include "board/fpga_regs.h"

NU_SEMAPHORE cpldSem;
NU_TIMER tarn::initialLedTimerCb;
int tarn::initProgressDone = 0;
int tarn::intervalTime = 0;

namespace {

constexpr uint8_t CPLD_COMMAND_END = 5;
constexpr INT CPLD_VECTOR = ESAL_PR_IRQ0_VECTOR;  // the SoC's IRQ0
constexpr uint32_t RSTCR_HARD_RESET = 2;

NU_TIMER restartTimer;
NU_HISR cpld_HISR_Cb;
uint8_t hisrStack[4096];

// Runs every tick in the kernel's timer HISR until no power-keep request is held.
void restartTimerMain(UNSIGNED id)
{
    if (tarn::powerKeepRequest() == 0) tarn::restart(static_cast<tarn::restartValues>(id | tarn::RESTART_NOW));
}

struct HaltLamps {
    unsigned char steady;
    unsigned char blink;
};

// Each code lights one front lamp steadily and blinks the other three.
const HaltLamps haltLamps[] = {{0x08, 0x07}, {0x01, 0x0E}, {0x02, 0x0D}, {0x04, 0x0B}};

}  // namespace

// ---- board set-up ---------------------------------------------------------------------

int tarn::boardInitate()
{
    watchdogDisable();  // the watchdog task enables it again
    setMasterSlaveMode();
    highWayResetPackage(1);
    cpldInitiate();
    fp_init_soft_i2c();
    tarnTRB.initiate();
    return comInitiate();
}

void tarn::setMasterSlaveMode() { fpga(REG_MASTER_SLAVE) = isMaster() ? 1 : 0; }

int tarn::cpldInitiate()
{
    NU_LISR_ENTRY previous = nullptr;
    if (NU_Register_LISR(CPLD_VECTOR, cpldIntLisr, &previous) != NU_SUCCESS) return 0;
    if (NU_Create_HISR(&cpld_HISR_Cb, "CPLD_HI", cpld_hisr, 0, hisrStack, sizeof hisrStack) !=
        NU_SUCCESS) {
        puts("CPLD HISR register ERROR");
        return 0;
    }
    if (NU_Create_Semaphore(&cpldSem, "CPLDSEM", 0, NU_PRIORITY) != NU_SUCCESS) {
        puts("CPLD SEM Create  ERROR");
        return 0;
    }
    fpga(REG_CPLD_COMMAND) = CPLD_COMMAND_END;
    ESAL_GE_INT_Enable(CPLD_VECTOR, ESAL_TRIG_FALLING_EDGE, 3);
    ESAL_GE_ISR_Interrupt_Vector_Data[CPLD_VECTOR] = nullptr;
    return 1;
}

void tarn::cpldIntLisr(int)
{
    INT level = ESAL_GE_INT_Global_Set(NU_DISABLE_INTERRUPTS);
    NU_Activate_HISR(&cpld_HISR_Cb);
    ESAL_GE_INT_Global_Set(level);
}

void tarn::cpld_hisr() { NU_Release_Semaphore(&cpldSem); }

// ---- restart and reset ----------------------------------------------------------------

void tarn::restart(restartValues value)
{
    if ((value & RESTART_NOW) == 0) {
        // A second deferred request finds the timer already created and changes nothing.
        NU_Create_Timer(&restartTimer, "RESTART", restartTimerMain, value, 1, 1, NU_ENABLE_TIMER);
        return;
    }
    if (value & RESTART_POWER_OFF) {
        shutdown();
        return;
    }
    watchdogDisable();
    reset();
}

void tarn::removeBattery() { restart(RESTART_POWER_OFF); }

void tarn::reset()
{
    unmountSystemDrive();
    puts("restart..");
    intDisable();
    hw_write32(RSTCR, RSTCR_HARD_RESET);
    udelay(200);
}

void tarn::unmountSystemDrive()
{
    STATUS status = NU_Unmount_File_System("C");
    if (status != NU_SUCCESS) {
        printf("NU_Unmount_File_System Error. ret = %d\n", static_cast<int>(status));
        STATUS aborted = NU_Disk_Abort("C:");
        printf("NU_Disk_Abort... ret = %d\n", static_cast<int>(aborted));
    } else {
        puts("NU_Unmount_File_System..");
    }
}

// ---- fatal stops ----------------------------------------------------------------------

void tarn::halt(unsigned char steady, unsigned char blink, const char *text)
{
    intDisable();  // from here no tick, no task switch
    shutdown();
    fprintf(stderr, "\n\n%s", text);
    lampOff(LAMP_ALL);
    lampOn(steady);
    // Nothing retriggers the watchdog any more: it resets the card after its time-out.
    watchdogEnable(0xFFFF);
    for (;;) {
        mdelay(100);
        lampInvert(blink);
    }
}

extern "C" void halt(int code, const char *text)
{
    HaltLamps lamps = {0, 0};
    if (code >= 0 && code < static_cast<int>(sizeof haltLamps / sizeof haltLamps[0])) {
        lamps = haltLamps[code];
    }
    tarn::halt(lamps.steady, lamps.blink, text);
}

// ---- lamp progress timer --------------------------------------------------------------

STATUS tarn::initProgress(int interval)
{
    // The timer counts as created only once the kernel has accepted it, so a first call
    // with 0 (which the kernel refuses) does not leave later calls on a missing timer.
    if (!initProgressDone &&
        NU_Create_Timer(&initialLedTimerCb, "INITTM", initLedTimerHandler, 0,
                        static_cast<UNSIGNED>(interval), 0, NU_DISABLE_TIMER) == NU_SUCCESS) {
        initProgressDone = 1;
    }
    intervalTime = interval;
    return NU_Control_Timer(&initialLedTimerCb, interval != 0 ? NU_ENABLE_TIMER : NU_DISABLE_TIMER);
}

void tarn::initLedTimerHandler(UNSIGNED)
{
    lampInvert(0x08);
    lampInvert(0x01);
    NU_Control_Timer(&initialLedTimerCb, NU_DISABLE_TIMER);
    if (intervalTime != 0) {
        NU_Reset_Timer(&initialLedTimerCb, initLedTimerHandler, static_cast<UNSIGNED>(intervalTime), 0,
                       NU_ENABLE_TIMER);
    }
}
