// Fresh FAT images for tests, made with our own formatter.
#ifndef TARN_TEST_IMAGE_H
#define TARN_TEST_IMAGE_H

#include <cstdint>
#include <string>

namespace harness {

// Formats a new image at path (replacing any file there); a failure fails the test.
std::string formatted_image(const std::string &path, uint64_t bytes = 16ull << 20, int fat_bits = 16);

}  // namespace harness

#endif
