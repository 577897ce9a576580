/*
 * Simulates a parallel flash as a command state machine over a byte image. Each write cycle goes
 * to the normal or the bypass decoder, which advances step_ or starts an operation in op_. No
 * event is scheduled for the end of an operation: read(), write() and busy() first call settle(),
 * which applies the result once virtual time has reached op_.until. After a failure, failed_ keeps
 * the part in status mode until a reset. The fault switches are consulted when an operation
 * starts, except for flipped words, which act on reads.
 */
#include "nor_flash.h"

#include "image_file.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint16_t kDq7 = 0x8000, kDq6 = 0x4000, kDq5 = 0x2000;
constexpr uint8_t kUnlock1 = 0xAA, kUnlock2 = 0x55, kEraseSetup = 0x80, kSectorErase = 0x30,
                  kBypassEnter = 0x20, kBypassProgram = 0xA0, kBypassExit1 = 0x90, kReset = 0xF0;
// As an end time this is out of reach of the clock, so settle() leaves such an operation active.
constexpr Nanoseconds kNever = UINT64_MAX;

// The part decodes A10-A0 of the unlock addresses (word offsets).
bool at(uint32_t offset, uint32_t word_address) { return ((offset >> 1) & 0x7FF) == word_address; }

}  // namespace

NorFlash::NorFlash(Env &env, int sectors)
    : env_(env), sectors_(sectors), data_(static_cast<std::size_t>(sectors) * kSectorSize) {}

// An operation already under way keeps its end time, as that is computed when it starts.
void NorFlash::set_times(Nanoseconds erase, Nanoseconds program) {
    erase_time_ = erase;
    program_time_ = program;
}

uint16_t NorFlash::word(uint32_t offset) const {
    // Words are stored high byte first: bytes 0x12, 0x34 read as 0x1234.
    return static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]);
}

NorFlash::Stall NorFlash::stall_of(uint32_t offset) const {
    auto it = stalls_.find(static_cast<int>(offset / kSectorSize));
    return it == stalls_.end() ? Stall::None : it->second;
}

bool NorFlash::busy() {
    settle();
    return op_.active || failed_;
}

void NorFlash::settle() {
    // The end time itself counts as finished, so a read at exactly op_.until already sees the
    // result.
    if (!op_.active || env_.now() < op_.until) return;
    op_.active = false;
    if (op_.erase) {
        // A failed erase leaves the sector's data as it was and does not mark the image dirty.
        if (!op_.fails) std::fill_n(data_.begin() + op_.offset, kSectorSize, 0xFF);
        dirty_ |= !op_.fails;
    } else {
        // A failing program has still cleared the bits it could.
        data_[op_.offset] = static_cast<uint8_t>(op_.value >> 8);
        data_[op_.offset + 1] = static_cast<uint8_t>(op_.value);
        dirty_ = true;
    }
    if (op_.fails) {
        failed_ = true;
        env_.trace("nor-fail", (op_.erase ? "sector=" + std::to_string(op_.offset / kSectorSize)
                                          : "offset=" + hex(op_.offset, 6)) + " dq5");
    }
}

uint16_t NorFlash::read(uint32_t offset) {
    offset &= ~1u;
    ++read_cycles_;
    if (watcher_) watcher_(false, offset, 0);
    // Settling comes before the status check; otherwise a finished operation would go on answering
    // status.
    settle();
    if (op_.active || failed_) {
        toggle_ = !toggle_;
        // While 0x1234 is being programmed, DQ7 reads 1, so successive reads alternate between
        // 0xC000 and 0x8000. After a failure DQ5 is added: 0xE000 and 0xA000.
        return static_cast<uint16_t>(op_.dq7 | (toggle_ ? kDq6 : 0) | (failed_ ? kDq5 : 0));
    }
    uint16_t v = word(offset);
    if (!corrupt_.empty()) {
        auto it = corrupt_.find(offset);
        // Only the answer is altered; the stored word stays intact, so removing the entry brings
        // the true value back.
        if (it != corrupt_.end()) v ^= it->second;
    }
    return v;
}

void NorFlash::ignored(uint32_t offset, uint16_t value) {
    env_.trace("nor-ignored", "offset=" + hex(offset, 6) + " value=" + hex(value, 4));
}

void NorFlash::write(uint32_t offset, uint16_t value) {
    offset &= ~1u;
    ++write_cycles_;
    if (watcher_) watcher_(true, offset, value);
    settle();
    if (op_.active) return ignored(offset, value);  // a busy part takes no command
    if (failed_) {
        // The reset clears the failure but leaves bypass_ alone, so a program that failed in
        // bypass mode can be followed by another without new unlock cycles.
        if (value >> 8 != kReset) return ignored(offset, value);
        failed_ = false;
        step_ = Step::Idle;
        env_.trace("nor-reset", "");
        return;
    }
    if (bypass_) bypass_command(offset, value);
    else command(offset, value);
}

