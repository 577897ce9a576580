#include "gpio.h"

namespace sim {

Gpio::Gpio(Lamps &lamps, bool voipdb_present) : lamps_(lamps) {
    // As the first-stage loader leaves them: lamp and reset lines are outputs, the lamp
    // dark, the PHY out of reset.
    regs_[kDir / 4] = kUsbLamp | kUsbReset | kPhyReset;
    regs_[kDat / 4] = kUsbLamp | kPhyReset;
    // Undriven inputs and released open-drain lines float high (pull-ups).
    external_high_ = ~0u;
    if (!voipdb_present) external_high_ &= ~kVoipDb;
}

uint32_t Gpio::levels() const {
    uint32_t dir = regs_[kDir / 4], odr = regs_[kOdr / 4], dat = regs_[kDat / 4];
    uint32_t push_pull = dir & ~odr;
    uint32_t open_drain = dir & odr;
    uint32_t level = (push_pull & dat) | (~dir & external_high_) | (open_drain & dat & external_high_);
    return level & ~(held_low_ & ~push_pull);
}

uint32_t Gpio::read(uint32_t offset) const {
    if (offset == kDat) {
        // Outputs read back their latch, except open-drain lines, which read the line.
        uint32_t dir = regs_[kDir / 4], odr = regs_[kOdr / 4];
        uint32_t latch_read = dir & ~odr;
        return (regs_[kDat / 4] & latch_read) | (levels() & ~latch_read);
    }
    return offset < kSize ? regs_[offset / 4] : 0;
}

void Gpio::write(uint32_t offset, uint32_t value) {
    if (offset >= kSize) return;
    regs_[offset / 4] = value;
    if (offset == kDat) lamps_.set(Lamps::kUsb, (value & kUsbLamp) ? 0 : Lamps::kUsb);
    if (listener_) listener_(levels());
}

void Gpio::hold_low(uint32_t lines, bool low) {
    held_low_ = low ? (held_low_ | lines) : (held_low_ & ~lines);
}

void Gpio::drive_input(uint32_t lines, bool high) {
    external_high_ = high ? (external_high_ | lines) : (external_high_ & ~lines);
}

}  // namespace sim
