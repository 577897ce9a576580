// The memory commands. Every access goes through the card's bus as the operator typed it;
// ranges that lie wholly in RAM are worked on through a pointer.
#include "monitor/mmemory.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hw.h"
#include "monitor/monitor.h"

namespace {

// Both the row layout and the alignment in cmdDump rest on this value. The heading printed there
// has sixteen fixed columns, so the two have to change together.
constexpr int kRowBytes = 16;
// The length of a dump when none is typed, and of each page that follows a "- more -".
constexpr uint32_t kPageBytes = 256;

// "- more -": line feed or blank goes on, any other key ends.
bool more()
{
    // There is no newline, so the cursor stays on the prompt. The carriage return sent on
    // continuing lets the next line of output overwrite it, while stopping sends a newline to
    // leave it in place.
    printf("- more -");
    int c = getchar();
    if (c == '\n' || c == ' ') {
        putchar('\r');
        return true;
    }
    putchar('\n');
    return false;
}

void blanks(unsigned int n)
{
    while (n-- != 0) putchar(' ');
}

void hDump(const uint8_t *bytes, unsigned int count)
{
    for (unsigned int i = 0; i < count; i++) printf("%02X ", bytes[i]);
}

void cDump(const uint8_t *bytes, unsigned int count)
{
    // Just the printable ASCII range is sent as it is. Control bytes would move the cursor or
    // upset the terminal, so they become dots, as do bytes above 0x7E.
    for (unsigned int i = 0; i < count; i++) putchar(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? bytes[i] : '.');
}

// One row of the dump: the bytes are read once for both columns. lead is the column of the
// first byte, count how many follow it.
void dumpRow(uint32_t address, unsigned int lead, unsigned int count)
{
    uint8_t row[kRowBytes];
    // count must not exceed kRowBytes, the size of row. Reading each byte once also matters for
    // device registers, where a second read could give another value or have an effect.
    for (unsigned int i = 0; i < count; i++) row[i] = hw_read8(address + i);
    printf("%08X ", address);
    blanks(3 * lead);
    hDump(row, count);
    // Needs lead + count to be at most 16, because the subtraction is unsigned. Each byte takes
    // three characters: with lead 3 and count 4, the 9 blanks, 12 characters of data and 27 blanks
    // make 48, so the colon lines up in every row.
    blanks(3 * (kRowBytes - lead - count));
    printf(": ");
    blanks(lead);
    cDump(row, count);
    putchar('\n');
}

void memoryUsage()
{
    puts("R{B|W|D} address      -- Read  {Byte|Word|DWord}\nW{B|W|D} address data -- Write {Byte|Word|DWord}");
}

uint32_t readUnit(uint32_t address, int bytes)
{
    // Widths other than 1 and 2 are handled as 32 bits. cmdMemory passes just 1, 2 or 4.
    if (bytes == 1) return hw_read8(address);
    if (bytes == 2) return hw_read16(address);
    return hw_read32(address);
}

void writeUnit(uint32_t address, int bytes, uint32_t value)
{
    if (bytes == 1) {
        hw_write8(address, static_cast<uint8_t>(value));
    } else if (bytes == 2) {
        hw_write16(address, static_cast<uint16_t>(value));
    } else {
        hw_write32(address, value);
    }
}

// FILL, MEMCPY and MEMCMP take exactly three numbers; otherwise their usage line.
bool threeNumbers(int argc, char **argv, const char *usage, uint32_t &a, uint32_t &b, uint32_t &c)
{
    if (argc != 4) {
        // The usage text is itself the format and must hold one %s for the typed word. That way
        // FILL and MEMSET share a handler and each shows its own name.
        printf(usage, argv[0]);
        return false;
    }
    a = monitorStrtou(argv[1]);
    b = monitorStrtou(argv[2]);
    c = monitorStrtou(argv[3]);
    return true;
}

}  // namespace

int cmdMemory(int argc, char **argv)
{
    const char *word = argv[0];
    int bytes = 0;
    // The second character is read only once the first is known not to be the terminator. The
    // command lookup has already upper-cased the word in place, so rb arrives here as RB.
    if (word[0] != '\0') {
        switch (word[1]) {
        case 'B': bytes = 1; break;
        case 'W': bytes = 2; break;
        case 'D': bytes = 4; break;
        default: break;
        }
    }
    bool write = word[0] == 'W';
    // A read needs an address, a write needs an address and data. Further words are ignored.
    if ((!write && word[0] != 'R') || bytes == 0 || argc < 2 || (write && argc < 3)) {
        memoryUsage();
        return 1;
    }
    uint32_t address = monitorStrtou(argv[1]);
    if (write) {
        uint32_t data = monitorStrtou(argv[2]);
        // Data too wide for the unit is refused, not cut down: WB with 100 means 0x100 and gives
        // the usage text, with nothing written.
        if ((bytes == 1 && data > 0xFF) || (bytes == 2 && data > 0xFFFF)) {
            memoryUsage();
            return 1;
        }
        writeUnit(address, bytes, data);
        if (bytes == 1) {
            printf("%08XH << %02XH (%u)\n", address, data, data);
        } else if (bytes == 2) {
            printf("%08XH << %04XH (%u)\n", address, data, data);
        } else {
            printf("%08XH << %08XH (%u)\n", address, data, data);
        }
        return 0;
    }
    // The first unit is read without asking, and each further one after the operator agrees. The
    // address moves by the unit size, so RW 1000 goes on with 1002 and then 1004.
    do {
        uint32_t value = readUnit(address, bytes);
        if (bytes == 1) {
            printf("%08XH >> %02XH (%u)\n", address, value, value);
        } else if (bytes == 2) {
            printf("%08XH >> %04XH (%u)\n", address, value, value);
        } else {
            printf("%08XH >> %08XH (%u)\n", address, value, value);
        }
        address += static_cast<uint32_t>(bytes);
    } while (more());
    return 0;
}

