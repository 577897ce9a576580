// The kept inputs of a fuzz target as a parameterised test (each regression test's table is
// made by tarn_kept_inputs in CMakeLists.txt): a file's bytes, and a test name from its
// folder and file name.
#ifndef TARN_TESTS_FUZZ_KEPT_INPUTS_H
#define TARN_TESTS_FUZZ_KEPT_INPUTS_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kept_inputs {

inline std::vector<uint8_t> read(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string name(const testing::TestParamInfo<const char *> &i) {
    std::string name = std::filesystem::path(i.param).parent_path().filename().string() + "_" +
                       std::filesystem::path(i.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace kept_inputs

#endif
