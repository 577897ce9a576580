// The SD card class: readiness and a mount with retries and readable mount errors.
#include "board/sdcard.h"

#include <stdio.h>
#include <string.h>

#include "nu_file.h"

namespace {

// Mounts the SD card by matching the platform's device list against a small table of wanted
// mounts. Each row's status starts as NOT_MOUNTED and is replaced by the mount's own code, which
// getResultSDCardMount turns into messages and one answer. Only an undetected card is tried again;
// a mount error ends the attempts.
constexpr int32_t NOT_MOUNTED = 3;
constexpr int ATTEMPTS = 3;

// The row names the file system the platform registers.
const mountTable mountTableDefault[2] = {
    {"FAT", "C", "sda00", NOT_MOUNTED},
    {nullptr, nullptr, nullptr, NOT_MOUNTED},
};

}  // namespace

int tarnSDCard::initiate() { return 1; }

void tarnSDCard::show() {}

int tarnSDCard::mount()
{
    mountTable table[2];
    // Works on a copy, so each call starts with unmounted rows while statuses last across the
    // attempts of one call.
    memcpy(table, mountTableDefault, sizeof table);
    for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
        DEV_LIST_S *devices = nullptr;
        // A failed device list returns 1 at once, without a retry.
        if (NU_List_Device(&devices) != NU_SUCCESS) return 1;
        for (DEV_LIST_S *device = devices; device != nullptr; device = device->next) {
            mountTable *row = searchSDCardDevice(device->dev_name, table);
            if (row != nullptr && row->status == NOT_MOUNTED) {
                row->status = NU_Mount_File_System(row->fsName, row->mountPoint, row->deviceName, nullptr);
            }
        }
        NU_Free_List(reinterpret_cast<VOID **>(&devices));
        int result = getResultSDCardMount(table);
        // Both 0 and 2 leave here. With 3 the wait follows, also after the last attempt, and the
        // count printed runs 2, 1, 0.
        if (result != NOT_MOUNTED) return result;
        NU_Sleep(100);
        printf("Retry to detect ... (%d)\n", ATTEMPTS - attempt);
    }
    puts("SD Card device was not detected.");
    return NOT_MOUNTED;
}

mountTable *searchSDCardDevice(const char *name, mountTable *table)
{
    for (mountTable *row = table; row->deviceName != nullptr; row++) {
        if (strcmp(row->deviceName, name) == 0) return row;
    }
    return nullptr;
}

int getResultSDCardMount(mountTable *table)
{
    int result = 0;
    for (mountTable *row = table; row->deviceName != nullptr; row++) {
        const char *text = nullptr;
        switch (row->status) {
        case 0: continue;
        // Goes on to the next row instead of returning, so that an error in a later row still wins
        // with 2.
        case NOT_MOUNTED: result = NOT_MOUNTED; continue;
        case NUF_MOUNT_FULL: text = "%s: The mount table is full."; break;
        case NUF_MOUNT_IN_USE: text = "%s: Mount location is currently in use."; break;
        case NUF_NO_FS: text = "%s: File system name was unmatched."; break;
        case NUF_BADPARM: text = "%s: Invalid pointer of parameter."; break;
        default:
            printf("%s: Unknown error.(%d)", row->deviceName, static_cast<int>(row->status));
            // An unknown code counts as a failure only when negative; a positive one is printed
            // and leaves the result as it was.
            if (row->status < 0) return 2;
            continue;
        }
        printf(text, row->deviceName);
        return 2;
    }
    return result;
}
