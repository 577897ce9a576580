// The simulated card with its DSP channel and host port, optionally an SD card as C: with
// the test's files, and a task that runs the test's code after board set-up (which creates
// the CPLD interrupt and its semaphore).
#ifndef TARN_TESTS_DSP_CARD_H
#define TARN_TESTS_DSP_CARD_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card.h"
#include "host/card.h"

namespace dsp_test {

class DspCard {
public:
    DspCard();
    ~DspCard();  // removes the SD image

    // An SD card holding these files (card paths, "C:\\cdsp.bin"); call before run().
    void withFiles(const std::map<std::string, std::vector<uint8_t>> &files);

    // Powers on and runs body in task "TEST" (priority 10) from the first tick until it
    // returns, the boot ends or limit has passed; answers how the run ended.
    host::BootResult run(std::function<void()> body, host::Nanoseconds limit = 30 * host::kSecond);
    bool finished() const;

    sim::Dsp &dsp(sim::DspChannel::Which which) { return card.dsp.dsp(which); }
    std::string console() const;
    // Trace lines ("name values") of the events whose name starts with prefix.
    std::string trace(const std::string &prefix) const;

    sim::Card card{sim::BoardSettings{}};
    std::string sdImage;
};

// A recognisable byte pattern.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 1);

}  // namespace dsp_test

#endif
