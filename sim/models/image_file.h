// The file behind a non-volatile part: exactly the part's size, written through a
// temporary file so that a failed save keeps the old one.
#ifndef TARN_SIM_IMAGE_FILE_H
#define TARN_SIM_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Fills data from the file, which must hold exactly data.size() bytes ("a <what> image must
// hold exactly N bytes" otherwise); a missing file is an erased part (all 0xFF).
bool load_image(const std::string &path, const char *what, std::vector<uint8_t> &data, std::string &error);
bool save_image(const std::string &path, const std::vector<uint8_t> &data, std::string &error);

}  // namespace sim

#endif
