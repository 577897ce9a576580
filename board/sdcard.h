// The SD card (drive C:, device "sda00"): the readiness answer for the boot, a mount with
// retries, and the card information the SD stack recorded when it identified the card.
#ifndef TARN_BOARD_SDCARD_H
#define TARN_BOARD_SDCARD_H

#include "nucleus.h"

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

extern "C" {

// What the SD stack records when it identifies a card.
typedef struct SD_CARD_IDENTIFICATION_STRUCT {
    UINT32 manufacturer_id;
    UINT32 oem_id;
    CHAR product_name[8];
    UINT32 tran_speed;
    UINT32 read_block_length;
    UINT8 sd_version;
    UINT8 high_capacity;
    UINT8 bus_width_4bit;
    uint64_t capacity;
    UINT8 cid[8];  // a block of the card identification data
} SD_CARD_IDENTIFICATION;

// The SD stack's record of the card in the slot: 0 and the record filled, or a negative
// code when no card has been identified. Provided by the platform's SD stack.
STATUS SD_Get_Card_Identification(SD_CARD_IDENTIFICATION *record);
}

#endif
