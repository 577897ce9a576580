// What a device model needs from the card around it: virtual time, events, the trace and
// the card's reset. The card provides the host platform's version; unit tests a small fake.
#ifndef TARN_SIM_ENV_H
#define TARN_SIM_ENV_H

#include <host/card.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

using host::Nanoseconds;

class Env {
public:
    virtual ~Env() = default;
    virtual Nanoseconds now() = 0;
    virtual uint64_t schedule_at(Nanoseconds at, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
    virtual void trace(const std::string &name, const std::string &values) = 0;
    // Called from an event: the card resets for this reason; the boot ends.
    virtual void reset(host::Outcome why) = 0;
};

std::string hex(uint32_t value, int digits = 2);

}  // namespace sim

#endif
