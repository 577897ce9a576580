// An 8 MiB serial NOR flash: JEDEC identification, write-enable latch, status register
// with write-in-progress that stays busy for the part's program and erase times in
// virtual time, page program (256-byte pages, wrapping inside the page, bits only
// cleared), 4 KiB sector erase, read and fast read. A command arrives byte by byte while
// the chip is selected and acts when it is deselected; a busy part answers only the
// status command, and program or erase without the latch is ignored, as on the part.
// Fault switches: busy for ever (write in progress never clears), any JEDEC id, and a power
// cut after a number of program and erase operations (the part then stays dead).
#ifndef TARN_SIM_SPI_FLASH_H
#define TARN_SIM_SPI_FLASH_H

#include "env.h"
#include "flash_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class SpiFlash {
public:
    static constexpr uint32_t kSize = 8u << 20;
    static constexpr uint32_t kPage = 256;
    static constexpr uint32_t kSector = 4096;
    static constexpr Nanoseconds kProgramTime = 700 * host::kMicrosecond;
    static constexpr Nanoseconds kEraseTime = 45 * host::kMillisecond;

    explicit SpiFlash(Env &env, std::array<uint8_t, 3> jedec = {0xEF, 0x40, 0x17});

    void select();
    uint8_t transfer(uint8_t in);
    void deselect();

    bool busy() const;
    bool write_enabled() const { return wel_; }
    FlashImage &contents() { return data_; }
    const FlashImage &contents() const { return data_; }
    bool dirty() const { return dirty_; }
    void set_jedec(std::array<uint8_t, 3> id) { jedec_ = id; }
    // How long an erase or a program keeps the part busy (a test's quicker part).
    void set_times(Nanoseconds erase, Nanoseconds program) {
        erase_time_ = erase;
        program_time_ = program;
    }
    // Write in progress stays set; every command but the status read is ignored.
    void hold_busy(bool on) { hold_busy_ = on; }
    // The program or erase n operations from now keeps the part busy for that long (a stuck
    // cell that the driver's status wait gives up on).
    void stall_operation(int64_t n, Nanoseconds busy) {
        stall_after_ = n;
        stall_time_ = busy;
    }
    // Program and erase operations the part has carried out.
    uint64_t operations() const { return operations_; }
    // After n more program or erase operations the power goes: the next one does nothing,
    // on_cut runs (a test ends the boot there) and the part answers nothing any more.
    void cut_power_after(int64_t n, std::function<void()> on_cut) {
        cut_after_ = n;
        on_cut_ = std::move(on_cut);
    }
    bool dead() const { return dead_; }
    // With recording on, the bytes the part received in each transaction, in order.
    void record_transactions(bool on) { recording_ = on; }
    const std::vector<std::vector<uint8_t>> &transactions() const { return transactions_; }

    // The file must hold exactly kSize bytes; a missing file is an erased part.
    bool load(const std::string &path, std::string &error);
    bool save(const std::string &path, std::string &error);

private:
    uint32_t address() const;
    // Counts a program or erase; false when the power is cut at it.
    bool operation_starts();
    // How long the operation that starts now keeps the part busy.
    Nanoseconds busy_time(Nanoseconds normal);

    Env &env_;
    std::array<uint8_t, 3> jedec_;
    FlashImage data_;
    bool selected_ = false;
    bool wel_ = false;
    bool dirty_ = false;
    Nanoseconds program_time_ = kProgramTime;
    Nanoseconds erase_time_ = kEraseTime;
    bool hold_busy_ = false;
    bool dead_ = false;
    uint64_t operations_ = 0;
    int64_t cut_after_ = -1;
    int64_t stall_after_ = -1;
    Nanoseconds stall_time_ = 0;
    std::function<void()> on_cut_;
    bool recording_ = false;
    std::vector<std::vector<uint8_t>> transactions_;
    Nanoseconds busy_until_ = 0;
    std::vector<uint8_t> command_;  // the first bytes received since select
    std::size_t count_ = 0;         // all bytes received since select
    std::array<uint8_t, kPage> page_{};
    std::array<bool, kPage> page_used_{};
};

}  // namespace sim

#endif
