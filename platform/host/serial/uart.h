// A 16550-style UART: the receive side fed by the host at the line's pace, the transmit
// side handing bytes to the host as the card writes them. Internal to the serial library.
//
// The host side has two ways in. send_to_card() puts bytes on the line at once, as a test
// does that injects them: whatever finds the receive FIFO full is an overrun, lost and
// counted. hold_for_card() is a sender with hardware flow control (a terminal program, a
// script): its bytes wait until the card's driver asserts RTS and the FIFO has room for
// every byte already on its way, so none of them can overrun it.
#ifndef TARN_SERIAL_UART_H
#define TARN_SERIAL_UART_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "host/card.h"

namespace host::serial {

// Register offsets and bits (DLAB clear unless noted).
enum : uint32_t { kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7 };
enum : uint8_t {
    kIerRxData = 0x01,
    kLcrDlab = 0x80,
    kMcrDtr = 0x01,
    kMcrRts = 0x02,
    kLsrDataReady = 0x01,
    kLsrOverrun = 0x02,
    kLsrThrEmpty = 0x20,
    kLsrTxEmpty = 0x40,
};

class Uart {
public:
    static constexpr unsigned kFifoSize = 16;

    // Register access (offset within the block).
    uint8_t read(uint32_t offset);
    void write(uint32_t offset, uint8_t value);

    // Host side of the line: queue bytes that arrive one byte time apart.
    void send_to_card(Nanoseconds at, std::string bytes);
    // Host side with flow control: bytes that go on the line as the card can take them.
    void hold_for_card(std::string_view bytes);
    // The flow-controlled bytes not yet on the line.
    std::string held() const { return std::string(held_.begin(), held_.end()); }

    // When the transmitter has sent everything written so far.
    Nanoseconds transmit_done_at() const { return tx_done_at_; }
    uint64_t overruns() const { return overruns_; }

    std::function<void(uint8_t)> on_transmit;

private:
    void arrive();
    void schedule_arrival();
    void release_held();
    void update_interrupt();

    struct OnLine {
        Nanoseconds arrives;
        uint8_t byte;
    };
    std::deque<OnLine> line_;        // on the wire, not yet received
    Nanoseconds line_free_at_ = 0;  // when the last queued byte has arrived
    bool arrival_pending_ = false;
    std::deque<uint8_t> held_;  // waiting for RTS and room in the FIFO
    std::deque<uint8_t> rx_;   // receive FIFO
    bool irq_raised_ = false;
    bool overrun_flag_ = false;
    uint64_t overruns_ = 0;
    Nanoseconds tx_done_at_ = 0;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0, dll_ = 0, dlm_ = 0;
};

// The console UART of this boot.
Uart &console_uart();

}  // namespace host::serial

#endif
