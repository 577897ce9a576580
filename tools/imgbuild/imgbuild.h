// Builds image files: the 32-byte header (magic, zero mark, big-endian load and last
// address, zero reserved bytes) around a payload, plain or as one zlib stream of the
// whole image, plus the malformed variants that the loader's tests need.
#ifndef TARN_TOOLS_IMGBUILD_H
#define TARN_TOOLS_IMGBUILD_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imgbuild {

constexpr std::size_t kHeaderSize = 32;

struct Spec {
    // Up to 7 characters, stored NUL-padded in the 8-byte field ("KZTEXEC", "KZTLOAD",
    // "KZTBOOT", or anything else for a bad magic).
    std::string magic = "KZTEXEC";
    // Replaces the magic field with these 8 bytes as they are (e.g. no terminating NUL).
    std::optional<std::array<uint8_t, 8>> raw_magic;
    uint32_t load = 0x01000000;
    // The first address after the image's memory; unset: load + image size.
    std::optional<uint32_t> last;
    // Bytes 8-15 (zero in a plain image) and 24-31 (reserved, zero).
    std::array<uint8_t, 8> mark{};
    std::array<uint8_t, 8> reserved{};
    bool compress = false;
    int level = 9;
    // Bytes cut off the end of the finished file.
    std::size_t truncate = 0;
};

// The 32 header bytes for an image whose body (after the header) has body_size bytes.
std::array<uint8_t, kHeaderSize> header(const Spec &spec, std::size_t body_size);

// The whole file: header and body, compressed when asked, then truncated.
std::vector<uint8_t> build(const Spec &spec, std::span<const uint8_t> body);

// A deterministic body of n bytes (a counter pattern), for images whose content only has
// to be recognisable.
std::vector<uint8_t> pattern(std::size_t n, uint32_t seed = 0);

// The reverse of compression, for checks: inflates one zlib stream; empty optional when
// the data is not one complete stream.
std::optional<std::vector<uint8_t>> inflate_all(std::span<const uint8_t> data);

// Writes bytes to path through a temporary file renamed into place, so a failure leaves
// an existing file as it was. On failure error names the file and the cause.
bool write_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error);
bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

}  // namespace imgbuild

#endif
