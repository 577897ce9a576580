// The CPLD's byte-wide channel to the card's three DSPs (OMBEL, sub, main) and the DSPs
// behind it. The CPU selects a DSP, sets a length (and for block transfers a DSP address),
// passes bytes through the data FIFO and starts a transfer with a command; the CPLD sets
// the completion bit and raises its interrupt when the DSP has taken the block, and the end
// command returns the channel to idle, acknowledged by bit 0x40 going clear.
//
// Each DSP keeps the program it was sent, what was written at each DSP address and the
// records it answers (status and up-stream, its own 8-bit sum filled in). A program counts
// as taken once no download block has followed the last one for kProgramQuiet; a DSP then
// runs and no longer asks for its program. The rules of the channel are enforced (the two
// clear registers before every transfer, the FIFO's 2048 bytes, a length that matches the
// FIFO, no command while a transfer is open, a program request read only after it has
// settled): a breach is recorded in errors() and traced, so a driver fault fails a test.
#ifndef TARN_SIM_DSP_CHANNEL_H
#define TARN_SIM_DSP_CHANNEL_H

#include "env.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Where a record's bytes end and its sum sits.
struct RecordLayout {
    std::size_t length;
    std::size_t sum_at;  // the 8-bit sum of bytes 0 .. sum_at - 1
};

struct DspFaults {
    bool silent = false;          // no completion and no acknowledge
    bool no_acknowledge = false;  // completes, but never takes the end command
    unsigned reject_programs = 0; // the next N programs are not taken: it goes on waiting
    bool corrupt_sum = false;     // the records it answers carry a wrong sum
    Nanoseconds completion_delay = 0;  // added to every transfer's time
};

class Dsp {
public:
    Dsp(const char *name, uint8_t select, uint8_t request_bit, RecordLayout status, RecordLayout up,
        RecordLayout down)
        : name(name), select(select), request_bit(request_bit), status_layout(status), up_layout(up),
          down_layout(down) {}

    const char *name;
    uint8_t select;       // the value of the select register
    uint8_t request_bit;  // its bit in the program-request register
    RecordLayout status_layout, up_layout, down_layout;

    bool fitted = true;
    bool running = false;  // runs a program: it does not ask for one
    bool in_reset = false;
    DspFaults faults;

    // What it answers: a record is cut or padded with zeros to its layout and the sum set.
    std::vector<uint8_t> status_record, up_record;

    bool waiting() const { return fitted && !running; }
    // The program being received, and the last one taken.
    const std::vector<uint8_t> &receiving() const { return receiving_; }
    const std::vector<uint8_t> &program() const { return program_; }
    unsigned programs_taken() const { return taken_; }
    unsigned programs_rejected() const { return rejected_; }
    // The last block written at each DSP address (address bytes as first << 8 | second).
    const std::map<uint16_t, std::vector<uint8_t>> &written() const { return written_; }
    unsigned bad_sums() const { return bad_sums_; }

private:
    friend class DspChannel;
    std::vector<uint8_t> receiving_, program_;
    std::map<uint16_t, std::vector<uint8_t>> written_;
    unsigned taken_ = 0, rejected_ = 0, bad_sums_ = 0;
    bool session_open_ = false;  // a program is being received
    uint64_t blocks_ = 0;        // download blocks and resets, so a stale quiet check is ignored
};

class DspChannel {
public:
    // Register offsets in the FPGA window.
    static constexpr uint32_t kRequest = 0x14, kStatus = 0x1A, kCommand = 0x1C, kClearA = 0x1E,
                              kClearB = 0x20, kFifo = 0x22, kSelect = 0x2E, kLengthHigh = 0x30,
                              kLengthLow = 0x32, kAddress0 = 0x36, kAddress1 = 0x38;
    // The reset lines: main DSP (0xFC on, 0x03 off), package highway with the OMBEL DSP
    // (0xFE on, 0x01 off).
    static constexpr uint32_t kDspReset = 0x42, kHighwayReset = 0x0C;
    static constexpr uint8_t kComplete = 0x20, kEndPending = 0x40;
    static constexpr uint8_t kDownload = 0, kWrite = 1, kRead = 2, kEnd = 5;
    static constexpr std::size_t kFifoSize = 2048;
    // DSP addresses of the exchanges.
    static constexpr uint16_t kStatusAddress = 0x0100, kDownAddress = 0x0200, kUpAddress = 0x0300;

    static constexpr Nanoseconds kTransferTime = 2 * host::kMicrosecond;
    static constexpr Nanoseconds kByteTime = 100;
    static constexpr Nanoseconds kAcknowledgeTime = host::kMicrosecond;
    static constexpr Nanoseconds kProgramQuiet = host::kMillisecond;
    static constexpr Nanoseconds kRequestSettle = 5 * host::kMillisecond;

    enum Which { kOmbel, kSub, kMain };

    // interrupt: a falling edge on the CPLD's interrupt line.
    DspChannel(Env &env, std::function<void()> interrupt);

    // A DSP as it comes from the factory: its select value, request bit and record layouts.
    static Dsp make(Which which);

    // The registers the channel owns (the reset lines are only watched).
    static bool owns(uint32_t offset);
    uint8_t read(uint32_t offset);
    void write(uint32_t offset, uint8_t value);
    void reset_line(uint32_t offset, uint8_t value);

    Dsp &dsp(Which which) { return dsps_[which]; }
    Dsp *by_name(const std::string &name);
    const std::vector<std::string> &errors() const { return errors_; }
    // A transfer's command was given and its end command not yet.
    bool transfer_open() const { return open_; }
    // Transfers started, by command (0 download, 1 write, 2 read).
    unsigned transfers(uint8_t command) const { return command < 3 ? started_[command] : 0; }

    // The record as the DSP sends it: cut or padded to the layout, its sum set (wrong when
    // the DSP corrupts sums).
    static std::vector<uint8_t> with_sum(const std::vector<uint8_t> &record, RecordLayout layout, bool corrupt);

private:
    void command(uint8_t value);
    void end();
    void complete();
    void program_quiet(Dsp &dsp, uint64_t blocks);
    void error(const std::string &what);
    Dsp *selected();
    std::vector<uint8_t> answer(Dsp &dsp, uint16_t address, std::size_t length);

    Env &env_;
    std::function<void()> interrupt_;
    std::array<Dsp, 3> dsps_;
    uint8_t select_ = 0, length_high_ = 0, length_low_ = 0, address0_ = 0, address1_ = 0;
    bool cleared_a_ = false, cleared_b_ = false;
    uint8_t status_ = 0;
    std::vector<uint8_t> out_;  // FIFO towards the DSP
    std::vector<uint8_t> in_;   // FIFO from the DSP
    std::size_t in_next_ = 0;
    // The open transfer: from its command to the end command.
    bool open_ = false;
    uint8_t open_command_ = 0;
    Dsp *open_dsp_ = nullptr;
    uint16_t open_address_ = 0;
    std::size_t open_length_ = 0;
    uint64_t completion_event_ = 0;
    bool completion_pending_ = false;
    uint64_t acknowledge_event_ = 0;
    bool acknowledge_pending_ = false;
    uint8_t request_mask_ = 0;
    Nanoseconds request_at_ = 0;
    unsigned started_[3] = {0, 0, 0};
    std::vector<std::string> errors_;
};

}  // namespace sim

#endif
