// A DSP's 16-bit host port at 0xFB000000 (data) and 0xFB000002 (status read, command
// written). A DMA set-up is seven command words (command, address bits 15-0, address bits
// 31-16, word count, 2, 0, 0), optionally followed by the closing word 0x1C; the port then
// reports the set-up done (status bit 0x01) and takes count data words, which land at the
// DSP address and the ones after it (the port counts addresses in 16-bit words). It is
// ready for a command (bit 0x80) except while data words are still due.
//
// What arrived is kept per transfer and per DSP address. Breaches of the protocol (data
// without a set-up, a command word while data is due, a set-up word out of place, an access
// that is not 16 bits wide) are recorded in errors() and traced.
#ifndef TARN_SIM_HOST_PORT_H
#define TARN_SIM_HOST_PORT_H

#include "env.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct HostPortFaults {
    bool never_ready = false;   // status bit 0x80 never set
    unsigned ignore_setups = 0; // the next N set-ups are dropped: never reported done
};

class HostPort {
public:
    static constexpr uint32_t kBase = 0xFB000000;
    static constexpr uint32_t kSize = 4;
    static constexpr uint32_t kData = 0, kControl = 2;
    static constexpr uint16_t kReady = 0x80, kDone = 0x01, kClosing = 0x1C;

    struct Transfer {
        uint16_t command = 0;
        uint32_t address = 0;
        uint16_t count = 0;
        bool closing = false;
        std::vector<uint16_t> setup;  // the command words as they came
        std::vector<uint16_t> words;
    };

    explicit HostPort(Env &env) : env_(env) {}

    uint16_t read(uint32_t offset);
    void write(uint32_t offset, uint16_t value);
    // A byte or 32-bit access: the port has no such thing.
    void bad_width(uint32_t offset, int width);

    HostPortFaults faults;
    // Transfers whose data has all arrived, in order.
    const std::vector<Transfer> &transfers() const { return transfers_; }
    // Every data word by DSP address.
    const std::map<uint32_t, uint16_t> &memory() const { return memory_; }
    const std::vector<std::string> &errors() const { return errors_; }
    unsigned long status_reads() const { return status_reads_; }
    unsigned long accesses() const { return accesses_; }

private:
    enum class State { Idle, SetUp, Data };
    void error(const std::string &what);
    void setup_word(uint16_t value);
    void finish();

    Env &env_;
    State state_ = State::Idle;
    std::vector<uint16_t> setup_;
    bool done_ = false;
    bool closable_ = false;  // the closing word may come next
    Transfer current_;
    std::vector<Transfer> transfers_;
    std::map<uint32_t, uint16_t> memory_;
    std::vector<std::string> errors_;
    unsigned long status_reads_ = 0, accesses_ = 0;
};

}  // namespace sim

#endif
