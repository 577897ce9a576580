// The platform side of the file system's tables: the registered devices and the source of
// the calling task, for the media code and the tests.
#ifndef TARN_FS_REGISTRY_H
#define TARN_FS_REGISTRY_H

#include "device.h"
#include "nucleus.h"

#include <memory>
#include <string>

namespace fs {

// Registers a device under its name ("sda00", "UMA00"); a name beginning with "UMA"
// switches the USB lamp on. Answers 0 or NUF_MOUNT_IN_USE when the name is taken.
int register_device(const std::string &name, std::unique_ptr<Device> dev);
// The device has gone: its drives are aborted and unmounted, open files on it closed,
// and it leaves the list (a "UMA" name switches the USB lamp off).
int remove_device(const std::string &name);
Device *find_device(const std::string &name);

// Where the API learns the calling task (null: the default user). Unset, every caller is
// the default user; the start-up binds it to the kernel's NU_Current_Task_Pointer.
using UserSource = NU_TASK *(*)();
void set_user_source(UserSource source);

// What a file call's transfers wait on; the start-up binds it to the kernel. Unset, they
// take no time (the host's tools, tests of the file system without a card).
struct TransferClock {
    uint64_t (*now)();
    // Until virtual time at: the caller waits (suspended, or busy where it cannot suspend).
    void (*wait_until)(uint64_t at);
};
void set_transfer_clock(const TransferClock *clock);

// Forgets every device, mount, user and descriptor (tests that run several cards).
void reset_file_system();

}  // namespace fs

#endif
