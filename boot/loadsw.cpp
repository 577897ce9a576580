// The software-load mode: the batch file of the USB stick, then a reset prompt.
#include "batch/batch.h"
#include "board/tarn.h"
#include "boot/boot.h"
#include "monitor/monitor.h"
#include "nucleus.h"

#include <stdio.h>

void doLoadSw()
{
    tarn::lampOff(tarn::LAMP_ALL);
    tarn::lampOn(tarn::LAMP1);
    if (batch("A:\\BATCHUC.TXT") != 0) {
        // Never waits, so the watchdog task stops retriggering and the card resets.
        tarn::lampOff(tarn::LAMP_ALL);
        for (;;) {
            tarn::lampInvert(tarn::LAMP_RUN);
            tarn::lampOn(tarn::LAMP1);
            tarn::lampOn(tarn::LAMP2);
            tarn::lampOn(tarn::LAMP3);
        }
    }
    puts("if you want to reset system , press return key");
    tarn::lampOff(tarn::LAMP_ALL);
    tarn::lampOn(tarn::LAMP_RUN);
    for (;;) {
        NU_Sleep(50);
        tarn::lampInvert(tarn::LAMP1 | tarn::LAMP2 | tarn::LAMP3);
        int c = static_cast<signed char>(monitorGetc(0));
        if (c == 0x0A || c == 0x0D) tarn::restart(tarn::RESTART_NOW);
    }
}
