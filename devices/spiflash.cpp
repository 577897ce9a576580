// The SPI flash driver: polled full-duplex transfers on the eSPI controller and the
// flash's command set (identification, write enable, status, page program, sector
// erase, fast read). Nothing is retried; every failing step prints its line.
#include "devices/spiflash.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/fpga_regs.h"
#include "board/tarn.h"
#include "hw.h"
#include "runtime/timer.h"

namespace {

constexpr uint32_t ESPI_BASE = 0xFFE07000u;
hw::Reg32 espi(uint32_t offset) { return hw::Reg32(ESPI_BASE + offset); }
constexpr uint32_t SPMODE = 0x00, SPIE = 0x04, SPIM = 0x08, SPCOM = 0x0C, SPITF = 0x10,
                   SPIRF = 0x14, SPMODE0 = 0x20;
constexpr uint32_t SPMODE_EN = 0x80000000u;
constexpr uint32_t SPIE_TNF = 0x100, SPIE_RNE = 0x200;
constexpr uint32_t WORD_PAUSE_US = 80;

constexpr unsigned char CMD_JEDEC = 0x9F, CMD_WRITE_ENABLE = 0x06, CMD_STATUS = 0x05,
                        CMD_PAGE_PROGRAM = 0x02, CMD_SECTOR_ERASE = 0x20, CMD_FAST_READ = 0x0B;
constexpr unsigned char STATUS_WIP = 0x01;
constexpr unsigned long STATUS_POLLS = 100000;
constexpr uint32_t STATUS_POLL_US = 10;
constexpr uint32_t XFER_FLAGS = SF_XFER_LENGTH | SF_XFER_END;

void setAddress(unsigned char *bytes, uint32_t offset)
{
    bytes[0] = static_cast<unsigned char>(offset >> 16);
    bytes[1] = static_cast<unsigned char>(offset >> 8);
    bytes[2] = static_cast<unsigned char>(offset);
}

int transfer(uint32_t *tx, uint32_t *rx, uint32_t cmdLength, uint32_t dataLength)
{
    eSPIcmd cmd = {cmdLength, dataLength, tx, rx, XFER_FLAGS};
    return eSPI_transfer(&cmd);
}

// A command without an address or data: one word out, the reply byte (if any) in byte 1.
int shortCommand(unsigned char op, uint32_t replyLength, unsigned char *reply)
{
    uint32_t tx[2] = {0, 0};
    uint32_t rx[2] = {0, 0};
    reinterpret_cast<unsigned char *>(tx)[0] = op;
    if (transfer(tx, rx, 1, replyLength) != 0) return -1;
    if (reply) memcpy(reply, reinterpret_cast<unsigned char *>(rx) + 1, replyLength);
    return 0;
}

}  // namespace

int eSPI_transfer(eSPIcmd *cmd)
{
    if (cmd->dataLength > SF_XFER_MAX_DATA) return -1;
    const uint32_t total = cmd->cmdLength + cmd->dataLength;
    if (cmd->flags & SF_XFER_LENGTH) espi(SPCOM) = total - 1;  // chip select 0
    espi(SPIE) = 0xFFFFFFFFu;
    const uint32_t words = ((total - 1) >> 2) + 1;
    // Words go out and come in most significant byte first, which is memory order.
    const unsigned char *out = reinterpret_cast<const unsigned char *>(cmd->tx);
    unsigned char *in = reinterpret_cast<unsigned char *>(cmd->rx);
    for (uint32_t i = 0; i < words; ++i) {
        const unsigned char *o = out + 4 * i;
        if (espi(SPIE) & SPIE_TNF)
            espi(SPITF) = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
        // Long enough for a word to shift through, so neither FIFO runs over or dry.
        udelay(WORD_PAUSE_US);
        if (espi(SPIE) & SPIE_RNE) {
            const uint32_t word = espi(SPIRF);
            if (in) {
                in[4 * i] = static_cast<unsigned char>(word >> 24);
                in[4 * i + 1] = static_cast<unsigned char>(word >> 16);
                in[4 * i + 2] = static_cast<unsigned char>(word >> 8);
                in[4 * i + 3] = static_cast<unsigned char>(word);
            }
        }
    }
    if (cmd->flags & SF_XFER_END) {
        // The enable pulse deselects the chip.
        espi(SPMODE) = espi(SPMODE) & ~SPMODE_EN;
        espi(SPMODE) = espi(SPMODE) | SPMODE_EN;
    }
    return 0;
}

int sf_read_idcode(unsigned char *id)
{
    if (shortCommand(CMD_JEDEC, 5, id) != 0) {
        puts("SF Transfer error(idcode)!");
        return -1;
    }
    return 0;
}

int sf_write_enable()
{
    if (shortCommand(CMD_WRITE_ENABLE, 0, nullptr) != 0) {
        puts("SF Transfer error(Write Enable)!");
        return -1;
    }
    return 0;
}

