// The bytes of a flash part as the host keeps them, costing a boot only what it touches.
// Loaded from a file, the image is the file mapped copy-on-write: the card's reads bring in
// the pages they reach and its writes copy those pages alone. Erased and without a file, a
// page is filled with 0xFF when it is first reached. Saving writes back in place only the
// pages that differ from the file (a part that never had one gets it whole, through a
// temporary file).
//
// It reads like a vector of bytes. operator[] brings in one page; begin(), end() and data()
// give the whole image in memory, erased pages filled first.
#ifndef TARN_SIM_FLASH_IMAGE_H
#define TARN_SIM_FLASH_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class FlashImage {
public:
    using value_type = uint8_t;
    using iterator = uint8_t *;
    using const_iterator = const uint8_t *;
    using size_type = std::size_t;

    explicit FlashImage(std::size_t size);  // erased
    FlashImage(const FlashImage &other);
    FlashImage &operator=(const FlashImage &other);
    // The vector's bytes; the image takes its size.
    FlashImage &operator=(const std::vector<uint8_t> &bytes);
    ~FlashImage();

    std::size_t size() const { return size_; }
    uint8_t &operator[](std::size_t i) {
        if (!whole_ && !ready_[i / kChunk]) fill(i / kChunk);
        return bytes_[i];
    }
    uint8_t operator[](std::size_t i) const {
        return whole_ || ready_[i / kChunk] ? bytes_[i] : uint8_t(0xFF);
    }
    uint8_t *data();
    const uint8_t *data() const;
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    bool operator==(const FlashImage &other) const;

    // The file must hold exactly size() bytes ("a <what> image must hold exactly N bytes"
    // otherwise, and the image stays as it was); a missing file is an erased part.
    bool load(const std::string &path, const char *what, std::string &error);
    bool save(const std::string &path, std::string &error) const;

private:
    static constexpr std::size_t kChunk = 4096;  // what a first touch fills

    void map_erased();
    void unmap();
    void fill(std::size_t chunk) const;
    bool write_whole(const std::string &path, std::string &error) const;

    std::size_t size_;
    uint8_t *bytes_ = nullptr;
    std::size_t mapped_ = 0;
    // Filled chunks of an erased image; whole_ once every byte is real (a file's image).
    mutable std::vector<uint8_t> ready_;
    mutable bool whole_ = false;
};

}  // namespace sim

#endif
