// The card's storage media on the host: disk images attached as the SD card ("sda00") and
// the USB stick ("UMA00"), the stick's slot (inserted and pulled while the card runs, found
// by the media poll), power cuts on a device, our FAT formatter and a file put into an
// image. Host code only.
#ifndef TARN_HOST_MEDIA_H
#define TARN_HOST_MEDIA_H

#include "host/card.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::media {

constexpr const char *kSdDevice = "sda00";
constexpr const char *kUsbDevice = "UMA00";

// Registers an image file as a device of the file system (mounting is separate). Answers
// 0 or a NUF_ code; why gets a reason for the host's user.
int attach(const std::string &device, const std::string &image, std::string *why = nullptr);
// The device goes: its drives are aborted and unmounted, then it leaves the device list.
int detach(const std::string &device);
// Attaches and mounts in one step (drive letter 'C', 'A', ...).
int attach_and_mount(const std::string &device, const std::string &image, char letter,
                     std::string *why = nullptr);
// Whether the card could mount the image: the file system's own mount, on a read-only
// view of it, outside every table. Answers 0 or the NUF_ code that mount gives; a volume
// that runs past the end of the file sets *needs to the bytes it claims, else 0.
int check_mount(const std::string &image, uint64_t *needs = nullptr, std::string *why = nullptr);

// The USB slot. A pulled stick fails every transfer at once; the media poll then aborts
// its drive and removes it. An inserted stick is registered and mounted as A: by the poll.
void insert_stick(const std::string &image);
void pull_stick();
bool stick_in_slot();
// The same at a virtual time of the running card.
void insert_stick_at(Nanoseconds at, const std::string &image);
void pull_stick_at(Nanoseconds at);
// One pass of the media poll (the platform's poll task runs it every 2.5 s).
void poll_media();
constexpr Nanoseconds kMediaPollPeriod = 2500 * kMillisecond;

// Start-up of the file system on a card: registers the SD card image as "sda00", mounts
// it as C: at the file system's run level, binds file users to the calling tasks and
// starts the media poll task. Call before power_on. An empty image: no SD card.
void install(const std::string &sd_image, const std::string &usb_image = "");

// Power cut: after n more sector writes the device stops dead (n < 0: never).
void cut_power_after(const std::string &device, int64_t n);
uint64_t sector_writes(const std::string &device);

// A file's time stamp on a FAT volume.
struct FileTime {
    uint16_t date = 0;  // FAT coding: (year - 1980) << 9 | month << 5 | day
    uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
};
// Where the card's clock starts, 2013-01-01 00:00:00: the stamp of what our formatter and
// tarnsim's new card write, as the card would stamp it.
constexpr FileTime kCardClockStart{(2013 - 1980) << 9 | 1 << 5 | 1, 0};

// Our formatter: a FAT16 or FAT32 volume filling an image file of the given size.
struct FormatOptions {
    uint64_t bytes = 64ull << 20;
    int fat_bits = 32;                 // 16 or 32
    uint32_t sectors_per_cluster = 0;  // 0: chosen from the size
    std::string label;                 // empty: no volume label entry
    uint32_t serial = 0x54415246;
};
bool format_image(const std::string &path, const FormatOptions &options, std::string *why = nullptr);

// Puts a new file into a FAT image (ours or any other): path from the root, its parts
// separated by '\\' or '/', in folders the image holds; a name the image already holds is
// refused, and a file that does not fit leaves nothing behind. Its time stamps are stamp's.
// No card is needed and nothing of the file system's tables is used or left changed: the
// host's tools and the supervisor (before it forks its boots) may call it.
bool put_file(const std::string &image, const std::string &path, const std::vector<uint8_t> &bytes, FileTime stamp,
              std::string *why = nullptr);

}  // namespace host::media

#endif
