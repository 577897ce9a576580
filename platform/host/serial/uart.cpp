// The console UART model.
#include "uart.h"

#include <algorithm>

#include "host/console.h"
#include "nucleus.h"

namespace host::serial {

Uart &console_uart() {
    static Uart uart;
    return uart;
}

void Uart::send_to_card(Nanoseconds at, std::string bytes) {
    for (unsigned char c : bytes) {
        // Bytes follow each other at line speed: two sent at time 0 on an idle line arrive after
        // one and two byte times. Starting no earlier than line_free_at_ also keeps line_ sorted
        // by arrival, even if a later call passes an earlier time.
        line_free_at_ = std::max(at, line_free_at_) + console::kByteTime;
        line_.push_back({line_free_at_, c});
    }
    schedule_arrival();
}

void Uart::hold_for_card(std::string_view bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    release_held();
}

void Uart::release_held() {
    if (held_.empty() || !(mcr_ & kMcrRts)) return;
    while (!held_.empty() && rx_.size() + line_.size() < kFifoSize) {
        line_free_at_ = std::max(host::now(), line_free_at_) + console::kByteTime;
        line_.push_back({line_free_at_, held_.front()});
        held_.pop_front();
    }
    schedule_arrival();
}

void Uart::schedule_arrival() {
    // At most one event is outstanding, for the front byte; arrive() schedules the next one.
    if (arrival_pending_ || line_.empty()) return;
    arrival_pending_ = true;
    host::schedule_at(line_.front().arrives, [this] {
        // Cleared first, or the schedule_arrival() call at the end of arrive() would return
        // without scheduling.
        arrival_pending_ = false;
        arrive();
    });
}

void Uart::arrive() {
    while (!line_.empty() && line_.front().arrives <= host::now()) {
        if (rx_.size() < kFifoSize) {
            rx_.push_back(line_.front().byte);
        } else {
            ++overruns_;
            overrun_flag_ = true;
        }
        line_.pop_front();
    }
    update_interrupt();
    release_held();  // an overrun made room
    schedule_arrival();
}

// Models a level: the interrupt is raised or cleared only when the wanted state changes. Call this
// after any change to rx_ or ier_.
void Uart::update_interrupt() {
    bool want = (ier_ & kIerRxData) && !rx_.empty();
    if (want == irq_raised_) return;
    irq_raised_ = want;
    if (want)
        host::raise_interrupt(ESAL_PR_CONSOLE_VECTOR);
    else
        host::clear_interrupt(ESAL_PR_CONSOLE_VECTOR);
}

uint8_t Uart::read(uint32_t offset) {
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
    case kRbrThr: {
        if (dlab) return dll_;
        if (rx_.empty()) return 0;
        uint8_t c = rx_.front();
        rx_.pop_front();
        update_interrupt();
        release_held();
        return c;
    }
    case kIer:
        return dlab ? dlm_ : ier_;
    case kIirFcr: {
        uint8_t fifo = (fcr_ & 0x01) ? 0xC0 : 0x00;
        if ((ier_ & kIerRxData) && !rx_.empty()) return fifo | 0x04;
        return fifo | 0x01;  // nothing pending
    }
    case kLcr:
        return lcr_;
    case kMcr:
        return mcr_;
    case kLsr: {
        uint8_t lsr = 0;
        if (!rx_.empty()) lsr |= kLsrDataReady;
        if (overrun_flag_) lsr |= kLsrOverrun;
        if (host::now() >= tx_done_at_) lsr |= kLsrThrEmpty | kLsrTxEmpty;
        overrun_flag_ = false;  // reading the line status clears the error
        return lsr;
    }
    case kMsr:
        return 0xB0;  // CTS, DSR and DCD asserted: the host takes all the card sends
    case kScr:
        return scr_;
    default:
        return 0;
    }
}

void Uart::write(uint32_t offset, uint8_t value) {
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
    case kRbrThr:
        if (dlab) {
            dll_ = value;
            return;
        }
        tx_done_at_ = std::max(host::now(), tx_done_at_) + console::kByteTime;
        if (on_transmit) on_transmit(value);
        return;
    case kIer:
        if (dlab)
            dlm_ = value;
        else
            ier_ = value & 0x0F;
        update_interrupt();
        return;
    case kIirFcr:
        fcr_ = value;
        if (value & 0x02) rx_.clear();  // receive FIFO reset
        update_interrupt();
        release_held();
        return;
    case kLcr:
        lcr_ = value;
        return;
    case kMcr:
        mcr_ = value;
        release_held();
        return;
    case kScr:
        scr_ = value;
        return;
    default:
        return;
    }
}

}  // namespace host::serial
