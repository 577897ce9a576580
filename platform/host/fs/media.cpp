// Attaching images as devices, the USB slot and its poll, and power cuts. Nothing here
// needs the kernel; the start-up and the poll task are in media_start.cpp.
#include "host/media.h"

#include "registry.h"
#include "volume.h"

#include "nu_file.h"

namespace host::media {

namespace {

struct Slot {
    std::string image;  // the stick in the slot, empty when none
};

Slot &slot() {
    static Slot s;
    return s;
}

}  // namespace

int attach(const std::string &device, const std::string &image, std::string *why) {
    auto dev = fs::Device::open_image(image, why);
    if (!dev) return NUF_NO_DEVICE;
    int r = fs::register_device(device, std::move(dev));
    if (r != 0 && why) *why = device + ": already registered";
    return r;
}

int detach(const std::string &device) { return fs::remove_device(device); }

int attach_and_mount(const std::string &device, const std::string &image, char letter, std::string *why) {
    int r = attach(device, image, why);
    if (r != 0) return r;
    char mp[2] = {letter, 0};
    r = NU_Mount_File_System("FAT", mp, device.c_str(), nullptr);
    if (r != 0 && why) *why = device + ": mount failed (" + std::to_string(r) + ")";
    return r;
}

int check_mount(const std::string &image, uint64_t *needs, std::string *why) {
    if (needs) *needs = 0;
    auto dev = fs::Device::open_image(image, why, true);
    if (!dev) return NUF_NO_DEVICE;
    fs::Volume volume;
    int r = volume.mount(dev.get());
    if (r != 0 && needs && volume.refused_end() > dev->sector_count()) *needs = volume.refused_end() * fs::kSectorSize;
    return r;
}

void insert_stick(const std::string &image) { slot().image = image; }

void pull_stick() {
    slot().image.clear();
    // Transfers fail from this moment; the poll cleans up the tables.
    if (fs::Device *d = fs::find_device(kUsbDevice)) d->remove();
}

bool stick_in_slot() { return !slot().image.empty(); }

void poll_media() {
    fs::Device *d = fs::find_device(kUsbDevice);
    bool present = stick_in_slot();
    if (d && (!present || d->removed() || d->path() != slot().image)) {
        fs::remove_device(kUsbDevice);
        d = nullptr;
    }
    if (!d && present) {
        if (attach(kUsbDevice, slot().image) == 0) NU_Mount_File_System("FAT", "A", kUsbDevice, nullptr);
    }
}

void cut_power_after(const std::string &device, int64_t n) {
    if (fs::Device *d = fs::find_device(device)) d->cut_after(n);
}

uint64_t sector_writes(const std::string &device) {
    fs::Device *d = fs::find_device(device);
    return d ? d->sectors_written() : 0;
}

}  // namespace host::media
