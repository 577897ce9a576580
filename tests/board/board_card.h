// A card for the board class's tests: register blocks for the FPGA window, the GPIO data
// register and the SoC's GUTS block that remember their contents and log every write, and
// a way to run a piece of system code in a task on the powered card.
#ifndef TARN_TESTS_BOARD_CARD_H
#define TARN_TESTS_BOARD_CARD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/card.h"

namespace board_test {

constexpr uint32_t kFpga = 0xFC000000;
constexpr uint32_t kGpioData = 0xFFE0F008;
constexpr uint32_t kGpporcr = 0xFFEE0020;
constexpr uint32_t kRstcr = 0xFFEE00B0;

struct Write {
    host::Nanoseconds time;
    uint32_t address;
    uint32_t value;
};

// Powers the card on and runs body in a task (priority 10, preemptive) until it returns,
// the boot ends or span of virtual time has passed; finished tells whether it returned.
// Before power-on, setup runs inside the application entry (as board set-up would).
host::BootResult runInTask(std::function<void()> body, host::Nanoseconds span, std::function<void()> setup,
                           bool *finished);

class BoardCard {
public:
    // Puts the register blocks and the console on the bus. Once per process.
    BoardCard();
    ~BoardCard();

    // Media for the next run(): a freshly formatted SD card (drive C:) and USB stick (A:).
    void withSdCard();
    void withUsbStick();

    uint8_t fpga[0x100] = {};
    uint32_t gpio = 0;
    uint32_t gpporcr = 0;

    std::vector<Write> writes;
    // A write of 2 to RSTCR resets the card: the console's text at that moment.
    bool reset = false;
    std::string consoleAtReset;

    // runInTask on this card, with its media.
    host::BootResult run(std::function<void()> body, host::Nanoseconds span = 10 * host::kSecond,
                         std::function<void()> setup = {});
    bool finished() const { return finished_; }

    // Writes to one address, in order; and their values alone.
    std::vector<Write> writesTo(uint32_t address) const;
    std::vector<uint32_t> valuesWritten(uint32_t address) const;
    std::string console() const;

    static BoardCard *current;
    std::string sdImage, usbImage;
    bool finished_ = false;
};

}  // namespace board_test

#endif
