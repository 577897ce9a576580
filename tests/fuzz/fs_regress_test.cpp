// Every kept fuzz input runs again as a test: the seeds (made from mkfs.fat images of the
// three FAT types by scripts/fuzz) and each input that once crashed, hung or wrote outside
// its volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fs_case.h"

namespace {

const char *const kInputs[] = {
#include "kept_inputs.inc"
};

class KeptInput : public testing::TestWithParam<const char *> {};

TEST_P(KeptInput, RunsToTheEnd) {
    std::ifstream in(GetParam(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty());
    fsfuzz::run(data.data(), data.size());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, testing::ValuesIn(kInputs), [](const testing::TestParamInfo<const char *> &i) {
    std::string name = std::filesystem::path(i.param).parent_path().filename().string() + "_" +
                       std::filesystem::path(i.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
