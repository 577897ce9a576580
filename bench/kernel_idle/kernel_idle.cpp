// Virtual time against wall time in fast pacing: a card idling with the system's task set
// (a priority-1 task sleeping one tick at a time, the priority-255 watchdog task retriggering
// every tick, three 200 ms periodic timers), 60 virtual seconds at a time, several times in
// one power-on; the median and the best are printed. Goal: at least 10,000 virtual seconds
// per wall second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/card.h"
#include "host/kernel.h"
#include "nucleus.h"

namespace {

constexpr double kGoal = 10000;
constexpr int kWindows = 9;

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
    host::power_on(host::Pacing::Fast);
    std::vector<double> rates;
    bool ok = true;
    for (int i = 0; i < kWindows && ok; i++) {
        UNSIGNED ticks = TMD_System_Clock;
        auto start = std::chrono::steady_clock::now();
        host::BootResult r = host::run_for(kSpan);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back(kSpan / double(host::kSecond) / wall);
        ok = r.outcome == host::Outcome::TimeLimit && TMD_System_Clock - ticks >= 5999;
    }
    if (!ok) {
        std::printf("kernel_idle: the card did not idle as expected\n");
        return 1;
    }
    std::sort(rates.begin(), rates.end());
    double load = -1;
    if (getloadavg(&load, 1) < 1) load = -1;
    std::printf("kernel_idle: %d windows of 60 virtual s: median %.0f virtual s per wall s, best %.0f "
                "(goal %.0f); %u ticks, %lu timer expirations; load average %.1f\n",
                kWindows, rates[kWindows / 2], rates.back(), kGoal, static_cast<unsigned>(TMD_System_Clock),
                polls, load);
    return 0;
}
