// The DSP host port: a 16-bit data port and a status/command port, the DMA set-up
// sequence, and the download of a record-structured DSP image through them.
#include <stdio.h>

#include "board/tarn.h"
#include "runtime/timer.h"

namespace {

constexpr uint16_t STATUS_READY = 0x80;
constexpr uint16_t STATUS_DONE = 0x01;
// Counts status reads, not time: about 16.8 million with no delay between them, so the real wait
// depends on how fast the port answers.
constexpr unsigned long STATUS_POLL_LIMIT = 0x1000000;
constexpr unsigned short DMA_COMMAND = 2;
constexpr unsigned short CLOSING_WORD = 0x1C;

constexpr unsigned int RECORD_HEADER = 16;
constexpr uint32_t RECORD_TAG = 0xAD;
constexpr uint32_t FLAG_LAST = 0x8000;
constexpr uint32_t FLAG_CLOSING = 0x0800;
// The word count travels as one 16-bit word.
constexpr uint32_t PAYLOAD_MAX = 0xFFFF * 2;

// The texts in Shift-JIS, as the card's console shows them.
const char NO_ANSWER_START[] = "HostDMA\x82\xA9\x82\xE7\x89\x9E\x93\x9A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81"
                               "Bs";
const char NO_ANSWER_END[] = "HostDMA\x82\xA9\x82\xE7\x89\x9E\x93\x9A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81"
                             "Be";
const char FILE_BROKEN[] = "DSP File \x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
const char SETUP_FAILED[] = "\x82\xB1\x82\xF1\x82\xC8\x82\xB1\x82\xC6\x82\xA0\x82\xE9\x82\xCC?";

// Busy-waits on the status port and holds the calling task meanwhile; false means the bit stayed
// clear for the whole limit.
bool waitStatus(uint16_t bit)
{
    for (unsigned long reads = 0; reads < STATUS_POLL_LIMIT; reads++) {
        if (tarn::HostStatus() & bit) return true;
    }
    return false;
}

// Assembles the value high byte first from single bytes, so p needs no alignment: AD 00 80 00
// gives 0xAD008000, a valid tag with FLAG_LAST set.
uint32_t load32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

hw::Reg16 tarn::HostDMA(int address) { return hw::Reg16(static_cast<uint32_t>(address)); }
unsigned short tarn::HostStatus() { return HostDMA(HOST_CONTROL); }
void tarn::HostCommand(unsigned short word) { HostDMA(HOST_CONTROL) = word; }
unsigned short tarn::HostReadData() { return HostDMA(HOST_DATA); }
void tarn::HostWriteData(unsigned short word) { HostDMA(HOST_DATA) = word; }

// Prepares one transfer and must succeed before its data words are written. count is in 16-bit
// words, and a non-zero last appends the closing word to the command sequence.
int tarn::HostConfig(unsigned short command, unsigned int address, unsigned short count, int last)
{
    if (!waitStatus(STATUS_READY)) {
        puts(NO_ANSWER_START);
        return -1;
    }
    HostCommand(command);
    // The low half goes first: 0x12345678 is sent as 0x5678, then 0x1234.
    HostCommand(static_cast<unsigned short>(address & 0xFFFF));
    HostCommand(static_cast<unsigned short>(address >> 16));
    HostCommand(count);
    HostCommand(2);
    HostCommand(0);
    HostCommand(0);
    if (last) HostCommand(CLOSING_WORD);
    if (!waitStatus(STATUS_DONE)) {
        puts(NO_ANSWER_END);
        return -1;
    }
    return 0;
}

int tarn::HostDMAdownload(unsigned char *image, unsigned int length)
{
    if (image == nullptr) length = 0;
    // The walk stays inside the image: a record that would reach past its end, or an end
    // without a last record, ends the download.
    for (unsigned int at = 0;;) {
        // A null image ends here too, because its length was set to 0. Past this point at is below
        // length, so the subtractions below cannot wrap.
        if (at == length) {
            puts("DSP File has no last record");
            return -1;
        }
        if (length - at < RECORD_HEADER) {
            puts("DSP File is cut short");
            return -1;
        }
        const unsigned char *header = image + at;
        udelay(100);
        const uint32_t flags = load32(header);
        const uint32_t address = load32(header + 4);
        const uint32_t size = load32(header + 8);
        if (flags >> 24 != RECORD_TAG) {
            puts(FILE_BROKEN);
            return -1;
        }
        // The largest size that passes is 131040 bytes, or 65520 words, which fits the 16-bit
        // count. A size of 0 passes as well and sends no data.
        if (size % 32 != 0 || size > PAYLOAD_MAX) {
            puts("DSP File size error");
            return -1;
        }
        // Compares with what is left after the header instead of adding size to at, which could
        // overflow.
        if (size > length - at - RECORD_HEADER) {
            puts("DSP File is cut short");
            return -1;
        }
        const unsigned char *payload = header + RECORD_HEADER;
        const unsigned short count = static_cast<unsigned short>(size / 2);
        // Moves on before the set-up, so that the continue below reaches the next record instead
        // of repeating this one.
        at += RECORD_HEADER + size;
        // Both flags request the closing word and make a set-up failure final, but FLAG_LAST alone
        // ends the walk with success.
        const bool closing = (flags & (FLAG_LAST | FLAG_CLOSING)) != 0;
        if (HostConfig(DMA_COMMAND, address, count, closing ? 1 : 0) != 0) {
            if (closing) {
                puts("DSP Download failer!");
                return -1;
            }
            printf("%s", SETUP_FAILED);
            continue;
        }
        for (unsigned int i = 0; i < count; i++) {
            // The image holds each word high byte first: 12 34 is written as 0x1234.
            HostWriteData(static_cast<unsigned short>(payload[2 * i] << 8 | payload[2 * i + 1]));
        }
        if (flags & FLAG_LAST) {
            puts("DSP Download End! ");
            return 0;
        }
    }
}
