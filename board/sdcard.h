// The SD card (drive C:, device "sda00"): the readiness answer for the boot, a mount with
// retries, and the card information the SD stack recorded when it identified the card.
#ifndef TARN_BOARD_SDCARD_H
#define TARN_BOARD_SDCARD_H

#include "nucleus.h"
#include "sd_card.h"

class tarnSDCard {
public:
    tarnSDCard() {}
    virtual ~tarnSDCard() {}

    static int initiate();
    // 0 mounted, 1 device list not available, 2 mount error, 3 SD card not detected.
    static int mount();
    static void show();
};

struct mountTable {
    const char *fsName;
    const char *mountPoint;
    const char *deviceName;  // null ends the table
    int32_t status;          // 3 not mounted yet, 0 mounted, else the mount's code
};

mountTable *searchSDCardDevice(const char *name, mountTable *table);
int getResultSDCardMount(mountTable *table);

void SD_mmcinfo();
void SDHeaderGetCIDName(unsigned char *buffer);

#endif
