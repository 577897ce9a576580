// Music on hold: the data chunk of a WAVE image stored in an area, the area's end-address
// record (the first byte after the data, most significant byte first) and its publication
// to the FPGA.
//
// While an area is rewritten its record says empty (its start address): a cut or a failed
// step leaves the old data with its old end, an empty area, or the new data with its new
// end, never an end address over data that is not there. A failed step of the record itself
// writes it back to the start; should that fail too, the FPGA still gets the start.
#include "devices/moh.h"

#include <stdio.h>
#include <string.h>

#include "board/fpga_regs.h"
#include "board/tarn.h"
#include "devices/spiflash.h"
#include "nu_file.h"
#include "runtime/timer.h"

const mohArea mohAreaTable[8] = {
    {sfMohArea(1), 128, 0, sfMohAreaSize(1), sfMohRecord(1)},
    {sfMohArea(2), 128, 1, sfMohAreaSize(2), sfMohRecord(2)},
    {sfMohArea(3), 128, 2, sfMohAreaSize(3), sfMohRecord(3)},
    {sfMohArea(4), 128, 3, sfMohAreaSize(4), sfMohRecord(4)},
    {sfMohArea(5), 128, 4, sfMohAreaSize(5), sfMohRecord(5)},
    {sfMohArea(6), 128, 5, sfMohAreaSize(6), sfMohRecord(6)},
    {sfMohArea(7), 512, 6, sfMohAreaSize(7), sfMohRecord(7)},
    {sfMohArea(8), 512, 7, sfMohAreaSize(8), sfMohRecord(8)},
};

namespace {

constexpr uint32_t RECORD_LEN = 3;
constexpr uint32_t CHUNK_SEARCH_STARTS = 512;
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;
constexpr uint32_t STROBE_US = 10;

// The area of the in-memory upload and the emptying: music 1 is area 7, music 2 area 8.
const mohArea *largeArea(unsigned char music)
{
    if (music == 1 || music == 2) return &mohAreaTable[music + 5];
    printf("*** MOH music number error (%d) ***\n", music);
    return nullptr;
}

void strobe(int reg, uint8_t on, uint8_t off)
{
    tarn::fpga(reg) = on;
    udelay(STROBE_US);
    tarn::fpga(reg) = off;
}

// The FPGA takes 23 address bits.
void publish(uint8_t index, uint32_t end)
{
    tarn::fpga(REG_MOH_INDEX) = index;
    tarn::fpga(REG_MOH_END_HIGH) = static_cast<uint8_t>((end >> 16) & 0x7F);
    tarn::fpga(REG_MOH_END_MID) = static_cast<uint8_t>(end >> 8);
    tarn::fpga(REG_MOH_END_LOW) = static_cast<uint8_t>(end);
    strobe(REG_MOH_END_STROBE, 1, 0);
}

int writeRecord(const mohArea &area, uint32_t end)
{
    const unsigned char record[RECORD_LEN] = {static_cast<unsigned char>(end >> 16),
                                              static_cast<unsigned char>(end >> 8),
                                              static_cast<unsigned char>(end)};
    if (sf_erase(area.record, 1) != 0) return -1;
    return sf_write(area.record, RECORD_LEN, record);
}

// Sets the area's record to end; false when that failed. A failed erase or program may leave
// the record erased, which would read as an end at the top of the flash: the record is then
// written back to the area's start. The part may still be busy with the step that failed and
// ignore the write enable meanwhile, so its status is waited for first.
bool setRecord(const mohArea &area, uint32_t end)
{
    if (writeRecord(area, end) == 0) return true;
    if (sf_statusWip() == 0) writeRecord(area, area.start);
    return false;
}

bool isTagAt(const unsigned char *image, uint32_t at, uint32_t limit)
{
    static const char tag[] = "data";
    for (uint32_t i = 0; i < 4; ++i)
        if (at + i >= limit || image[at + i] != static_cast<unsigned char>(tag[i])) return false;
    return true;
}

// The first "data" id found from one of the first 512 start positions, each searched up
// to the next zero byte and never at or past limit: its position, or -1.
long findDataChunk(const unsigned char *image, uint32_t limit)
{
    uint32_t start = 0;
    while (start < CHUNK_SEARCH_STARTS && start < limit) {
        uint32_t at = start;
        for (; at < limit && image[at] != 0; ++at)
            if (isTagAt(image, at, limit)) return static_cast<long>(at);
        // Every start up to this zero byte searches a part of the same text: nothing.
        start = at + 1;
    }
    return -1;
}

uint32_t chunkLength(const unsigned char *image, long at)
{
    const unsigned char *n = image + at + 4;
    return uint32_t(n[0]) | uint32_t(n[1]) << 8 | uint32_t(n[2]) << 16 | uint32_t(n[3]) << 24;
}

// Stores length bytes of data in the area; answers whether every step succeeded. With a
// failed step the record and the FPGA say the area is empty.
bool storeChunk(const mohArea &area, const unsigned char *data, uint32_t length, bool fromFile)
{
    tarn::fpga(REG_SPI_OWNER) = 0;
    if (length > area.maxBytes) {
        tarn::fpga(REG_SPI_OWNER) = 1;
        return false;
    }
    bool ok = setRecord(area, area.start) && sf_erase(area.start, area.sectors) == 0;
    if (ok && fromFile) printf("\n writing");
    ok = ok && sf_write(area.start, length, data) == 0 && setRecord(area, area.start + length);
    publish(area.fpgaIndex, ok ? area.start + length : area.start);
    tarn::fpga(REG_SPI_OWNER) = 1;
    if (ok && fromFile) printf("\n Complete!!");
    return ok;
}

}  // namespace

