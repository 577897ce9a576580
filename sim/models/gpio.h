// The SoC's GPIO block at 0xFFE0F000: direction, open-drain and data registers. A line's
// level: a push-pull output drives its latch; an open-drain output pulls low on 0 and is
// released on 1 (then a device on the line may hold it low); an input reads what the
// outside drives. Lines used: the USB lamp (0x00200000, lit when 0), VOIPDB present
// (0x00080000, input), USB reset (0x00010000), PHY reset (0x00040000), and the I2C lines
// to the FPGA (SDA 0x02000000, SCL 0x04000000, open drain).
#ifndef TARN_SIM_GPIO_H
#define TARN_SIM_GPIO_H

#include "lamps.h"

#include <cstdint>
#include <functional>

namespace sim {

class Gpio {
public:
    static constexpr uint32_t kBase = 0xFFE0F000;
    static constexpr uint32_t kSize = 0x20;
    static constexpr uint32_t kDir = 0x00, kOdr = 0x04, kDat = 0x08;
    static constexpr uint32_t kUsbLamp = 0x00200000, kVoipDb = 0x00080000, kUsbReset = 0x00010000,
                              kPhyReset = 0x00040000, kSda = 0x02000000, kScl = 0x04000000;

    Gpio(Lamps &lamps, bool voipdb_present = false);

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    // The level of every line as the outside sees it.
    uint32_t levels() const;
    // A device on the lines: holds the given lines low (open-drain wired-AND), and is told
    // after every register write (an I2C slave follows SCL and SDA this way).
    void hold_low(uint32_t lines, bool low);
    void on_write(std::function<void(uint32_t levels)> listener) { listener_ = std::move(listener); }
    // Inputs driven from outside (VOIPDB present and any line configured as an input).
    void drive_input(uint32_t lines, bool high);

private:
    Lamps &lamps_;
    uint32_t regs_[kSize / 4] = {};
    uint32_t external_high_ = 0;
    uint32_t held_low_ = 0;
    std::function<void(uint32_t)> listener_;
};

}  // namespace sim

#endif
