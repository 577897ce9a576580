/*
 * Checks disk images and hands them to the simulated card's media layer; at power-on and on a
 * later insertion alike, nothing is handed over when the size check fails.
 */
#include "media_glue.h"

#include <host/media.h>
#include <host/sd.h>

#include <filesystem>

namespace sim {
bool check_disk_image(const std::string &path, std::string &error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read: " + ec.message();
        return false;
    }
    // A file of 1000 bytes leaves 488 over after one block of 512 and is refused.
    if (size == 0 || size % 512 != 0) {
        error = path + ": not a usable disk image (its size must be a non-zero multiple of 512)";
        return false;
    }
    return true;
}

std::string mount_problem(const std::string &path) {
    uint64_t needs = 0;
    std::string why;
    if (host::media::check_mount(path, &needs, &why) == 0) return {};
    // The mount's own reason comes first, then a size it asked for; the general text is the last
    // resort.
    if (!why.empty()) return why;
    std::error_code ec;
    if (needs)
        return "its FAT volume runs past the end of the file: it needs " + std::to_string(needs) + " bytes, the file holds " +
               std::to_string(std::filesystem::file_size(path, ec));
    return "it holds no FAT volume the card can read";
}

bool install_media(const std::string &sd, const std::string &usb, std::string &error) {
    // A bad stick image is found before the card goes in; an empty usb skips its check.
    if (!check_disk_image(sd, error) || (!usb.empty() && !check_disk_image(usb, error))) return false;
    if (!host::sd::insert_card(sd, &error)) return false;
    host::media::install(sd, usb);
    return true;
}

bool insert_usb(const std::string &path, std::string &error) {
    if (!check_disk_image(path, error)) return false;
    host::media::insert_stick(path);
    return true;
}

void remove_usb() { host::media::pull_stick(); }

}  // namespace sim
