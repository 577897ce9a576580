/*
 * Moves a whole memory image between a raw binary file and a byte vector. The caller sizes the
 * vector before loading, and that size is the length the file must have. Both functions report
 * failure by returning false with a message in error, which stays untouched on success.
 */
#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {

bool load_image(const std::string &path, const char *what, std::vector<uint8_t> &data, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::fill(data.begin(), data.end(), 0xFF);
        return true;
    }
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size != data.size()) {
        error = path + ": a " + what + " image must hold exactly " + std::to_string(data.size()) + " bytes";
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()))) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool save_image(const std::string &path, const std::vector<uint8_t> &data, std::string &error) {
    std::string temp = path + ".tmp";
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffered bytes, so a late write error shows in the stream state before
    // the rename replaces the old file.
    f.close();
    if (!f || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
