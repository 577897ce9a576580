// An 8 MiB serial NOR flash: JEDEC identification, write-enable latch, status register
// with write-in-progress that stays busy for the part's program and erase times in
// virtual time, page program (256-byte pages, wrapping inside the page, bits only
// cleared), 4 KiB sector erase, read and fast read. A command arrives byte by byte while
// the chip is selected and acts when it is deselected; a busy part answers only the
// status command, and program or erase without the latch is ignored, as on the part.
#ifndef TARN_SIM_SPI_FLASH_H
#define TARN_SIM_SPI_FLASH_H

#include "env.h"

#include <array>
#include <cstdint>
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
    std::vector<uint8_t> &contents() { return data_; }
    const std::vector<uint8_t> &contents() const { return data_; }
    bool dirty() const { return dirty_; }
    void set_jedec(std::array<uint8_t, 3> id) { jedec_ = id; }

    // The file must hold exactly kSize bytes; a missing file is an erased part.
    bool load(const std::string &path, std::string &error);
    bool save(const std::string &path, std::string &error);

private:
    uint32_t address() const;

    Env &env_;
    std::array<uint8_t, 3> jedec_;
    std::vector<uint8_t> data_;
    bool selected_ = false;
    bool wel_ = false;
    bool dirty_ = false;
    Nanoseconds busy_until_ = 0;
    std::vector<uint8_t> command_;  // the first bytes received since select
    std::size_t count_ = 0;         // all bytes received since select
    std::array<uint8_t, kPage> page_{};
    std::array<bool, kPage> page_used_{};
};

}  // namespace sim

#endif
