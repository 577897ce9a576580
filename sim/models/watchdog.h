// The board watchdog: once enabled it resets the card unless retriggered within its
// time-out. Traced: enable and disable, the retrigger gap whenever it changes, the time-out.
#ifndef TARN_SIM_WATCHDOG_H
#define TARN_SIM_WATCHDOG_H

#include "env.h"

namespace sim {

class Watchdog {
public:
    static constexpr Nanoseconds kTimeout = 1600 * host::kMillisecond;

    explicit Watchdog(Env &env, Nanoseconds timeout = kTimeout) : env_(env), timeout_(timeout) {}
    ~Watchdog();
    void enable(bool on);
    void retrigger();
    bool enabled() const { return enabled_; }

private:
    void arm();

    Env &env_;
    Nanoseconds timeout_;
    bool enabled_ = false;
    uint64_t event_ = 0;
    Nanoseconds last_kick_ = 0;
    Nanoseconds traced_gap_ = 0;
};

}  // namespace sim

#endif
