// A disk image as the card's block device: 512-byte sectors of a host file, mapped into
// memory (long reads and writes go through the file itself, which the mapping shows). Every
// sector write is counted; a power cut can be armed to stop the device dead after a given
// number of further sector writes (what was written before stays).
//
// Transfers take the medium's time: each read or write command costs its command time and
// its sectors' time, owed until the file call that made it waits for it (transfer.cpp).
// A view of sectors the file system holds in its own buffers (the FAT, directories, the
// boot sector) costs nothing; fetch() is a view that the medium transfers.
#ifndef TARN_FS_DEVICE_H
#define TARN_FS_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>

namespace fs {

constexpr uint32_t kSectorSize = 512;

// What a medium's transfers cost.
struct Timing {
    uint64_t command_ns = 0;  // per read or write command
    uint64_t sector_ns = 0;   // per sector moved
};
// SD card in 4-bit default-speed mode: some 12.5 MB/s, and the card's access and busy time
// per command. USB stick (high-speed, bulk-only transport): some 8 MB/s, and the command
// and status stages of each command on top of the stick's own access time.
constexpr Timing kSdTiming{100000, 40000};
constexpr Timing kUsbTiming{500000, 64000};

class Device {
public:
    // Maps the whole image read-write (or only for reading: then every write fails); null
    // with a reason when it cannot.
    static std::unique_ptr<Device> open_image(const std::string &path, std::string *why, bool read_only = false);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    uint64_t sector_count() const { return sectors_; }
    const std::string &path() const { return path_; }

    // Direct view of sectors for reads without a copy; null when out of range or removed.
    const uint8_t *view(uint64_t lba, uint64_t count) const;
    // A view of sectors read from the medium (file data): costs a read command.
    const uint8_t *fetch(uint64_t lba, uint64_t count);
    bool read(uint64_t lba, uint64_t count, uint8_t *out);
    // The same for bytes [skip, skip + bytes) of the sectors read.
    bool fetch_into(uint64_t lba, uint64_t count, uint32_t skip, uint64_t bytes, uint8_t *out);
    // False when out of range, removed or dead; a write cut by the power stops after the
    // sectors the budget allowed.
    bool write(uint64_t lba, uint64_t count, const uint8_t *in);
    // Writes one sector that differs from what it holds only in bytes [offset, offset + n):
    // a sector write like any other, without the copy of the bytes that stay.
    bool patch(uint64_t lba, uint32_t offset, const uint8_t *in, uint32_t n);

    // Power cut: after n more sector writes the device accepts no more (n = -1: never).
    void cut_after(int64_t n) { budget_ = n; }
    bool dead() const { return budget_ == 0; }
    uint64_t sectors_written() const { return written_; }
    // The medium was pulled: every transfer fails from now on.
    void remove() { removed_ = true; }
    bool removed() const { return removed_; }

    void set_timing(Timing t) { timing_ = t; }
    // The time the transfers since the last call took on the medium; resets it.
    uint64_t take_owed() {
        uint64_t t = owed_ns_;
        owed_ns_ = 0;
        return t;
    }

private:
    Device() = default;
    std::string path_;
    int fd_ = -1;
    uint8_t *base_ = nullptr;
    uint64_t bytes_ = 0;
    uint64_t sectors_ = 0;
    int64_t budget_ = -1;
    uint64_t written_ = 0;
    bool removed_ = false;
    bool read_only_ = false;
    void transferred(uint64_t sectors) { owed_ns_ += timing_.command_ns + sectors * timing_.sector_ns; }
    Timing timing_;
    uint64_t owed_ns_ = 0;
};

}  // namespace fs

#endif
