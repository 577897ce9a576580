// The SoC's eSPI controller at 0xFFE07000, with the flash on chip select 0. A write to
// SPCOM opens a transaction of its length; each word written to SPITF shifts its bytes
// (most significant first) through the selected device and puts as many received bytes
// into the receive FIFO; the chip is deselected when the length is done or when the
// controller is disabled. The flash answers only while the CPU owns it (FPGA register 0x60).
#ifndef TARN_SIM_ESPI_H
#define TARN_SIM_ESPI_H

#include "spi_flash.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace sim {

class Espi {
public:
    static constexpr uint32_t kBase = 0xFFE07000;
    static constexpr uint32_t kSize = 0x30;
    static constexpr uint32_t kMode = 0x00, kEvent = 0x04, kMask = 0x08, kCommand = 0x0C,
                              kTransmit = 0x10, kReceive = 0x14, kCsMode0 = 0x20;
    static constexpr uint32_t kEnable = 0x80000000;
    static constexpr uint32_t kTxNotFull = 0x100, kRxNotEmpty = 0x200, kDone = 0x4000;
    static constexpr std::size_t kFifo = 32;

    Espi(SpiFlash &flash, std::function<bool()> cpu_owns_flash)
        : flash_(flash), cpu_owns_(std::move(cpu_owns_flash)) {}

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    // Bytes lost because the receive FIFO was full (a driver that never reads).
    std::size_t overruns() const { return overruns_; }

private:
    void end_transaction();
    uint8_t shift(uint8_t out);

    SpiFlash &flash_;
    std::function<bool()> cpu_owns_;
    uint32_t mode_ = 0, mask_ = 0, command_ = 0, events_ = 0;
    uint32_t cs_mode_[4] = {};
    uint32_t remaining_ = 0;
    int chip_ = -1;
    bool flash_selected_ = false;
    std::deque<uint8_t> rx_;
    std::size_t overruns_ = 0;
};

}  // namespace sim

#endif
