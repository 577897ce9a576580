/*
 * Formats a FAT image file through the host's formatter and reports a failure to the running test.
 */
#include "test_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/media.h"

namespace harness {

std::string formatted_image(const std::string &path, uint64_t bytes, int fat_bits) {
    unlink(path.c_str());
    host::media::FormatOptions options;
    options.bytes = bytes;
    options.fat_bits = fat_bits;
    std::string why;
    // ADD_FAILURE does not stop the test, so the path is returned even then.
    if (!host::media::format_image(path, options, &why)) ADD_FAILURE() << "format " << path << ": " << why;
    return path;
}

}  // namespace harness
