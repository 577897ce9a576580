/*
 * The SD stack's record of the card it identified in the slot (device "sda00"): what the
 * card's identification and capability registers said. The platform's SD stack provides
 * SD_Get_Card_Identification; the system only reads the record.
 */
#ifndef TARN_SD_CARD_H
#define TARN_SD_CARD_H

#include "nucleus.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SD_CARD_IDENTIFICATION_STRUCT {
    UINT32 manufacturer_id;
    UINT32 oem_id;
    CHAR product_name[8]; /* terminated */
    UINT32 tran_speed;
    UINT32 read_block_length;
    UINT8 sd_version;
    UINT8 high_capacity;  /* non-zero: SDHC/SDXC */
    UINT8 bus_width_4bit; /* non-zero: 4-bit bus */
    uint64_t capacity;    /* bytes */
    UINT8 cid[8];         /* a block of the card identification data */
} SD_CARD_IDENTIFICATION;

/* 0 and the record filled, or a negative code when no card has been identified. */
STATUS SD_Get_Card_Identification(SD_CARD_IDENTIFICATION *record);

#ifdef __cplusplus
}
#endif

#endif
