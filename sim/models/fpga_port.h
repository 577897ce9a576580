// The FPGA's I2C configuration port: a slave at address 0x40 on the two open-drain GPIO
// lines, decoded from the line levels (it sees what a bus analyser would, the wired AND of
// every driver) and answering by holding SDA low for its acknowledges and data bits.
//
// Behind it, the FPGA's configuration flash: 16384 pages of 16 bytes (256 KiB), erased as a
// whole (busy for a second), programmed a page at a time (busy 200 us; programming only
// clears bits), read back a page at a time. Every command is an opcode and three operand
// bytes written after the address byte; it acts when the write ends (stop or repeated
// start). A read returns the data of the last read command, then 0xFF. While busy the port
// takes only the status command; erase, page commands need the configuration mode.
//
//   E0 00 00 00      read id: four id bytes
//   C6 00 00 00      enable the configuration mode (clears the fail flag)
//   0E 00 00 00      erase the configuration flash
//   46 00 00 00      page address to 0
//   70 00 00 01 +16  program the page at the address, address + 1
//   73 00 00 01      read the page at the address, address + 1: 16 bytes
//   3C 00 00 00      status: four bytes, big-endian; 0x1000 busy, 0x2000 fail (a command
//                    was refused since the enable), 0x0200 configuration mode
//   26 00 00 00      leave the configuration mode
//   79 00 00 00      refresh: the FPGA loads its flash; 10 ms later the card resets
//
// A refresh of a complete image (see image()) runs its version; an erased or partly
// programmed flash leaves the FPGA unconfigured. Trace: "i2c" one line per transaction
// (S / Sr / P, each byte in hex with + acknowledged or - not, then what the port made of
// it), "i2c-short" when a line was held for less than the port's minimum time, "fpga" for
// a refresh.
#ifndef TARN_SIM_FPGA_PORT_H
#define TARN_SIM_FPGA_PORT_H

#include "env.h"
#include "gpio.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class FpgaPort {
public:
    static constexpr uint8_t kAddress = 0x40;
    static constexpr uint32_t kPageSize = 16;
    static constexpr uint32_t kPages = 16384;
    static constexpr uint32_t kFlashSize = kPageSize * kPages;
    static constexpr Nanoseconds kEraseTime = 1000 * host::kMillisecond;
    static constexpr Nanoseconds kProgramTime = 200 * host::kMicrosecond;
    static constexpr Nanoseconds kRefreshTime = 10 * host::kMillisecond;
    // The port's shortest times (those of a 1 MHz bus): SCL low and high, the hold of a start
    // and the set-up of a repeated start or a stop, the bus free between stop and start.
    static constexpr Nanoseconds kMinLow = 500, kMinHigh = 260, kMinStartStop = 260, kMinBusFree = 500;

    static constexpr uint8_t kReadId = 0xE0, kEnable = 0xC6, kErase = 0x0E, kResetAddress = 0x46,
                             kProgramPage = 0x70, kReadPage = 0x73, kReadStatus = 0x3C,
                             kDisable = 0x26, kRefresh = 0x79;
    static constexpr uint32_t kStatusEnabled = 0x0200, kStatusBusy = 0x1000, kStatusFail = 0x2000;
    static constexpr std::array<uint8_t, 4> kId = {0x01, 0x2B, 0xA0, 0x43};

    // A configuration image: "TCFG", the version, three zero bytes, its length in bytes
    // (big-endian, a multiple of the page size), the CRC-32 of every byte but these four
    // (big-endian), then the configuration. The rest of the flash stays erased.
    static std::vector<uint8_t> image(uint8_t version, uint32_t bytes = kFlashSize);
    enum class Content { Complete, Erased, Incomplete };
    struct Loaded {
        Content content = Content::Erased;
        uint8_t version = 0;
    };
    static Loaded inspect(const std::vector<uint8_t> &flash);

    // Follows the lines of gpio from now on (it takes the GPIO's write listener).
    FpgaPort(Env &env, Gpio &gpio);

    std::vector<uint8_t> &flash() { return flash_; }
    bool dirty() const { return dirty_; }
    // Loads or saves the flash file (exactly kFlashSize bytes; a missing file: erased).
    bool load(const std::string &path, std::string &error);
    bool save(const std::string &path, std::string &error);

    // What the last refresh loaded, if one was done.
    const std::optional<Loaded> &refreshed() const { return refreshed_; }
    bool busy() const { return env_.now() < busy_until_; }
    bool enabled() const { return enabled_; }
    // The transaction under way (no stop seen yet), as its trace line would begin.
    const std::string &open_transaction() const { return line_; }

    // Fault switches: another id, no acknowledge at all (an absent port), page programs
    // that store a wrong bit (the next n of them).
    std::array<uint8_t, 4> id = kId;
    bool absent = false;
    unsigned corrupt_programs = 0;

private:
    enum class Phase { Idle, Address, Write, Read, Ignore };

    void lines(uint32_t levels);
    void start(Nanoseconds t);
    void stop(Nanoseconds t);
    void rising(bool sda, Nanoseconds t);
    void falling(Nanoseconds t);
    void drive(bool high);
    uint8_t tx_byte() const;
    void end_write();
    std::string execute(const std::vector<uint8_t> &bytes);
    void begin_read();
    void short_time(const char *what, Nanoseconds held, Nanoseconds minimum);
    void partial_frame();
    void flush_line();

    Env &env_;
    Gpio &gpio_;
    std::vector<uint8_t> flash_;
    bool dirty_ = false;
    std::optional<Loaded> refreshed_;

    // Line state and times of the last edges.
    bool scl_ = true, sda_ = true;
    Nanoseconds scl_rose_ = 0, scl_fell_ = 0, started_ = 0, stopped_ = 0;
    bool start_hold_pending_ = false;

    // Bus decoding: bits clocked in the current nine-clock frame and the byte on the line.
    bool open_ = false;
    int bits_ = 0;
    uint8_t byte_ = 0;
    bool acked_ = false;
    bool sample_ = true, clocked_ = false;  // SDA at the last SCL rise, not yet counted
    Phase phase_ = Phase::Idle;
    bool reading_ = false;

    // The device.
    std::vector<uint8_t> written_;
    std::vector<uint8_t> tx_;
    std::size_t tx_index_ = 0;
    uint8_t read_command_ = 0;
    std::array<uint8_t, kPageSize> read_page_{};
    bool enabled_ = false;
    bool fail_ = false;
    uint32_t page_ = 0;
    Nanoseconds busy_until_ = 0;
    uint64_t refresh_event_ = 0;

    std::string line_;
    std::string notes_;
    bool short_noted_ = false;
};

}  // namespace sim

#endif