int upload_moh_file_to_flash(unsigned char *image, unsigned char music)
{
    const mohArea *area = largeArea(music);
    if (!area || !image) return 0;
    // The image comes without its length: its header's zero bytes end the search.
    const long at = findDataChunk(image, NO_LIMIT);
    if (at < 0) return 0;
    const uint32_t length = chunkLength(image, at);
    if (!storeChunk(*area, image + at + 8, length, false)) return 0;
    return static_cast<int>(length);
}

int upload_moh_file_to_flash_from_file(unsigned char music, char *path)
{
    if (music < 1 || music > 8) {
        printf("*** MOH music number error (%d) ***\n", music);
        return 0;
    }
    if (!path) return 0;
    const mohArea &area = mohAreaTable[music - 1];
    const char drive[3] = {path[0], path[0] ? path[1] : '\0', '\0'};
    STATUS status = NU_Open_Disk(drive);
    if (status != NU_SUCCESS) {
        printf("*** NU_Open_Disk error (%d) ***\n", status);
        return 0;
    }
    status = NU_Set_Default_Drive(path[0] - 'A');
    if (status != NU_SUCCESS) {
        printf("*** NU_Set_Default_Drive error (%d) ***\n", status);
        NU_Close_Disk(drive);
        return 0;
    }
    status = NU_Set_Current_Dir("\\");
    if (status != NU_SUCCESS) {
        printf("*** NU_Set_Current_Dir error (%d) ***\n", status);
        NU_Close_Disk(drive);
        return 0;
    }
    const INT fd = NU_Open(path, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        puts("*** NU_Open error ***");
        NU_Close_Disk(drive);
        return 0;
    }
    const INT32 size = NU_Seek(fd, 0, PSEEK_END);
    if (size < 0) {
        puts("*** fileSize error ***");
        NU_Close(fd);
        NU_Close_Disk(drive);
        return 0;
    }
    if (NU_Seek(fd, 0, PSEEK_SET) < 0) {
        NU_Close(fd);
        NU_Close_Disk(drive);
        return 0;
    }
    int result = 0;
    // An empty file holds no chunk, and a buffer of no bytes is none the heap gives.
    unsigned char *buffer = size > 0 ? new unsigned char[size] : nullptr;
    if (size == 0) {
    } else if (!buffer) {
        printf("*** no memory for the file (%ld bytes) ***\n", static_cast<long>(size));
    } else if (NU_Read(fd, reinterpret_cast<CHAR *>(buffer), size) != size) {
        puts("*** NU_Read error ***");
    } else {
        const uint32_t limit = static_cast<uint32_t>(size);
        const long at = findDataChunk(buffer, limit);
        // The length field and the data must lie inside the file.
        if (at >= 0 && static_cast<uint32_t>(at) + 8 <= limit) {
            const uint32_t length = chunkLength(buffer, at);
            if (length <= limit - static_cast<uint32_t>(at) - 8 &&
                storeChunk(area, buffer + at + 8, length, true))
                result = 1;
        }
    }
    delete[] buffer;
    NU_Close(fd);
    NU_Close_Disk(drive);
    return result;
}

void delete_moh_file_from_flash(unsigned char music)
{
    const mohArea *area = largeArea(music);
    if (!area) return;
    tarn::fpga(REG_SPI_OWNER) = 0;
    // The record first, so that it never ends over sectors being erased.
    if (setRecord(*area, area->start)) sf_erase(area->start, area->sectors);
    publish(area->fpgaIndex, area->start);
    tarn::fpga(REG_SPI_OWNER) = 1;
}

void moh_last_address_set()
{
    for (uint8_t index = 0; index < 8; ++index) {
        unsigned char record[RECORD_LEN] = {0, 0, 0};
        tarn::fpga(REG_SPI_OWNER) = 0;
        sf_read(mohAreaTable[index].record, RECORD_LEN, record);
        publish(index, uint32_t(record[0]) << 16 | uint32_t(record[1]) << 8 | record[2]);
        tarn::fpga(REG_SPI_OWNER) = 1;
    }
}

void moh_music_no_set(unsigned char channel, unsigned char music)
{
    const uint8_t value = static_cast<uint8_t>((music - 1) | 0xF0);
    if (channel == 1) {
        tarn::fpga(REG_MOH_MUSIC1) = value;
        strobe(REG_MOH_STROBE1, 0xF1, 0xF0);
    } else if (channel == 2) {
        tarn::fpga(REG_MOH_MUSIC2) = value;
        strobe(REG_MOH_STROBE2, 0xF1, 0xF0);
    }
}
