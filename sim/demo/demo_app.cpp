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
constexpr uint32_t kPower = 0xFC000018, kAlarms = 0xFC000044;
constexpr uint32_t kBootCounter = 0xF903FFF0;  // battery-backed: counts boots across resets
constexpr uint32_t kSpiOwner = 0xFC000060, kSpiBase = 0xFFE07000;

NU_TASK demo_task, watchdog_task;
uint8_t demo_stack[32 * 1024], watchdog_stack[8 * 1024];
// Written by the demo task and read by the watchdog task at each round; volatile makes the loop
// fetch it anew each time.
volatile bool retrigger = true;

void say(const char *text) { card_write(1, text, static_cast<unsigned>(strlen(text))); }

// "label" followed by the value in hex and a line feed.
void say_hex(const char *label, uint32_t value, int digits) {
    // Digits are taken from the top down: value 0x2A with 4 digits prints 002A, and higher digits
    // that do not fit are dropped. The buffer allows at most 15 digits and the terminator.
    static const char hexdigits[] = "0123456789ABCDEF";
    char text[16];
    for (int i = 0; i < digits; ++i) text[i] = hexdigits[(value >> (4 * (digits - 1 - i))) & 15];
    text[digits] = 0;
    say(label);
    say(text);
}

// The flash's JEDEC id through the eSPI controller: one 4-byte transaction.
uint32_t flash_id() {
    // The owner register is switched to 0 around the transaction and back to 1 after it, so the
    // two writes must stay paired.
    hw_write8(kSpiOwner, 0);
    hw_write32(kSpiBase + 0x00, 0x80000403);
    hw_write32(kSpiBase + 0x0C, 3);
    hw_write32(kSpiBase + 0x04, 0xFFFFFFFF);
    hw_write32(kSpiBase + 0x10, 0x9F000000);
    // The first of the four bytes passes while the command 0x9F goes out and carries no id, so the
    // mask keeps the three that follow.
    uint32_t id = hw_read32(kSpiBase + 0x14) & 0x00FFFFFF;
    hw_write8(kSpiOwner, 1);
    return id;
}

// A lamp is lit by a 0 bit, so switching on clears the mask's bits and leaves the other lamps as
// they are.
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
    uint32_t boots = hw_read32(kBootCounter);
    // All ones is taken as a counter never written and starts the count at 1. The banner below
    // shows only the low 16 bits.
    boots = boots == 0xFFFFFFFF ? 1 : boots + 1;
    hw_write32(kBootCounter, boots);
    say_hex("boot ", boots, 4);
    say("\n");
    lamp_on(0x08);
    say("keys: r = reset, h = halt (the watchdog resets), j = start an image, p = power lines,\n"
        "f = flash id, others echo\n");
    for (;;) {
        say("demo> ");
        int c = card_getchar();
        if (c == 'r') {
            say("r\nrestart..\n");
            hw_write32(kResetControl, 2);
            // The task must not go on to the prompt while the reset is on its way.
            for (;;) NU_Sleep(1);
        } else if (c == 'h') {
            say("h\nhalted\n");
            // The watchdog task keeps running but stops kicking, so the watchdog runs out while
            // the lamps blink.
            retrigger = false;
            for (;;) {
                NU_Sleep(10);
                lamp_invert(0x0F);
            }
        } else if (c == 'j') {
            say("j\nstarting the image\n");
            // Clearing the machine state register turns interrupts off, so that no kernel
            // interrupt breaks into the image once control has left for good.
            cpu_msr_write(0);
            cpu_jump(kDemoEntry);
        } else if (c == 'p') {
            say_hex("p\npower 0x18=", hw_read8(kPower), 2);
            say_hex(" 0x44=", hw_read8(kAlarms), 2);
            say("\n");
        } else if (c == 'f') {
            say_hex("f\nflash id ", flash_id(), 6);
            say("\n");
        } else {
            char line[32] = "key 0x00\n";
            const char *digits = "0123456789ABCDEF";
            // Positions 6 and 7 are the two zeros after "0x", so the key A (0x41) prints as "key
            // 0x41". Only the low 8 bits of c are shown.
            line[6] = digits[(c >> 4) & 15];
            line[7] = digits[c & 15];
            say(line);
        }
    }
}

}  // namespace

extern "C" STATUS Application_Initialize(NU_MEMORY_POOL *, NU_MEMORY_POOL *) {
    lamp_invert(0x02);
    // A lower number is a higher priority, so the watchdog task at 255 gets the processor only
    // while the demo task at 1 is suspended. Neither runs before this function returns and the
    // scheduler starts.
    NU_Create_Task(&demo_task, "demo", demo_main, 0, NU_NULL, demo_stack, sizeof demo_stack, 1, 0,
                   NU_PREEMPT, NU_START);
    NU_Create_Task(&watchdog_task, "WATCHDOG", watchdog_main, 0, NU_NULL, watchdog_stack,
                   sizeof watchdog_stack, 255, 0, NU_NO_PREEMPT, NU_START);
    return NU_SUCCESS;
}
