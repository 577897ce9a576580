#include "test_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/media.h"

namespace harness {

std::string formatted_image(const std::string &path, uint64_t bytes, int fat_bits, uint32_t sectors_per_cluster) {
    unlink(path.c_str());
    host::media::FormatOptions options;
    options.bytes = bytes;
    options.fat_bits = fat_bits;
    options.sectors_per_cluster = sectors_per_cluster;
    std::string why;
    if (!host::media::format_image(path, options, &why)) ADD_FAILURE() << "format " << path << ": " << why;
    return path;
}

}  // namespace harness
