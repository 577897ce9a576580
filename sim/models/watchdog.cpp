#include "watchdog.h"

namespace sim {

Watchdog::~Watchdog() {
    if (event_) env_.cancel(event_);
}

void Watchdog::arm() {
    if (event_) env_.cancel(event_);
    last_kick_ = env_.now();
    event_ = env_.schedule_at(last_kick_ + timeout_, [this] {
        event_ = 0;
        env_.trace("watchdog", "timeout");
        env_.reset(host::Outcome::Watchdog);
    });
}

void Watchdog::enable(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    env_.trace("watchdog", on ? "enable" : "disable");
    traced_gap_ = 0;
    if (on) {
        arm();
    } else if (event_) {
        env_.cancel(event_);
        event_ = 0;
    }
}

void Watchdog::retrigger() {
    if (!enabled_) return;
    Nanoseconds gap = env_.now() - last_kick_;
    // A steady retrigger is one line; a change of rhythm by a millisecond or more another
    // (a tick's retrigger wobbles by a microsecond around 10 ms).
    Nanoseconds drift = gap > traced_gap_ ? gap - traced_gap_ : traced_gap_ - gap;
    if (drift >= host::kMillisecond || traced_gap_ == 0) {
        traced_gap_ = gap ? gap : 1;
        env_.trace("watchdog-retrigger", "gap=" + std::to_string(gap / host::kMicrosecond) + "us");
    }
    arm();
}

}  // namespace sim
