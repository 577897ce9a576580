// The SD image of a new card: our formatter makes the volume and the media layer puts
// MAIN.BIN into it. Neither uses the file system's tables or the card, so the supervisor
// does it itself and its boots still start from fresh static data.
#include "default_sd.h"

#include <host/media.h>

#include <cstdio>

namespace sim {
namespace {

constexpr uint64_t kSdBytes = 64ull << 20;

}  // namespace

bool make_default_sd(const std::string &path, const std::vector<uint8_t> &main_bin, std::string &error) {
    std::string temp = path + ".tmp";
    host::media::FormatOptions options;
    options.bytes = kSdBytes;
    options.label = "TARN SD";
    std::string why;
    if (!host::media::format_image(temp, options, &why)) {
        error = path + ": cannot create the SD image: " + why;
        std::remove(temp.c_str());
        return false;
    }
    // The file carries the stamp of the card's clock start.
    if (!host::media::put_file(temp, "MAIN.BIN", main_bin, host::media::kCardClockStart, &why) ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write MAIN.BIN into the new SD image";
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