void NorFlash::command(uint32_t offset, uint16_t value) {
    uint8_t c = static_cast<uint8_t>(value >> 8);
    Step step = step_;
    // Idle is the default outcome, and only a matching cycle sets a further step. A wrong cycle
    // thus drops the sequence, and even an 0xAA in the wrong place does not begin a new one.
    step_ = Step::Idle;
    if (c == kReset) {
        env_.trace("nor-reset", "");
        return;
    }
    switch (step) {
    case Step::Idle:
        // Sector 2 is erased by 0xAA00 at byte offset 0xAAA, 0x5500 at 0x554, 0x8000 at 0xAAA, the
        // two unlock cycles again, then 0x3000 anywhere from 0x40000 to 0x5FFFF.
        if (at(offset, 0x555) && c == kUnlock1) step_ = Step::Unlock1;
        break;
    case Step::Unlock1:
        if (at(offset, 0x2AA) && c == kUnlock2) step_ = Step::Unlock2;
        break;
    case Step::Unlock2:
        if (at(offset, 0x555) && c == kEraseSetup) {
            step_ = Step::EraseSetup;
        } else if (at(offset, 0x555) && c == kBypassEnter) {
            bypass_ = true;
            bypass_words_ = 0;
            env_.trace("nor-bypass", "on");
            return;
        }
        break;
    case Step::EraseSetup:
        if (at(offset, 0x555) && c == kUnlock1) step_ = Step::EraseUnlock1;
        break;
    case Step::EraseUnlock1:
        if (at(offset, 0x2AA) && c == kUnlock2) step_ = Step::EraseUnlock2;
        break;
    case Step::EraseUnlock2:
        if (c == kSectorErase) return start_erase(offset);
        break;
    default:
        break;
    }
    // Still Idle here means that no case took the cycle; accepted erases and bypass entry have
    // already returned.
    if (step_ == Step::Idle) ignored(offset, value);
}

void NorFlash::bypass_command(uint32_t offset, uint16_t value) {
    Step step = step_;
    step_ = Step::Idle;
    switch (step) {
    case Step::BypassProgram:
        // The step is examined before the value, so any word after the setup cycle is data, even
        // one that looks like a command such as 0x9000.
        return start_program(offset, value);
    case Step::BypassExit:
        if (value == 0x0000) {
            bypass_ = false;
            env_.trace("nor-bypass", "off words=" + std::to_string(bypass_words_));
            return;
        }
        break;
    default:
        // The setup cycle's address is not checked; the address programmed comes with the data
        // cycle.
        if (value >> 8 == kBypassProgram) {
            step_ = Step::BypassProgram;
            return;
        }
        if (value >> 8 == kBypassExit1) {
            step_ = Step::BypassExit;
            return;
        }
        break;
    }
    ignored(offset, value);
}

void NorFlash::start_erase(uint32_t offset) {
    // Any address in the sector selects it: 0x2A000 rounds down to 0x20000, sector 1.
    uint32_t first = offset / kSectorSize * kSectorSize;
    int sector = static_cast<int>(first / kSectorSize);
    Stall stall = stall_of(first);
    unsigned &failures = erase_failures_[sector];
    bool fails = stall == Stall::TimeOut || failures > 0;
    // Each erase started uses up one planned failure, even when a stall already decides how it
    // ends.
    if (failures > 0) --failures;
    op_ = {true, true, fails, stall == Stall::Forever ? kNever : env_.now() + erase_time_, first, 0xFFFF, 0};
    ++erases_;
    env_.trace("nor-erase", "sector=" + std::to_string(sector));
}

void NorFlash::start_program(uint32_t offset, uint16_t value) {
    Stall stall = stall_of(offset);
    uint16_t old = word(offset);
    // A bit at 0 cannot be programmed back to 1: the part gives up with DQ5.
    bool fails = stall == Stall::TimeOut || (old & value) != value;
    op_ = {true,   false, fails, stall == Stall::Forever ? kNever : env_.now() + program_time_, offset,
           static_cast<uint16_t>(old & value), static_cast<uint16_t>(~value & kDq7)};
    ++programs_;
    ++bypass_words_;
}

uint32_t NorFlash::bus_read(uint32_t offset, int width) {
    if (width == 1) {
        uint16_t w = read(offset);
        // The even address is the high byte lane; read() drops the lowest bit, so both lanes come
        // from the same word.
        return (offset & 1) ? (w & 0xFF) : (w >> 8);
    }
    if (width == 4) return uint32_t(read(offset)) << 16 | read(offset + 2);
    return read(offset);
}

void NorFlash::bus_write(uint32_t offset, int width, uint32_t value) {
    if (width == 4) {
        // Each half is a full command cycle. In bypass mode on an idle part, 0xA0001234 at offset
        // x therefore programs 0x1234 at x + 2.
        write(offset, static_cast<uint16_t>(value >> 16));
        write(offset + 2, static_cast<uint16_t>(value));
    } else if (width == 2) {
        write(offset, static_cast<uint16_t>(value));
    } else {
        ++write_cycles_;
        env_.trace("nor-ignored", "offset=" + hex(offset, 6) + " byte=" + hex(value & 0xFF));
    }
}

void NorFlash::stall(int sector, Stall how) {
    if (how == Stall::None) stalls_.erase(sector);
    else stalls_[sector] = how;
}

// Sets the remaining count rather than adding to it; 0 cancels planned failures.
void NorFlash::fail_erases(int sector, unsigned times) { erase_failures_[sector] = times; }

void NorFlash::corrupt_word(uint32_t offset, uint16_t flip) {
    if (flip) corrupt_[offset & ~1u] = flip;
    else corrupt_.erase(offset & ~1u);
}

// An operation under way keeps the outcome chosen at its start, and a failure already showing
// still needs a reset.
void NorFlash::clear_faults() {
    stalls_.clear();
    erase_failures_.clear();
    corrupt_.clear();
}

bool NorFlash::load(const std::string &path, std::string &error) {
    if (!data_.load(path, "NOR flash", error)) return false;
    dirty_ = false;
    return true;
}

bool NorFlash::save(const std::string &path, std::string &error) {
    // dirty_ is cleared only after success, so a failed save still shows unsaved changes.
    if (!data_.save(path, error)) return false;
    dirty_ = false;
    return true;
}

}  // namespace sim
