// Persistence of the battery-backed SRAM across card boots: one file of exactly its size,
// written only when the boot changed it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/bus.h"

namespace host::bus {

bool load_sram(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        erase_sram();
        if (errno == ENOENT) return true;  // never saved: a fresh, erased SRAM
        std::fprintf(stderr, "sram: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    // A short or long file leaves the SRAM erased.
    struct stat st {};
    bool fits = fstat(fileno(f), &st) == 0 && st.st_size == kSramSize &&
                std::fread(sram(), 1, kSramSize, f) == kSramSize && std::fgetc(f) == EOF && !std::ferror(f);
    std::fclose(f);
    if (!fits) {
        erase_sram();
        std::fprintf(stderr, "sram: %s is not a %u-byte SRAM image; starting erased\n", path,
                     static_cast<unsigned>(kSramSize));
        return false;
    }
    return true;
}

namespace {

// The file already holds exactly these bytes. Compared a piece at a time: a buffer of the
// whole SRAM would be fresh memory to zero and map at every boot's end.
bool holds(const char *path, const uint8_t *bytes) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t piece[16384];
    size_t at = 0, n = 0;
    while (at < kSramSize && (n = std::fread(piece, 1, sizeof piece, f)) > 0 && at + n <= kSramSize &&
           std::memcmp(piece, bytes + at, n) == 0)
        at += n;
    bool same = at == kSramSize && std::fgetc(f) == EOF && !std::ferror(f);
    std::fclose(f);
    return same;
}

}  // namespace

bool save_sram(const char *path) {
    // Most boots leave the SRAM as they found it: then the file stays untouched.
    if (holds(path, sram())) return true;
    std::string temp = std::string(path) + ".tmp";
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "sram: cannot write %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(sram(), 1, kSramSize, f) == kSramSize;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "sram: saving %s failed: %s\n", path, std::strerror(errno));
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace host::bus
