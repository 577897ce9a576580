// The boot NOR flash: a 16-bit parallel flash of the S29GL family at 0xEF000000 with
// uniform 128-KiB sectors (128 of them on the fitted 16-MiB part). It takes the commands the
// boot flash driver gives: the two unlock cycles, sector erase, unlock bypass with its word
// program and its exit, and the reset. The card wires the part's low data byte to the high
// byte lane, so a command byte arrives in the high byte of a word and the status bits DQ7,
// DQ6 and DQ5 read as 0x8000, 0x4000 and 0x2000.
//
// An erase or a word program keeps the part busy for its time in virtual time; while busy
// every read answers the status (DQ6 toggles on each read, DQ7 is the complement of the
// data being programmed, 0 while erasing) and writes are ignored. Programming only clears
// bits: a word that would need a bit set fails with DQ5, as on the part, and a failed
// operation keeps DQ6 toggling with DQ5 set until a reset. An unexpected cycle ends the
// sequence under way.
#ifndef TARN_SIM_NOR_FLASH_H
#define TARN_SIM_NOR_FLASH_H

#include "env.h"
#include "flash_image.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class NorFlash {
public:
    static constexpr uint32_t kBase = 0xEF000000;
    static constexpr uint32_t kSectorSize = 0x20000;
    static constexpr int kSectors = 128;
    static constexpr Nanoseconds kEraseTime = 500 * host::kMillisecond;   // typical sector erase
    static constexpr Nanoseconds kProgramTime = 60 * host::kMicrosecond;  // typical word program
    static constexpr Nanoseconds kAccessCost = 100;  // a 90-ns part behind the local bus

    explicit NorFlash(Env &env, int sectors = kSectors);
    // The part's times; tests that program whole sectors take shorter ones, since every
    // microsecond the driver waits costs host time in its status polls.
    void set_times(Nanoseconds erase, Nanoseconds program);

    // One 16-bit bus cycle at a byte offset from the base (the lowest bit is not decoded).
    uint16_t read(uint32_t offset);
    void write(uint32_t offset, uint16_t value);
    // Accesses of any width as the local bus splits them: a byte read takes its lane of
    // one cycle, a 32-bit access two cycles, high word first. A byte write, which the part
    // cannot take on its 16-bit port, is ignored.
    uint32_t bus_read(uint32_t offset, int width);
    void bus_write(uint32_t offset, int width, uint32_t value);

    uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
    int sectors() const { return sectors_; }
    bool busy();
    FlashImage &contents() { return data_; }
    const FlashImage &contents() const { return data_; }
    bool dirty() const { return dirty_; }
    // Bus cycles the part has seen (writes taken or not).
    uint64_t read_cycles() const { return read_cycles_; }
    uint64_t write_cycles() const { return write_cycles_; }
    // Sector erases and word programs started.
    unsigned erases() const { return erases_; }
    uint64_t programs() const { return programs_; }

    // Called at every bus cycle, before the part acts on it.
    void watch_cycles(std::function<void(bool write, uint32_t offset, uint16_t value)> watcher) {
        watcher_ = std::move(watcher);
    }

    // ---- fault switches ----------------------------------------------------------------
    enum class Stall {
        None,
        TimeOut,  // every erase and program in the sector ends with DQ5 after its time
        Forever,  // they never end: DQ6 toggles for ever, DQ5 never rises
    };
    void stall(int sector, Stall how);
    // The next `times` erases of the sector end with DQ5; later ones work.
    void fail_erases(int sector, unsigned times);
    // Reads of the word at this byte offset answer it with these bits flipped.
    void corrupt_word(uint32_t offset, uint16_t flip);
    void clear_faults();

    // The file must hold exactly size() bytes; a missing file is an erased part.
    bool load(const std::string &path, std::string &error);
    bool save(const std::string &path, std::string &error);

private:
    enum class Step { Idle, Unlock1, Unlock2, EraseSetup, EraseUnlock1, EraseUnlock2, BypassProgram, BypassExit };
    struct Operation {
        bool active = false;
        bool erase = false;
        bool fails = false;  // ends with DQ5
        Nanoseconds until = 0;
        uint32_t offset = 0;  // the sector's first byte, or the word programmed
        uint16_t value = 0;   // what the word becomes
        uint16_t dq7 = 0;
    };

    void settle();
    void start_erase(uint32_t offset);
    void start_program(uint32_t offset, uint16_t value);
    void command(uint32_t offset, uint16_t value);
    void bypass_command(uint32_t offset, uint16_t value);
    uint16_t word(uint32_t offset) const;
    Stall stall_of(uint32_t offset) const;
    void ignored(uint32_t offset, uint16_t value);

    Env &env_;
    int sectors_;
    Nanoseconds erase_time_ = kEraseTime;
    Nanoseconds program_time_ = kProgramTime;
    FlashImage data_;
    bool dirty_ = false;
    bool bypass_ = false;
    Step step_ = Step::Idle;
    Operation op_;
    bool failed_ = false;  // DQ5 until a reset
    bool toggle_ = false;
    uint64_t bypass_words_ = 0;
    uint64_t read_cycles_ = 0;
    uint64_t write_cycles_ = 0;
    unsigned erases_ = 0;
    uint64_t programs_ = 0;
    std::map<int, Stall> stalls_;
    std::map<int, unsigned> erase_failures_;
    std::map<uint32_t, uint16_t> corrupt_;
    std::function<void(bool, uint32_t, uint16_t)> watcher_;
};

}  // namespace sim

#endif
