// The simulated card with its own eSPI controller, SPI flash and FPGA models, and a way to
// run system code in a task on it. The flash starts erased.
#ifndef TARN_TESTS_SPIFLASH_SF_CARD_H
#define TARN_TESTS_SPIFLASH_SF_CARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "host/card.h"

namespace sftest {

using Bytes = std::vector<uint8_t>;

class SfCard {
public:
    enum Media { NoMedia, SdCard, SdCardAndStick };
    explicit SfCard(Media media = NoMedia);
    ~SfCard();

    // Powers on and runs body in task "TEST" until it returns, the boot ends or limit has
    // passed; answers whether it returned.
    bool run(std::function<void()> body, host::Nanoseconds limit = 60 * host::kSecond);

    // The console since power-on, with the UART's "\r\n" as "\n".
    std::string console() const;
    void put(uint32_t offset, const Bytes &bytes);
    Bytes at(uint32_t offset, std::size_t length) const;
    uint8_t owner() { return card.fpga.read(0x60); }
    // A part that erases in 100 us and programs in 20 us: the driver still waits for each.
    void quickPart() { card.flash.set_times(100 * host::kMicrosecond, 20 * host::kMicrosecond); }
    // The flash transactions from now on (their bytes as the part received them).
    void recordTransactions() { card.flash.record_transactions(true); }
    const std::vector<Bytes> &transactions() const { return card.flash.transactions(); }

    sim::Card card{sim::BoardSettings{}};
    std::string sdImage, usbImage;
};

// A WAVE image: a 44-byte header whose "data" id stands at offset 36 with the stated length
// (the data's own by default), then the data.
Bytes wave(const Bytes &data, int64_t statedLength = -1);
// Sound-like data: n bytes of a pattern that differs by seed.
Bytes sound(std::size_t n, uint8_t seed);

// In the running task: writes a file on a drive as a file user ("C:\\X.WAV").
void writeFile(const std::string &path, const Bytes &bytes);

}  // namespace sftest

#endif
