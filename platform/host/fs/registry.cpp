// The registered devices, the source of the calling task, the transfer clock, and the reset
// of every table.
#include "api.h"

#include <new>

namespace fs {

using namespace api;

// Keeps the list of devices, which owns them under unique names, and the bindings to the calling
// task and the clock. Removal runs in a fixed order: the device is marked as gone, its drives are
// aborted and unmounted, and only then is its record erased, which destroys the device the engines
// were mounted on.
int register_device(const std::string &name, std::unique_ptr<Device> dev) {
    if (find_device(name)) return NUF_MOUNT_IN_USE;
    dev->set_timing(name.compare(0, 3, "UMA") == 0 ? kUsbTiming : kSdTiming);
    st().devices.push_back({name, std::move(dev), 0});
    if (name.compare(0, 3, "UMA") == 0) usbLampOn();
    return 0;
}

int remove_device(const std::string &name) {
    auto &devs = st().devices;
    for (size_t i = 0; i < devs.size(); i++) {
        if (devs[i].name != name) continue;
        devs[i].dev->remove();
        for (int d = 0; d < kDrives; d++) {
            if (!st().mounts[d].used || st().mounts[d].device != name) continue;
            char text[4] = {char('A' + d), ':', 0, 0};
            NU_Disk_Abort(text);
            // The mount is tested again because the abort may already have ended it, and
            // unmount_drive needs a mounted drive.
            if (st().mounts[d].used && st().mounts[d].device == name) unmount_drive(d);
        }
        // The lamp hook may have switched tasks: find the record again.
        for (size_t k = 0; k < devs.size(); k++) {
            if (devs[k].name == name) {
                devs.erase(devs.begin() + long(k));
                break;
            }
        }
        if (name.compare(0, 3, "UMA") == 0) usbLampOff();
        return 0;
    }
    return NUF_NO_DEVICE;
}

// The list keeps ownership: the pointer is good only until remove_device takes the record out.
Device *find_device(const std::string &name) {
    for (auto &d : st().devices)
        if (d.name == name) return d.dev.get();
    return nullptr;
}

void set_user_source(UserSource source) { st().source = source; }

void set_transfer_clock(const TransferClock *clock) { st().clock = clock; }

void reset_file_system() {
    UserSource keep = st().source;
    const TransferClock *clock = st().clock;
    // Drives are unmounted while their devices still exist.
    for (int d = 0; d < kDrives; d++)
        if (st().mounts[d].used) unmount_drive(d);
    st().~State();
    // The state is rebuilt in the same storage, so st() keeps its address; the two bindings saved
    // above are then put back.
    new (&st()) State();
    st().source = keep;
    st().clock = clock;
}

}  // namespace fs
