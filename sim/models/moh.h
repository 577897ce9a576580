// The FPGA's music-on-hold registers (0x62 to 0x72): what the CPU published. An end address
// is taken when 0x72 is strobed (from the index and the three address registers as they
// stand), a channel's music when its strobe register is written 0xF1.
#ifndef TARN_SIM_MOH_H
#define TARN_SIM_MOH_H

#include "env.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class MohRegisters {
public:
    static constexpr uint8_t kMusic1 = 0x62, kMusic2 = 0x64, kStrobe1 = 0x66, kStrobe2 = 0x68,
                             kIndex = 0x6A, kEndHigh = 0x6C, kEndMid = 0x6E, kEndLow = 0x70,
                             kEndStrobe = 0x72;
    static bool owns(uint32_t offset) { return offset >= kMusic1 && offset <= kEndStrobe; }

    explicit MohRegisters(Env &env) : env_(env) {}
    void write(uint32_t offset, uint8_t value);

    struct Publication {
        uint8_t index;
        uint32_t end;  // 23 bits, as the FPGA took them
    };
    // The end address last published for FPGA music index 0 to 7.
    std::optional<uint32_t> end(int index) const { return ends_.at(static_cast<std::size_t>(index)); }
    const std::vector<Publication> &publications() const { return publications_; }
    // The music register value a channel (1 or 2) took at its last strobe.
    std::optional<uint8_t> channel_music(int channel) const {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }

private:
    Env &env_;
    std::array<uint8_t, 0x20> regs_{};
    std::array<std::optional<uint32_t>, 8> ends_{};
    std::array<std::optional<uint8_t>, 2> channels_{};
    std::vector<Publication> publications_;
};

}  // namespace sim

#endif
