// A host file's whole contents, empty when it cannot be read: what a run left in its folder.
#ifndef TARN_TESTS_SLURP_H
#define TARN_TESTS_SLURP_H

#include <fstream>
#include <iterator>
#include <string>

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

#endif