int sf_statusWip()
{
    for (unsigned long poll = 0; poll < STATUS_POLLS; ++poll) {
        udelay(STATUS_POLL_US);
        unsigned char status = 0;
        if (shortCommand(CMD_STATUS, 1, &status) != 0) {
            puts("SF SF Transfer error(Status)!");
            return -1;
        }
        if (!(status & STATUS_WIP)) return 0;
    }
    puts("SF Wip Error");
    return -1;
}

int sf_page_write(uint32_t offset, uint32_t length, const unsigned char *data)
{
    if (length > SF_PAGE_SIZE) {
        puts("SF Write Page size error!");
        return -1;
    }
    uint32_t tx[(4 + SF_PAGE_SIZE) / 4];
    unsigned char *bytes = reinterpret_cast<unsigned char *>(tx);
    bytes[0] = CMD_PAGE_PROGRAM;
    setAddress(bytes + 1, offset);
    memcpy(bytes + 4, data, length);
    memset(bytes + 4 + length, 0xFF, SF_PAGE_SIZE - length);  // past the length: never sent
    if (transfer(tx, nullptr, 4, length) != 0) {
        puts("SF SF Transfer error(Page Write)!");
        return -1;
    }
    return 0;
}

int sf_sector_erase(uint32_t offset)
{
    uint32_t tx[1];
    unsigned char *bytes = reinterpret_cast<unsigned char *>(tx);
    bytes[0] = CMD_SECTOR_ERASE;
    setAddress(bytes + 1, offset);
    if (transfer(tx, nullptr, 4, 0) != 0) {
        puts("SF SF Transfer error(Erase)!");
        return -1;
    }
    return 0;
}

int sf_open()
{
    tarn::fpga(REG_SPI_OWNER) = 0;
    espi(SPMODE) = 0x80000403u;  // enabled; transmit threshold 4, receive threshold 3
    espi(SPIE) = 0xFFFFFFFFu;
    espi(SPIM) = 0;
    for (uint32_t cs = 0; cs < 4; ++cs) espi(SPMODE0 + 4 * cs) = 0x00100008u;
    espi(SPMODE0) = 0x27170008u;  // MSB first, prescale modulus 7, polarity, 8-bit, gap 1

    unsigned char id[5];
    int result = 0;
    if (sf_read_idcode(id) != 0) {
        puts("SF idcode read error!");
        result = -1;
    } else if (id[0] != 0xEF && id[0] != 0xC2) {
        puts("spi flash slave error! Maker");
        result = -1;
    } else {
        const unsigned int device = unsigned(id[1]) << 8 | id[2];
        if (device != 0x3017 && device != 0x2017 && device != 0x4017 && device != 0x7017) {
            puts("Serial Flash Maker NG.!");
            result = -1;
        }
    }
    if (result != 0) sf_close();
    return result;
}

void sf_close() { tarn::fpga(REG_SPI_OWNER) = 1; }

int sf_read(uint32_t offset, uint32_t length, unsigned char *destination)
{
    // Longer than one transfer takes: refused as the transfer would, before the length
    // plus the command could wrap round in the buffer's size.
    if (length > SF_XFER_MAX_DATA) {
        puts("SF SF Transfer error(Read)!");
        return -1;
    }
    // Command, address, dummy byte and the data, rounded up to whole words.
    uint32_t *buffer = static_cast<uint32_t *>(malloc(length + 14));
    if (!buffer) {
        puts("SF read heap memeory error!");
        return -1;
    }
    unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer);
    memset(bytes, 0, length + 14);
    bytes[0] = CMD_FAST_READ;
    setAddress(bytes + 1, offset);
    // One buffer both ways: word i goes out before word i comes in over it.
    if (transfer(buffer, buffer, 5, length) != 0) {
        puts("SF SF Transfer error(Read)!");
        free(buffer);
        return -1;
    }
    memcpy(destination, bytes + 5, length);
    free(buffer);
    return 0;
}

int sf_erase(uint32_t offset, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (sf_write_enable() != 0) {
            puts("SF Write enable error!");
            return -1;
        }
        if (sf_sector_erase(offset + i * SF_SECTOR_SIZE) != 0) {
            puts("SF Erase error!");
            return -1;
        }
        if (sf_statusWip() != 0) {
            puts("SF Status Busy!");
            return -1;
        }
    }
    return 0;
}

int sf_write(uint32_t offset, uint32_t length, const unsigned char *source)
{
    const uint32_t pages = (length + SF_PAGE_SIZE - 1) / SF_PAGE_SIZE;
    for (uint32_t p = 0; p < pages; ++p) {
        const uint32_t done = p * SF_PAGE_SIZE;
        const uint32_t chunk = length - done < SF_PAGE_SIZE ? length - done : SF_PAGE_SIZE;
        if (sf_write_enable() != 0) {
            puts("SF Write enable error!");
            return -1;
        }
        sf_page_write(offset + done, chunk, source + done);  // cannot fail for a page
        if (sf_statusWip() != 0) {
            puts("SF Status Busy!");
            return -1;
        }
    }
    return 0;
}
