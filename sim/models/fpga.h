// The card's programmable logic as the CPU sees it: a byte-register window at 0xFC000000
// (and a second one at 0xFC010000). Registers with behaviour: lamps, board watchdog,
// switches, identification, version nibbles, power lines, SPI flash owner; the others
// keep and log what is written until their devices are modelled.
#ifndef TARN_SIM_FPGA_H
#define TARN_SIM_FPGA_H

#include "dsp_channel.h"
#include "env.h"
#include "lamps.h"
#include "moh.h"
#include "watchdog.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

// The card's switches and identity, fixed for one boot.
struct BoardSettings {
    bool load_switch = false;
    bool load_switch2 = false;
    uint8_t dip = 0x06;      // bit 1 = 0 test mode, bit 2 = 0 hardware console switch on
    uint8_t rotary = 0;
    uint8_t board_id = 0;    // register 0x08 bits 0-3 (bit 3: second-board variant)
    uint8_t card_variant = 0;  // register 0x10 bit 0
    uint8_t fpga_version = 0x12;
    // An unconfigured FPGA (its flash erased or partly programmed at power-on or refresh)
    // reads its version nibbles as 0.
    bool fpga_configured = true;
};

// What the power supervision sees; changed by the scenario while the card runs.
struct PowerLines {
    bool switch_off = false;  // the power switch asks for off
    bool mains_fail = false;
    bool system_battery_alarm = false;
    bool backup_battery_alarm = false;
    bool fan_alarm = false;
};

class Fpga {
public:
    static constexpr uint32_t kBase = 0xFC000000;
    static constexpr uint32_t kBase2 = 0xFC010000;
    static constexpr uint32_t kWindow = 0x10000;

    static constexpr uint8_t kLoad2 = 0x06, kBoardId = 0x08, kVariant = 0x10, kPower = 0x18,
                             kWatchdogEnable = 0x26, kWatchdogKick = 0x28, kLoad = 0x2A,
                             kVersionHigh = 0x3C, kVersionLow = 0x3E, kAlarms = 0x44,
                             kLamps = 0x46, kDip = 0x48, kRotary = 0x5A, kSpiOwner = 0x60;

    Fpga(Env &env, Lamps &lamps, Watchdog &watchdog, BoardSettings settings = {});

    uint8_t read(uint32_t offset);
    void write(uint32_t offset, uint8_t value);
    // The second window: plain registers.
    uint8_t read2(uint32_t offset) const { return window2_[offset % kWindow]; }
    void write2(uint32_t offset, uint8_t value);

    // The CPLD's DSP channel: its registers go to the channel, and it watches the DSPs'
    // reset lines (which keep recording their writes).
    void attach(DspChannel &channel) { dsp_ = &channel; }

    PowerLines &power() { return power_; }
    BoardSettings &settings() { return settings_; }
    // The SPI flash belongs to the CPU while register 0x60 holds 0.
    bool cpu_owns_flash() const { return plain_[kSpiOwner] == 0; }
    // The music-on-hold registers: end addresses and channel music as published.
    const MohRegisters &moh() const { return moh_; }
    // Last value written to the shutdown register (-1: never written in this boot).
    int shutdown_register() const { return shutdown_; }
    // Every write to a register without behaviour of its own, in order.
    const std::vector<std::pair<uint32_t, uint8_t>> &recorded() const { return recorded_; }

private:
    static constexpr std::size_t kRecordLimit = 1 << 16;  // a long download keeps its start
    void record(uint32_t offset, uint8_t value);

    Env &env_;
    Lamps &lamps_;
    Watchdog &watchdog_;
    BoardSettings settings_;
    PowerLines power_;
    MohRegisters moh_{env_};
    std::vector<uint8_t> plain_;
    std::vector<uint8_t> window2_;
    std::vector<std::pair<uint32_t, uint8_t>> recorded_;
    int shutdown_ = -1;
    DspChannel *dsp_ = nullptr;
};

}  // namespace sim

#endif
