/*
 * Models a register block in which plain writes only store a byte and strobe writes publish what
 * the other registers hold at that moment. The data registers must therefore be written before
 * their strobe.
 */
#include "moh.h"

namespace sim {

void MohRegisters::write(uint32_t offset, uint8_t value) {
    // The old value makes strobes edge-triggered: writing 1 over 1 publishes nothing.
    uint8_t previous = regs_[offset - kMusic1];
    regs_[offset - kMusic1] = value;
    auto reg = [this](uint8_t r) { return regs_[r - kMusic1]; };
    switch (offset) {
    case kEndStrobe:
        if (value == 1 && previous != 1) {
            uint8_t index = reg(kIndex);
            // Bytes 0x85, 0x12, 0x34 give 0x051234.
            uint32_t end = uint32_t(reg(kEndHigh) & 0x7F) << 16 | uint32_t(reg(kEndMid)) << 8 | reg(kEndLow);
            // An index above 7 is still recorded in publications_.
            if (index < ends_.size()) ends_[index] = end;
            publications_.push_back({index, end});
            env_.trace("moh-end", "index=" + std::to_string(index) + " end=" + hex(end, 6));
        }
        return;
    case kStrobe1:
    case kStrobe2:
        if (value == 0xF1 && previous != 0xF1) {
            int channel = offset == kStrobe1 ? 1 : 2;
            uint8_t music = reg(channel == 1 ? kMusic1 : kMusic2);
            channels_[static_cast<std::size_t>(channel - 1)] = music;
            env_.trace("moh-channel", "channel=" + std::to_string(channel) + " music=" + hex(music));
        }
        return;
    default: return;
    }
}

}  // namespace sim
