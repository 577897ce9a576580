// The SD image of a new card: a FAT volume holding the main image MAIN.BIN.
#ifndef TARN_SIM_DEFAULT_SD_H
#define TARN_SIM_DEFAULT_SD_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

bool make_default_sd(const std::string &path, const std::vector<uint8_t> &main_bin, std::string &error);

}  // namespace sim

#endif
