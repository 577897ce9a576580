// Virtual time against wall time in fast pacing: a card idling with the system's task set
// (a priority-1 task sleeping one tick at a time, the priority-255 watchdog task retriggering
// every tick, three 200 ms periodic timers) for 60 virtual seconds. Goal: at least 1000
// virtual seconds per wall second.
#include <chrono>
#include <cstdio>

#include "host/card.h"
#include "host/kernel.h"
#include "nucleus.h"

namespace {

NU_TASK boot, watchdog;
NU_TIMER timers[3];
uint8_t boot_stack[16384], watchdog_stack[8192];
unsigned long polls = 0;

void sleeper(UNSIGNED, VOID *) {
    for (;;) NU_Sleep(1);
}

void poll(UNSIGNED) { polls++; }

STATUS application(NU_MEMORY_POOL *, NU_MEMORY_POOL *) {
    NU_Create_Task(&boot, "boot", sleeper, 0, nullptr, boot_stack, sizeof boot_stack, 1, 0,
                   NU_PREEMPT, NU_START);
    const char *names[] = {"POWERSW", "POWERSRC", "POWERBAK"};
    for (int i = 0; i < 3; i++) {
        NU_Create_Timer(&timers[i], names[i], poll, 0, static_cast<UNSIGNED>(i + 1), 20,
                        NU_ENABLE_TIMER);
    }
    return NU_Create_Task(&watchdog, "WATCHDOG", sleeper, 0, nullptr, watchdog_stack,
                          sizeof watchdog_stack, 255, 0, NU_NO_PREEMPT, NU_START);
}

}  // namespace

int main() {
    constexpr host::Nanoseconds kSpan = 60 * host::kSecond;
    host::set_test_application(application);
    auto start = std::chrono::steady_clock::now();
    host::power_on(host::Pacing::Fast);
    host::BootResult r = host::run_for(kSpan);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double virt = static_cast<double>(host::now()) / host::kSecond;
    std::printf("kernel_idle: %.1f virtual s in %.4f wall s = %.0f virtual s per wall s "
                "(goal 1000); %u ticks, %lu timer expirations\n",
                virt, wall, virt / wall, static_cast<unsigned>(TMD_System_Clock), polls);
    bool ok = r.outcome == host::Outcome::TimeLimit && TMD_System_Clock >= 5999;
    if (!ok) std::printf("kernel_idle: the card did not idle as expected\n");
    return ok ? 0 : 1;
}
