// The SoC's global utilities block at 0xFFEE0000: the POR configuration register with the
// board revision in its top four bits, and the reset control register (2 = hard reset).
#ifndef TARN_SIM_GUTS_H
#define TARN_SIM_GUTS_H

#include "env.h"

#include <cstdint>
#include <map>

namespace sim {

class Guts {
public:
    static constexpr uint32_t kBase = 0xFFEE0000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kGpporcr = 0x20, kRstcr = 0xB0;
    // The reset takes effect a moment after the request, as the hardware does.
    static constexpr Nanoseconds kResetDelay = host::kMicrosecond;

    // revision: 1 to 16, the board revision the system computes.
    Guts(Env &env, unsigned revision = 1) : env_(env), gpporcr_((revision - 1u) << 28) {}

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

private:
    Env &env_;
    uint32_t gpporcr_;
    std::map<uint32_t, uint32_t> plain_;
    bool resetting_ = false;
};

}  // namespace sim

#endif
