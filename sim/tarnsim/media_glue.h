// The card's media on the file system's side: the SD card from power-on, the USB stick
// inserted and removed while the card runs.
#ifndef TARN_SIM_MEDIA_GLUE_H
#define TARN_SIM_MEDIA_GLUE_H

#include <string>

namespace sim {

// A disk image the card can use: a non-zero multiple of 512 bytes.
bool check_disk_image(const std::string &path, std::string &error);

// Why the card will not be able to mount a disk image (no FAT volume it can read, a volume
// that runs past the end of the file), found by the file system's own mount on a read-only
// view; empty when it can.
std::string mount_problem(const std::string &path);

// Before power-on: the SD image as "sda00" (drive C:), and a stick in the slot, if any.
bool install_media(const std::string &sd, const std::string &usb, std::string &error);
bool insert_usb(const std::string &path, std::string &error);
void remove_usb();

}  // namespace sim

#endif
