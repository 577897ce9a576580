// One fuzz case of the FPGA programming engine: an algorithm file and a data file, run by
// bcProcessI2C as the loader runs them, against the model of the FPGA's I2C configuration
// port, until the run returns, the card resets (a refresh) or the card's virtual time passes
// the budget. The engine's counts are legitimately huge (a DELAY of 2^32 ms, a REPEAT of
// 2^32 passes), so a run past the budget has ended, not failed.
//
// The form: byte 0 bit 0 says that a data file follows the algorithm file; bytes 1-2 the
// algorithm file's length, big-endian (less when fewer bytes follow); then the algorithm
// file, whose instruction stream starts after its 7-byte version string (the string itself
// is not compared: that is the loader's check), then the data file.
//
// A finding aborts: a result outside the engine's codes (0, -1, -5, -6, -7, -8), or a shift
// buffer still held when the run returned; the sanitizers report the rest.
#ifndef TARN_TESTS_FUZZ_FPGA_CASE_H
#define TARN_TESTS_FUZZ_FPGA_CASE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/card.h"

namespace fpgafuzz {

// Far more than any of the engine's paths needs; not the erase of the configuration flash (a
// second), which the fuzz cases need not wait for: a fresh port's flash is erased.
constexpr host::Nanoseconds kBudget = host::kSecond / 2;
// The card's processor time of one function call of the engine: without it a repeat of an
// empty body would take no virtual time at all.
constexpr host::Nanoseconds kCallTime = 50;

enum class Ended { Returned, CardReset, OverBudget };
struct Outcome {
    Ended ended = Ended::Returned;
    int result = 0;  // when it returned
};

inline std::vector<uint8_t> encode(const std::vector<uint8_t> &algorithm, const std::vector<uint8_t> *data) {
    std::vector<uint8_t> out = {uint8_t(data ? 1 : 0), uint8_t(algorithm.size() >> 8), uint8_t(algorithm.size())};
    out.insert(out.end(), algorithm.begin(), algorithm.end());
    if (data) out.insert(out.end(), data->begin(), data->end());
    return out;
}

Outcome run(const uint8_t *input, size_t size);

}  // namespace fpgafuzz

#endif
