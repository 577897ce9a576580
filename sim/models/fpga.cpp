/*
 * Serves the CPU's byte accesses to the two FPGA windows. Switch, identity and power registers are
 * computed from the settings and lines at each read, while lamp, watchdog and shutdown writes act
 * on their models at once. Other offsets go to the DSP channel if one is attached, or to plain
 * storage with a bounded log of the writes. Without attach(), the channel's registers behave as
 * plain ones.
 */
#include "fpga.h"

namespace sim {

Fpga::Fpga(Env &env, Lamps &lamps, Watchdog &watchdog, BoardSettings settings)
    : env_(env), lamps_(lamps), watchdog_(watchdog), settings_(settings),
      plain_(kWindow, 0), window2_(kWindow, 0) {
    plain_[kLamps] = 0xFF;    // every lamp dark
    plain_[kSpiOwner] = 1;    // the FPGA holds the flash until the CPU asks for it
}

// The registers with behaviour of their own first: the lamps' is read and written around
// every file transfer. The DSP channel's and the plain ones come after.
uint8_t Fpga::read(uint32_t offset) {
    offset %= kWindow;
    switch (offset) {
    case kLoad2: return settings_.load_switch2 ? 1 : 0;
    case kBoardId: return settings_.board_id & 0x0F;
    case kVariant: return settings_.card_variant & 1;
    case kPower: {
        // Before the first write shutdown_ is -1, so bit 0 reads 0. Bit 1 is inverted: after a 1
        // is written, with the switch on and mains present, the register reads 0x03.
        uint8_t v = static_cast<uint8_t>(shutdown_ == 1 ? 1 : 0);
        if (!power_.switch_off) v |= 0x02;
        if (power_.mains_fail) v |= 0x04;
        return v;
    }
    case kLoad: return settings_.load_switch ? 1 : 0;
    case kVersionHigh: return settings_.fpga_configured ? (settings_.fpga_version >> 4) & 0x0F : 0;
    case kVersionLow: return settings_.fpga_configured ? settings_.fpga_version & 0x0F : 0;
    case kAlarms: {
        uint8_t v = 0;
        if (power_.backup_battery_alarm) v |= 0x01;
        if (power_.fan_alarm) v |= 0x02;
        // Active low, unlike the two bits above: with no alarm the register reads 0x04.
        if (!power_.system_battery_alarm) v |= 0x04;
        return v;
    }
    case kLamps: return plain_[kLamps];
    case kDip: return settings_.dip & 0x0F;
    case kRotary: return settings_.rotary & 0x0F;
    default:
        if (dsp_ && DspChannel::owns(offset)) return dsp_->read(offset);
        return plain_[offset];
    }
}

void Fpga::write(uint32_t offset, uint8_t value) {
    offset %= kWindow;
    switch (offset) {
    case kPower:
        // The initial -1 matches neither value, so the first write is traced even when it is 0.
        if (shutdown_ != (value & 1)) env_.trace("shutdown", (value & 1) ? "disabled" : "enabled");
        shutdown_ = value & 1;
        return;
    case kWatchdogEnable: watchdog_.enable(value & 1); return;
    case kWatchdogKick:
        if (value == 5) watchdog_.retrigger();
        return;
    case kLamps: {
        plain_[kLamps] = value;
        // A lamp is lit while its bit is 0.
        lamps_.set(0x1F, static_cast<uint8_t>(~value & 0x1F));
        return;
    }
    case kSpiOwner:
        if (plain_[offset] != value) env_.trace("spi-owner", value == 0 ? "cpu" : "fpga");
        plain_[offset] = value;
        return;
    default:
        if (dsp_ && DspChannel::owns(offset)) return dsp_->write(offset, value);
        // No return here: the reset lines are only watched, so the write must still reach plain
        // storage and the log.
        if (dsp_ && (offset == DspChannel::kDspReset || offset == DspChannel::kHighwayReset)) dsp_->reset_line(offset, value);
        if (MohRegisters::owns(offset)) moh_.write(offset, value);
        plain_[offset] = value;
        record(offset, value);
        return;
    }
}

void Fpga::write2(uint32_t offset, uint8_t value) {
    window2_[offset % kWindow] = value;
    // Logged above the first window's range: offset 0x10 here appears as 0x10010.
    record(kWindow + offset % kWindow, value);
}

void Fpga::record(uint32_t offset, uint8_t value) {
    if (recorded_.size() < kRecordLimit) recorded_.emplace_back(offset, value);
}

}  // namespace sim