int cmdDump(int argc, char **argv)
{
    // Static, so that a DUMP without an address goes on behind the last byte shown by the previous
    // one.
    static uint32_t address = 0;
    if (argc > 1) address = monitorStrtou(argv[1]);
    uint32_t length = kPageBytes;
    if (argc > 2) {
        length = monitorStrtou(argv[2]);
        // A length of 0 shows nothing, but the address typed with it has already been stored and
        // is where the next plain DUMP begins.
        if (length == 0) return 0;
    }
    do {
        printf("Target = %08XH, Length = %u (%XH)\n", address, length, length);
        puts("Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF");
        unsigned int lead = address % kRowBytes;
        if (lead != 0) {
            // The first row ends at a 16-byte boundary, or earlier if the length does. For address
            // 1005H and length 256, lead is 5 and count 11; 245 bytes remain, giving 15 full rows
            // and a last one of 5. Limiting count to length keeps the subtraction below from
            // wrapping.
            unsigned int count = kRowBytes - lead < length ? kRowBytes - lead : length;
            dumpRow(address, lead, count);
            address += count;
            length -= count;
        }
        for (; length >= kRowBytes; address += kRowBytes, length -= kRowBytes) dumpRow(address, 0, kRowBytes);
        if (length != 0) {
            dumpRow(address, 0, length);
            address += length;
        }
        // The typed length applies to the first page. The following ones are 256 bytes long and
        // begin where the last one stopped.
        length = kPageBytes;
    } while (more());
    return 0;
}

int cmdMemset(int argc, char **argv)
{
    uint32_t address, value, size;
    if (!threeNumbers(argc, argv, "Usage) %s address data size\n", address, value, size)) return 1;
    // Just the low eight bits are used, so a value of 1FF fills with FF. The closing line prints
    // this byte, not the number typed.
    uint8_t data = static_cast<uint8_t>(value);
    if (size != 0) {
        // The size test above keeps an empty range from being looked up. When no pointer is given,
        // the fill goes byte by byte over the bus.
        if (void *ram = hw_ram_pointer(address, size)) {
            memset(ram, data, size);
        } else {
            for (uint32_t i = 0; i < size; i++) hw_write8(address + i, data);
        }
    }
    printf("%08XH-%08XH(%08XH) <= %u (%02XH)\n", address, address + size - 1, size, data, data);
    return 0;
}

int cmdMemcpy(int argc, char **argv)
{
    uint32_t destination, source, size;
    if (!threeNumbers(argc, argv, "Usage) %s destination source  size\n", destination, source, size)) return 1;
    if (size != 0) {
        void *to = hw_ram_pointer(destination, size);
        const void *from = hw_ram_pointer(source, size);
        // Both ranges must lie in RAM for the direct copy. If either doesn't, the whole copy goes
        // over the bus, one byte at a time from the lowest address up.
        if (to != nullptr && from != nullptr) {
            memcpy(to, from, size);
        } else {
            for (uint32_t i = 0; i < size; i++) hw_write8(destination + i, hw_read8(source + i));
        }
    }
    printf("%08XH <= %08XH Size:%08XH\n", destination, source, size);
    return 0;
}

int cmdMemcmp(int argc, char **argv)
{
    uint32_t first, second, size;
    if (!threeNumbers(argc, argv, "Usage) %s address1 address2  size\n", first, second, size)) return 1;
    // Each side picks its own way of access, so a RAM range can be compared with a device range.
    // For size 0 both pointers stay null and the loop doesn't run, so the ranges count as the
    // same.
    const uint8_t *a = size != 0 ? static_cast<const uint8_t *>(hw_ram_pointer(first, size)) : nullptr;
    const uint8_t *b = size != 0 ? static_cast<const uint8_t *>(hw_ram_pointer(second, size)) : nullptr;
    for (uint32_t i = 0; i < size; i++) {
        uint8_t x = a != nullptr ? a[i] : hw_read8(first + i);
        uint8_t y = b != nullptr ? b[i] : hw_read8(second + i);
        // The first difference ends the comparison. Its two addresses are printed and the answer
        // is 1.
        if (x != y) {
            printf("%08XH is not same as %08XH\n", first + i, second + i);
            return 1;
        }
    }
    printf("%08XH-%08XH are same as %08XH-%08XH (Size:%08XH)\n", first, first + size - 1, second,
           second + size - 1, size);
    return 0;
}
