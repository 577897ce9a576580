// The music-on-hold areas of the SPI flash: eight areas of sound data that the FPGA plays
// on its own, each with a 3-byte end-address record, and the two MOH channels' choice of
// music. The operations take the flash through the owner register themselves, so an
// sf_open earlier in the run must have set up the eSPI controller.
#ifndef TARN_DEVICES_MOH_H
#define TARN_DEVICES_MOH_H

#include <stdint.h>

struct mohArea {
    uint32_t start;
    uint32_t sectors;     // 4-KiB sectors erased before a new upload
    uint8_t fpgaIndex;    // the FPGA's music index
    uint32_t maxBytes;
    uint32_t record;      // the end-address record's sector
};
extern const mohArea mohAreaTable[8];  // music 1 to 8

// A WAVE image in memory into area 7 (music 1) or 8 (music 2): the data bytes stored, or 0.
// The image comes without its length: until a "data" id turns up, the search reads its
// first 512 bytes and on to the next zero byte, so the image must hold that much.
int upload_moh_file_to_flash(unsigned char *image, unsigned char music);
// A WAVE file ("C:\..." or another drive) into the area of music 1 to 8: 1 stored, 0 not.
int upload_moh_file_to_flash_from_file(unsigned char music, char *path);
// Empties area 7 (music 1) or 8 (music 2).
void delete_moh_file_from_flash(unsigned char music);
// Hands every area's stored end address to the FPGA.
void moh_last_address_set();
// Channel 1 or 2 plays music 1 to 8; another channel number does nothing.
void moh_music_no_set(unsigned char channel, unsigned char music);

#endif
