// Media for the monitor's tests, made in the test's scratch folder (so they go with it).
#ifndef TARN_TESTS_MONITOR_MEDIA_H
#define TARN_TESTS_MONITOR_MEDIA_H

#include <cstdint>
#include <string>

#include "session.h"
#include "test_image.h"

namespace monitor_test {

// A freshly formatted FAT image (sectors per cluster 0: the formatter's choice).
inline std::string image(const std::string &name, uint64_t bytes = 64ull << 20, int fatBits = 32,
                         uint32_t sectorsPerCluster = 0)
{
    return harness::formatted_image(scratch() + "/" + name, bytes, fatBits, sectorsPerCluster);
}

}  // namespace monitor_test

#endif
