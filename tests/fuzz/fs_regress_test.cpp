// Every kept fuzz input runs again as a test: the seeds (made from mkfs.fat images of the
// three FAT types by scripts/fuzz) and each input that once crashed, hung or wrote outside
// its volume.
#include "fs_case.h"
#include "kept_inputs.h"

namespace {

const char *const kInputs[] = {
#include "kept_inputs.inc"
};

class KeptInput : public testing::TestWithParam<const char *> {};

TEST_P(KeptInput, RunsToTheEnd) {
    std::vector<uint8_t> data = kept_inputs::read(GetParam());
    ASSERT_FALSE(data.empty());
    fsfuzz::run(data.data(), data.size());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, testing::ValuesIn(kInputs), kept_inputs::name);

}  // namespace
