/*
 * Moves SPI bytes at once inside the register writes, with no events or delays. A write to
 * kCommand sets chip and length, words written to kTransmit pass through shift() to the flash, and
 * the bytes that come back queue in rx_ until kReceive is read. Outside an open transaction, or
 * with the enable bit off, kTransmit does nothing.
 */
#include "espi.h"

#include <algorithm>

namespace sim {

uint8_t Espi::shift(uint8_t out) {
    // Only chip select 0 carries a device; an unselected bus reads high.
    if (chip_ != 0 || !cpu_owns_()) return 0xFF;
    // Selection waits for the first byte, so a command with no data after it never selects the
    // flash.
    if (!flash_selected_) {
        flash_.select();
        flash_selected_ = true;
    }
    return flash_.transfer(out);
}

void Espi::end_transaction() {
    if (flash_selected_) flash_.deselect();
    flash_selected_ = false;
    remaining_ = 0;
    chip_ = -1;
}

uint32_t Espi::read(uint32_t offset) {
    switch (offset) {
    case kMode: return mode_;
    case kEvent: {
        uint32_t v = events_;
        v |= kTxNotFull;  // the shifter empties the transmit FIFO at once
        if (!rx_.empty()) v |= kRxNotEmpty;
        v |= static_cast<uint32_t>(std::min(rx_.size(), kFifo)) << 24;  // RXCNT
        v |= static_cast<uint32_t>(kFifo) << 16;                         // TXCNT: free bytes
        return v;
    }
    case kMask: return mask_;
    case kCommand: return command_;
    case kReceive: {
        // Missing bytes read as zeros at the low end: with only 0xAB and 0xCD queued the word is
        // 0xABCD0000.
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!rx_.empty()) {
                b = rx_.front();
                rx_.pop_front();
            }
            word = word << 8 | b;
        }
        return word;
    }
    default:
        if (offset >= kCsMode0 && offset < kCsMode0 + 16) return cs_mode_[(offset - kCsMode0) / 4];
        return 0;
    }
}

void Espi::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case kMode: {
        bool was = mode_ & kEnable;
        mode_ = value;
        if (was && !(value & kEnable)) {
            // Disabling ends the frame and empties the FIFOs.
            end_transaction();
            rx_.clear();
        }
        return;
    }
    case kEvent: events_ &= ~value; return;  // writing ones clears latched events
    case kMask: mask_ = value; return;
    case kCommand:
        // Must come first, as it clears chip_ and remaining_. 0x40000003 then gives chip 1 and 4
        // bytes; a length field of 0 means one byte.
        end_transaction();
        command_ = value;
        chip_ = static_cast<int>(value >> 30);
        remaining_ = (value & 0xFFFF) + 1;
        return;
    case kTransmit: {
        if (!(mode_ & kEnable) || remaining_ == 0) return;
        // A length of 6 uses all of one word and the top two bytes of the next.
        for (int i = 0; i < 4 && remaining_ > 0; ++i, --remaining_) {
            uint8_t in = shift(static_cast<uint8_t>(value >> (24 - 8 * i)));
            if (rx_.size() < kFifo) rx_.push_back(in);
            else ++overruns_;
        }
        if (remaining_ == 0) {
            end_transaction();
            events_ |= kDone;
        }
        return;
    }
    default:
        if (offset >= kCsMode0 && offset < kCsMode0 + 16) cs_mode_[(offset - kCsMode0) / 4] = value;
        return;
    }
}

}  // namespace sim
