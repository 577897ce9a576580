// The SPI NOR flash on chip select 0 of the SoC's eSPI controller, shared with the FPGA,
// and the map of what the system keeps in it. The CPU holds the flash only between
// sf_open (or its own write of 0 to the owner register) and sf_close.
#ifndef TARN_DEVICES_SPIFLASH_H
#define TARN_DEVICES_SPIFLASH_H

#include <stdint.h>

// ---- flash map: every item starts on a 4-KiB sector -----------------------------------
constexpr uint32_t SF_SIZE = 0x800000;
constexpr uint32_t SF_SECTOR_SIZE = 0x1000;
constexpr uint32_t SF_PAGE_SIZE = 256;

constexpr uint32_t SF_MAC_RECORD = 0xD0000;       // 12 bytes: MAC of controller 0, then 1
constexpr uint32_t SF_TRB_PACKAGE_TYPE = 0xE1000; // 1 byte
constexpr uint32_t SF_TRB_SERIAL_NUMBER = 0xE2000; // 14 bytes
constexpr uint32_t SF_TRB_LOT_NUMBER = 0xE3000;   // 6 bytes
constexpr uint32_t SF_TRB_MANUFACTURE_DATE = 0xE4000; // 3 bytes: year - 2000, month, day
constexpr uint32_t SF_TRB_DESTINATION = 0xE5000;  // 1 byte
constexpr uint32_t SF_TRB_REPAIR_HISTORY = 0xE6000; // 1 byte
// Music n = 1..8: its 3-byte end-address record, and its data area.
constexpr uint32_t sfMohRecord(unsigned int music) { return 0xF0000 + 0x1000 * (music - 1); }
constexpr uint32_t sfMohArea(unsigned int music)
{
    return music <= 6 ? 0x100000 + 0x80000 * (music - 1) : 0x400000 + 0x200000 * (music - 7);
}
constexpr uint32_t sfMohAreaSize(unsigned int music) { return music <= 6 ? 0x80000 : 0x200000; }

// ---- the driver: 0 done, -1 failed (its line printed) ---------------------------------
int sf_open();
void sf_close();
int sf_read(uint32_t offset, uint32_t length, unsigned char *destination);
int sf_erase(uint32_t offset, uint32_t count);  // count 4-KiB sectors
int sf_write(uint32_t offset, uint32_t length, const unsigned char *source);

// ---- the driver's own steps, for its tests --------------------------------------------
// One transfer. tx and rx hold whole 32-bit words, sent and filled in memory byte order;
// rx may be null. flags: SF_XFER_LENGTH programs SPCOM, SF_XFER_END pulses the enable.
struct eSPIcmd {
    uint32_t cmdLength;
    uint32_t dataLength;
    uint32_t *tx;
    uint32_t *rx;
    uint32_t flags;
};
constexpr uint32_t SF_XFER_LENGTH = 1;
constexpr uint32_t SF_XFER_END = 2;
constexpr uint32_t SF_XFER_MAX_DATA = 65520;

int eSPI_transfer(eSPIcmd *cmd);
int sf_read_idcode(unsigned char *id);  // 5 bytes
int sf_write_enable();
int sf_statusWip();
int sf_page_write(uint32_t offset, uint32_t length, const unsigned char *data);
int sf_sector_erase(uint32_t offset);

#endif
