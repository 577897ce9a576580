// Fresh FAT images for tests, made with our own formatter.
#ifndef TARN_TEST_IMAGE_H
#define TARN_TEST_IMAGE_H

#include <cstdint>
#include <string>

namespace harness {

// Formats a new image at path (replacing any file there); a failure fails the test. Sectors
// per cluster 0: the formatter's choice for the size.
std::string formatted_image(const std::string &path, uint64_t bytes = 16ull << 20, int fat_bits = 16,
                            uint32_t sectors_per_cluster = 0);

}  // namespace harness

#endif
