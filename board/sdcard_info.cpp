// The card information the SD stack recorded when it identified the card. Kept apart from
// the class so that only callers of these two pull in the SD stack's record.
#include <stdio.h>
#include <string.h>

#include "board/sdcard.h"

namespace {

SD_CARD_IDENTIFICATION cardRecord()
{
    SD_CARD_IDENTIFICATION record;
    memset(&record, 0, sizeof record);
    if (SD_Get_Card_Identification(&record) != NU_SUCCESS) memset(&record, 0, sizeof record);
    record.product_name[sizeof record.product_name - 1] = 0;
    return record;
}

}  // namespace

void SD_mmcinfo()
{
    static const char dashes[] = "-----------------------------------------";
    SD_CARD_IDENTIFICATION card = cardRecord();
    puts(dashes);
    puts("SD Card Information:");
    printf("Manufacturer ID: %x\n", static_cast<unsigned>(card.manufacturer_id));
    printf("OEM: %x\n", static_cast<unsigned>(card.oem_id));
    printf("Name: %s\n", card.product_name);
    printf("Tran Speed: %d\n", static_cast<int>(card.tran_speed));
    printf("Rd Block Len: %d\n", static_cast<int>(card.read_block_length));
    printf("SD version %x.0\n", static_cast<unsigned>(card.sd_version));
    printf("High Capacity: %s\n", card.high_capacity ? "Yes" : "No");
    printf("Capacity: %lld\n", static_cast<long long>(card.capacity));
    printf("Bus Width: %s\n", card.bus_width_4bit ? "4-bit" : "1-bit");
    puts(dashes);
}

void SDHeaderGetCIDName(unsigned char *buffer)
{
    SD_CARD_IDENTIFICATION card = cardRecord();
    memcpy(buffer, card.cid, sizeof card.cid);
}
