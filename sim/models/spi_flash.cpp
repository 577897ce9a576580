/*
 * Simulates a serial flash one chip-select transaction at a time. select() clears the transaction
 * state, transfer() exchanges one byte and answers status, identity and data reads at once, and
 * deselect() carries out write enable, program and erase. Data changes immediately at deselect,
 * while busy_until_ models the time it takes. Planned power cuts and stalls are counted down as
 * operations start, and after a cut dead_ makes the part unresponsive.
 */
#include "spi_flash.h"

#include "image_file.h"

#include <algorithm>

namespace sim {
namespace {
constexpr uint8_t kWriteEnable = 0x06, kWriteDisable = 0x04, kReadStatus = 0x05, kProgram = 0x02,
                  kErase = 0x20, kRead = 0x03, kFastRead = 0x0B, kJedec = 0x9F;
}

SpiFlash::SpiFlash(Env &env, std::array<uint8_t, 3> jedec)
    : env_(env), jedec_(jedec), data_(kSize) {}

bool SpiFlash::busy() const { return hold_busy_ || env_.now() < busy_until_; }

bool SpiFlash::operation_starts() {
    // A count of 2 lets two operations through; the third finds 0 and is cut before it touches the
    // data. -1 means no cut is planned.
    if (cut_after_ == 0) {
        cut_after_ = -1;
        dead_ = true;
        env_.trace("spi-flash", "power cut after " + std::to_string(operations_) + " operations");
        if (on_cut_) on_cut_();
        return false;
    }
    if (cut_after_ > 0) --cut_after_;
    ++operations_;
    return true;
}

Nanoseconds SpiFlash::busy_time(Nanoseconds normal) {
    if (stall_after_ < 0) return normal;
    // The decrement past 0 makes the stall happen once: from 1, the first operation is normal, the
    // second stalls, and the -1 left behind keeps later ones normal.
    if (stall_after_-- > 0) return normal;
    env_.trace("spi-flash", "stalled for " + std::to_string(stall_time_ / host::kMicrosecond) + " us");
    return stall_time_;
}

// Valid only once the opcode and three address bytes, high byte first, are in command_.
uint32_t SpiFlash::address() const {
    return (uint32_t(command_[1]) << 16 | uint32_t(command_[2]) << 8 | command_[3]) % kSize;
}

void SpiFlash::select() {
    selected_ = true;
    if (recording_) transactions_.emplace_back();
    command_.clear();
    count_ = 0;
    page_used_.fill(false);
}

uint8_t SpiFlash::transfer(uint8_t in) {
    if (!selected_ || dead_) return 0xFF;
    if (recording_ && !transactions_.empty()) transactions_.back().push_back(in);
    std::size_t index = count_++;
    // Five bytes cover the opcode, the address and the fast-read dummy; count_ carries the full
    // length.
    if (command_.size() < 5) command_.push_back(in);
    uint8_t op = command_[0];
    if (op == kReadStatus) {
        // Evaluated for each byte, so a long status read sees the busy bit drop within one
        // transaction.
        return index == 0 ? 0xFF : static_cast<uint8_t>((busy() ? 1 : 0) | (wel_ ? 2 : 0));
    }
    if (busy()) return 0xFF;  // a busy part ignores everything else
    switch (op) {
    case kJedec:
        return (index >= 1 && index <= 3) ? jedec_[index - 1] : (index == 0 ? 0xFF : 0x00);
    case kRead:
    case kFastRead: {
        std::size_t first = op == kRead ? 4 : 5;
        if (index < first) return 0xFF;
        uint32_t a = (address() + static_cast<uint32_t>(index - first)) % kSize;
        return data_[a];
    }
    case kProgram:
        if (index >= 4) {
            // The page buffer wraps: byte k goes to the page offset (start + k) mod 256.
            uint32_t start = address() % kPage;
            // From page offset 0xFE, data bytes land in 0xFE, 0xFF, 0x00 and 0x01; a byte that
            // comes round to a used slot replaces the earlier one.
            uint32_t slot = (start + static_cast<uint32_t>(index - 4)) % kPage;
            page_[slot] = in;
            page_used_[slot] = true;
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void SpiFlash::deselect() {
    if (!selected_) return;
    selected_ = false;
    // Commands ending while the part is busy are lost, write enable included.
    if (command_.empty() || busy() || dead_) return;
    uint8_t op = command_[0];
    switch (op) {
    case kJedec: env_.trace("spi-flash", "jedec"); break;
    case kRead:
    case kFastRead:
        if (command_.size() >= 4) {
            std::size_t first = op == kRead ? 4 : 5;
            env_.trace("spi-flash", "read " + hex(address(), 6) + " n=" +
                                        std::to_string(count_ > first ? count_ - first : 0));
        }
        break;
    case kWriteEnable: wel_ = true; break;
    case kWriteDisable: wel_ = false; break;
    case kProgram: {
        bool any = std::find(page_used_.begin(), page_used_.end(), true) != page_used_.end();
        if (!wel_ || command_.size() < 4) break;
        // The write enable is spent even when no data byte came or the power is cut.
        wel_ = false;
        // An empty program stops before operation_starts(), so it does not count towards a planned
        // cut.
        if (!any || !operation_starts()) break;
        uint32_t base = address() & ~(kPage - 1);
        env_.trace("spi-flash", "program " + hex(address(), 6) + " n=" + std::to_string(count_ - 4));
        for (uint32_t i = 0; i < kPage; ++i)
            if (page_used_[i]) data_[base + i] &= page_[i];  // programming only clears bits
        dirty_ = true;
        busy_until_ = env_.now() + busy_time(program_time_);
        break;
    }
    case kErase: {
        if (!wel_ || command_.size() < 4) break;
        wel_ = false;
        if (!operation_starts()) break;
        uint32_t base = address() & ~(kSector - 1);
        env_.trace("spi-flash", "erase " + hex(base, 6));
        // The early change cannot be read back, since reads answer 0xFF while busy.
        std::fill(data_.begin() + base, data_.begin() + base + kSector, 0xFF);
        dirty_ = true;
        busy_until_ = env_.now() + busy_time(erase_time_);
        break;
    }
    default: break;
    }
}

bool SpiFlash::load(const std::string &path, std::string &error) {
    if (!data_.load(path, "flash", error)) return false;
    dirty_ = false;
    return true;
}

bool SpiFlash::save(const std::string &path, std::string &error) {
    if (!data_.save(path, error)) return false;
    dirty_ = false;
    return true;
}

}  // namespace sim
