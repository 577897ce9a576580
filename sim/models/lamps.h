// The card's lamps, by the masks the system uses: 0x01-0x10 in FPGA register 0x46 and the
// USB lamp 0x20 on a GPIO line. Every change is a trace event "lamp" and goes to the
// observer (tarnsim's status line at a terminal).
#ifndef TARN_SIM_LAMPS_H
#define TARN_SIM_LAMPS_H

#include "env.h"

#include <cstdint>
#include <functional>

namespace sim {

class Lamps {
public:
    static constexpr uint8_t kUsb = 0x20;
    static constexpr uint8_t kAll = 0x3F;

    explicit Lamps(Env &env) : env_(env) {}
    // Sets the lit state of the lamps in mask from lit (bits outside mask unchanged).
    void set(uint8_t mask, uint8_t lit);
    uint8_t lit() const { return lit_; }
    bool is_lit(uint8_t mask) const { return (lit_ & mask) == mask; }
    void on_change(std::function<void(uint8_t lit)> observer) { observer_ = std::move(observer); }

private:
    Env &env_;
    uint8_t lit_ = 0;
    std::function<void(uint8_t)> observer_;
};

}  // namespace sim

#endif
