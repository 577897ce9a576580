// The FPGA engine's fuzz cases as tests: how a case ends, and every kept input run again (the
// seeds made by fpga_seed and each input that once was a finding).
#include "fpga_case.h"
#include "fpga_port.h"
#include "fpgacode.h"
#include "kept_inputs.h"

namespace {

using fpgafuzz::Ended;

fpgafuzz::Outcome runText(const std::string &algorithm, const std::vector<uint8_t> *data = nullptr) {
    fpgacode::Output a = fpgacode::assemble(algorithm);
    EXPECT_TRUE(a.ok()) << a.error;
    std::vector<uint8_t> input = fpgafuzz::encode(a.bytes, data);
    return fpgafuzz::run(input.data(), input.size());
}

// A well-formed programming runs through; the erase's wait, the engine's huge counts and the
// refresh end a case without a finding, a repeat of an empty body too (its calls take the
// card's time).
TEST(FpgaFuzzCase, EndsByReturnByTheCardsResetOrPastTheBudget) {
    std::vector<uint8_t> image = fpgacode::program_data(sim::FpgaPort::image(0x2A, 64));
    struct Case {
        const char *name;
        std::string algorithm;
        const std::vector<uint8_t> *data;
        Ended ended;
        int result;
    } const cases[] = {
        {"the update's programming on an erased flash", fpgacode::program_algorithm(4, false), &image, Ended::Returned, 0},
        {"the update's programming, which first waits a second for the erase", fpgacode::program_algorithm(4), &image,
         Ended::OverBudget, 0},
        {"an unknown instruction", "BYTES 15\n", nullptr, Ended::Returned, -5},
        {"the refresh", fpgacode::refresh_algorithm(), nullptr, Ended::CardReset, 0},
        {"a delay of 2^32 - 1 ms", "DELAY 4294967295\nEND\n", nullptr, Ended::OverBudget, 0},
        {"2^32 - 1 passes of an empty repeat", "REPEAT 4294967295\nREPEAT_END\nEND\n", nullptr, Ended::OverBudget, 0},
    };
    for (const Case &c : cases) {
        fpgafuzz::Outcome out = runText(c.algorithm, c.data);
        EXPECT_EQ(out.ended, c.ended) << c.name;
        if (c.ended == Ended::Returned) {
            EXPECT_EQ(out.result, c.result) << c.name;
        }
    }
}

const char *const kInputs[] = {
#include "kept_fpga_inputs.inc"
};

class KeptFpgaInput : public testing::TestWithParam<const char *> {};

TEST_P(KeptFpgaInput, RunsToItsEnd) {
    std::vector<uint8_t> data = kept_inputs::read(GetParam());
    ASSERT_FALSE(data.empty());
    fpgafuzz::run(data.data(), data.size());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptFpgaInput, testing::ValuesIn(kInputs), kept_inputs::name);

}  // namespace
