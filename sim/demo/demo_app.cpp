// A small application for the simulated card, used until the loader's boot sequence runs
// on it: a banner, the run lamp, a watchdog task, and a few keys that lead to each way a
// boot can end.
#include "card_stdio.h"
#include "cpu.h"
#include "hw.h"
#include "nucleus.h"

#include <string.h>

namespace {

constexpr uint32_t kLamps = 0xFC000046, kWatchdogEnable = 0xFC000026, kWatchdogKick = 0xFC000028;
constexpr uint32_t kResetControl = 0xFFEE00B0;
constexpr uint32_t kDemoEntry = 0x01000020;

NU_TASK demo_task, watchdog_task;
uint8_t demo_stack[32 * 1024], watchdog_stack[8 * 1024];
volatile bool retrigger = true;

void say(const char *text) { card_write(1, text, static_cast<unsigned>(strlen(text))); }

void lamp_on(uint8_t mask) { hw_write8(kLamps, static_cast<uint8_t>(hw_read8(kLamps) & ~mask)); }
void lamp_invert(uint8_t mask) { hw_write8(kLamps, static_cast<uint8_t>(hw_read8(kLamps) ^ mask)); }

void watchdog_main(UNSIGNED, VOID *) {
    hw_write8(kWatchdogEnable, 1);
    for (;;) {
        if (retrigger) hw_write8(kWatchdogKick, 5);
        NU_Sleep(1);
    }
}

void demo_main(UNSIGNED, VOID *) {
    say("\nTARN simulated card - demo application\n");
    lamp_on(0x08);
    say("keys: r = reset, h = halt (the watchdog resets), j = start an image, others echo\n");
    for (;;) {
        say("demo> ");
        int c = card_getchar();
        if (c == 'r') {
            say("r\nrestart..\n");
            hw_write32(kResetControl, 2);
            for (;;) NU_Sleep(1);
        } else if (c == 'h') {
            say("h\nhalted\n");
            retrigger = false;
            for (;;) {
                NU_Sleep(10);
                lamp_invert(0x0F);
            }
        } else if (c == 'j') {
            say("j\nstarting the image\n");
            cpu_msr_write(0);
            cpu_jump(kDemoEntry);
        } else {
            char line[32] = "key 0x00\n";
            const char *digits = "0123456789ABCDEF";
            line[6] = digits[(c >> 4) & 15];
            line[7] = digits[c & 15];
            say(line);
        }
    }
}

}  // namespace

extern "C" STATUS Application_Initialize(NU_MEMORY_POOL *, NU_MEMORY_POOL *) {
    lamp_invert(0x02);
    NU_Create_Task(&demo_task, "demo", demo_main, 0, NU_NULL, demo_stack, sizeof demo_stack, 1, 0,
                   NU_PREEMPT, NU_START);
    NU_Create_Task(&watchdog_task, "WATCHDOG", watchdog_main, 0, NU_NULL, watchdog_stack,
                   sizeof watchdog_stack, 255, 0, NU_NO_PREEMPT, NU_START);
    return NU_SUCCESS;
}
