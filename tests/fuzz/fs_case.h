// One fuzz case of the file system: a disk image in a compact form, mounted as drive C: (the
// SD card's device) or A: (the stick's) and worked through the NU_ services: walked, read,
// written, renamed and deleted. The image lives in memory as a sparse file.
//
// The form: byte 0 bit 0 chooses the stick; bytes 1-3 the image size in 4 KiB units
// (little-endian, at most 96 MiB); then records of a little-endian sector number and the
// sector's 512 bytes (a short last record fills the start of its sector). Sectors no
// record names are zero.
#ifndef TARN_TESTS_FUZZ_FS_CASE_H
#define TARN_TESTS_FUZZ_FS_CASE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fsfuzz {

constexpr uint32_t kUnit = 4096;
constexpr uint32_t kMaxUnits = (96u << 20) / kUnit;

// The case of a whole image: every sector that is not all zero as a record.
std::vector<uint8_t> encode(const std::vector<uint8_t> &image, bool stick);

// Runs one case. Whatever the image holds, the calls answer codes; a byte outside the
// mounted volume that changed, or a crash, is a finding (the first aborts).
void run(const uint8_t *data, size_t size);

}  // namespace fsfuzz

#endif
