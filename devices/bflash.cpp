// The boot NOR flash drivers: sector geometry, the command sequences, the status wait,
// erase, compare, unlock-bypass programming, update, information sectors, the MAC address
// holder and the loader save stub.
#include "devices/bflash.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "board/tarn.h"
#include "hw.h"
#include "runtime/timer.h"

uint32_t bootFlash::DeviceType = 0;

namespace {

constexpr uint32_t DEVICE_BASE = 0xEF000000u;
constexpr unsigned int SECTOR_SIZE = 0x20000;
constexpr unsigned int TRAILER_SIZE = 16;
// Status bits and command codes travel in the high byte of the 16-bit word: bit 6, 0x40, is seen
// as 0x4000, just as command AA is written as 0xAA00.
constexpr unsigned short DQ6 = 0x4000;
constexpr unsigned short DQ5 = 0x2000;
// With 1 us between polls, the limit is at least 0.8 s for one operation.
constexpr unsigned long WAIT_POLLS = 800000;
constexpr int ERASE_ATTEMPTS = 5;
constexpr int UPDATE_ATTEMPTS = 5;

// The flash is reached through the hardware access layer by card address; a pointer into
// it carries that address.
uint32_t addressOf(unsigned short volatile const *word)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
}

unsigned short volatile *wordAt(uint32_t address)
{
    return reinterpret_cast<unsigned short volatile *>(static_cast<uintptr_t>(address));
}

unsigned short readWord(uint32_t address) { return hw_read16(address); }

// A command cycle at a word offset from the device base.
void cycle(uint32_t wordOffset, unsigned short value)
{
    // Offsets count 16-bit words while the access layer takes byte addresses, so 0x555 becomes
    // 0xEF000AAA.
    hw_write16(addressOf(bootFlash::deviceTop()) + 2 * wordOffset, value);
}

// The two-cycle prefix the flash expects before a command. Callers hold the critical section
// around it and the command cycles after it, so that no other access breaks the sequence.
void unlock()
{
    cycle(0x555, 0xAA00);
    cycle(0x2AA, 0x5500);
}

// Data to program or compare is the sector's image in memory: word k is bytes 2k and
// 2k + 1, the first the high byte, as the card's big-endian bus reads it. The last word of
// an odd byte count has only its high byte in the data: its low byte is the flash's own
// (flash, the word as the flash holds it), so nothing past the data is read and the flash
// keeps that byte.
unsigned short dataWord(unsigned short const *data, unsigned int k, unsigned int bytes, unsigned short flash)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(data) + 2 * k;
    const unsigned int low = 2 * k + 1 < bytes ? b[1] : flash & 0x00FFu;
    return static_cast<unsigned short>(b[0] << 8 | low);
}

unsigned int uniformSectorSize(int sector, int sectors)
{
    return (sector >= 0 && sector < sectors) ? SECTOR_SIZE : 0;
}

// The bytes a compare or a program covers: the whole sector for a length of 0 or one beyond it.
unsigned int bytesToDo(unsigned int length, unsigned int size)
{
    return length == 0 || length > size ? size : length;
}

unsigned int wordsOf(unsigned int bytes) { return (bytes + 1) / 2; }

}  // namespace

// ---- device -----------------------------------------------------------------------------

bootFlash *bootFlash::open() { return nullptr; }

bootFlash::~bootFlash() {}
bootFlashSpansion::~bootFlashSpansion() {}
bootFlashS29GL512::~bootFlashS29GL512() {}
bootFlashS29GL256::~bootFlashS29GL256() {}
bootFlashS29GL128::~bootFlashS29GL128() {}

void bootFlash::close(bootFlash *flash)
{
    if (flash)
        delete flash;
}

unsigned short volatile *bootFlash::deviceTop()
{
    static unsigned short volatile *top = wordAt(DEVICE_BASE);
    return top;
}

// Puts the device back in read mode, where reads return the stored data instead of status bits.
void bootFlash::reset() { cycle(0, 0xF000); }

void bootFlash::info()
{
    const char *name;
    switch (DeviceType) {
    case 1: name = "S29GL512N"; break;
    case 2: name = "S29GL256N"; break;
    case 3: name = "S29GL128N"; break;
    case 4: name = "Not Supported"; break;
    default: name = "Unknown"; break;
    }
    puts("Flash ROM");
    printf("\tDevice is %s\n", name);
}

// The enter and leave pairs in the driver are never nested, and waitForDone is called between
// pairs, so interrupts are off for a few bus cycles at a time.
void bootFlash::criticalSectionEnter() { tarn::intDisable(); }
void bootFlash::criticalSectionLeave() { tarn::intEnable(); }

// ---- geometry -----------------------------------------------------------------------------

unsigned short volatile *bootFlash::sectorTop(int sector)
{
    if (sector < 0 || sector >= numberOfSectors())
        return nullptr;
    // Works for equal sectors only: sector 3 lies at 3 * 0x20000, or 0xEF060000. For sector 0 the
    // size of sector -1 is 0, which still gives the device base. A device with mixed sector sizes
    // would need its own override.
    return wordAt(addressOf(deviceTop()) + static_cast<uint32_t>(sector) * sectorSize(sector - 1));
}

// With no sectors, the base class rejects every sector number; a device class has to override both
// this and sectorSize.
int bootFlash::numberOfSectors() const { return 0; }
unsigned int bootFlash::sectorSize(int sector) const { return uniformSectorSize(sector, numberOfSectors()); }
unsigned int bootFlash::sectorSizeMax() const { return SECTOR_SIZE; }

int bootFlashS29GL512::numberOfSectors() const { return 512; }
unsigned int bootFlashS29GL512::sectorSize(int sector) const { return uniformSectorSize(sector, 512); }
int bootFlashS29GL256::numberOfSectors() const { return 256; }
unsigned int bootFlashS29GL256::sectorSize(int sector) const { return uniformSectorSize(sector, 256); }
int bootFlashS29GL128::numberOfSectors() const { return 128; }
unsigned int bootFlashS29GL128::sectorSize(int sector) const { return uniformSectorSize(sector, 128); }

// ---- status wait, erase, compare ----------------------------------------------------------

// The device toggles DQ6 on every read while it works; DQ5 says it ran past its own time
// limit. Polls with interrupts enabled, 1 us apart, and never yields.
int bootFlash::waitForDone(unsigned short volatile *word)
{
    const uint32_t address = addressOf(word);
    unsigned short previous = readWord(address);
    unsigned long polls = 0;
    for (;;) {
        unsigned short current = readWord(address);
        // Two reads in a row with equal DQ6 mean the work has ended: 0x4000 then 0x0000 is still
        // busy, 0x4000 twice is done. It does not say that the data is right, which is why write()
        // reads each word back.
        if (((previous ^ current) & DQ6) == 0)
            return 0;
        if (current & DQ5) {
            // It may have finished just as DQ5 rose: two more reads tell.
            unsigned short first = readWord(address);
            unsigned short second = readWord(address);
            if (((first ^ second) & DQ6) == 0)
                return 0;
            // After a time-out of its own the device keeps answering with status until it is
            // reset, so later reads would not see the stored data.
            reset();
            puts("bootFlash::waitForDone() error ");
            return 1;
        }
        previous = current;
        if (++polls > WAIT_POLLS) {
            reset();
            puts("bootFlash::waitForDone() error time-out");
            return 1;
        }
        udelay(1);
    }
}

int bootFlash::erase(int sector)
{
    if (sector < 0 || sector >= numberOfSectors())
        return 1;
    unsigned short volatile *top = sectorTop(sector);
    if (!top)
        return 1;
    for (int attempt = 0; attempt < ERASE_ATTEMPTS; attempt++) {
        criticalSectionEnter();
        unlock();
        cycle(0x555, 0x8000);
        unlock();
        // The sixth and last cycle goes to the sector's own address and so selects what is erased;
        // the five before it go to fixed command offsets.
        hw_write16(addressOf(top), 0x3000);
        criticalSectionLeave();
        // The wait runs with interrupts on because an erase takes far longer than the command
        // cycles. Each failed wait leads to a new attempt with the full sequence.
        if (waitForDone(top) == 0) {
            reset();
            return 0;
        }
    }
    reset();
    puts("bootFlash::erase Error");
    return 1;
}

int bootFlash::erase(int first, int count)
{
    // Computed in 64 bits so that a large count cannot overflow and slip past the range check. A
    // count of 0 puts last below first, and the answer is 0 with nothing erased.
    const long long last = static_cast<long long>(first) + count - 1;
    const int sectors = numberOfSectors();
    if (first < 0 || first >= sectors || last >= sectors)
        return -1;
    uint32_t failed = 0;
    for (long long sector = first; sector <= last; sector++) {
        // A failure does not stop the loop. If sectors 3 and 5 fail, the mask is 0x28; a failure
        // from sector 32 up is not in the mask, so 0 does not vouch for those sectors.
        if (erase(static_cast<int>(sector)) != 0 && sector < 32)
            failed |= 1u << sector;
    }
    return static_cast<int>(failed);
}

int bootFlash::verify(int sector, unsigned short const *data, unsigned int length)
{
    unsigned short volatile *top = sectorTop(sector);
    if (!top)
        return 1;
    const uint32_t address = addressOf(top);
    const unsigned int bytes = bytesToDo(length, sectorSize(sector));
    int answer = 0;
    for (unsigned int k = 0; k < wordsOf(bytes); k++) {
        unsigned short flash = readWord(address + 2 * k);
        if (flash == dataWord(data, k, bytes, flash))
            continue;
        // A half word differs in its high byte only: that byte erased makes it programmable.
        const unsigned short kept = 2 * k + 1 < bytes ? 0 : 0x00FF;
        if ((flash | kept) != 0xFFFF)
            return -1;
        answer = 1;
    }
    return answer;
}

// ---- programming, update -------------------------------------------------------------------

int bootFlashSpansion::write(int sector, unsigned short const *data, unsigned int length)
{
    if (sector < 0 || sector >= numberOfSectors())
        return 1;
    unsigned short volatile *top = sectorTop(sector);
    if (!top)
        return 1;
    const uint32_t address = addressOf(top);
    const unsigned int bytes = bytesToDo(length, sectorSize(sector));
    const unsigned int words = wordsOf(bytes);
    // The flash's own low byte of a last half word, read while the device is in read mode.
    const unsigned short lastFlash = bytes % 2 ? readWord(address + 2 * (words - 1)) : 0;

    criticalSectionEnter();
    unlock();
    cycle(0x555, 0x2000);
    criticalSectionLeave();

    int result = 0;
    for (unsigned int k = 0; k < words; k++) {
        const uint32_t target = address + 2 * k;
        const unsigned short value = dataWord(data, k, bytes, lastFlash);
        criticalSectionEnter();
        cycle(0, 0xA000);
        hw_write16(target, value);
        criticalSectionLeave();
        if (waitForDone(wordAt(target)) != 0) {
            result = 1;
            break;
        }
        unsigned short back = readWord(target);
        if (back != value) {
            printf("bootFlashSpansion::write() des(%p)=%x data(%p)=%x\n",
                   const_cast<unsigned short *>(wordAt(target)), back, static_cast<const void *>(data + k), value);
            result = 1;
            break;
        }
    }

    criticalSectionEnter();
    cycle(0, 0x9000);
    cycle(0, 0x0000);
    criticalSectionLeave();
    return result;
}

int bootFlash::update(int sector, void const *data)
{
    if (sector < 0 || sector >= numberOfSectors() || !data)
        return 1;
    unsigned short const *words = static_cast<unsigned short const *>(data);
    for (int attempt = 0; attempt < UPDATE_ATTEMPTS; attempt++) {
        // Each attempt looks at the sector afresh, so a write that stopped halfway gets an erase
        // only if the words it left require one.
        int compared = verify(sector, words, 0);
        if (compared == 0)
            return 0;
        // A failed erase uses up the attempt without programming. As erase() itself tries five
        // times, a bad sector can see 25 erase commands.
        if (compared < 0 && erase(sector) != 0)
            continue;
        // A length of 0 means the whole sector, so data must hold that many bytes. No further
        // compare is needed, since write() has read back each word.
        if (write(sector, words, 0) == 0)
            return 0;
    }
    return 1;
}

// ---- information sectors -------------------------------------------------------------------
// The payload, then a 16-byte trailer: 00 00 00 00, ten bytes FF, 55, AA. Valid when the last
// two bytes are 55 AA and the first word of the trailer is 0. An index that names no sector
// of the device fails before anything is read or written.

bool bootFlash::infoValid(informationSectorIndex index)
{
    unsigned short volatile *top = sectorTop(index);
    if (!top)
        return false;
    // For sector 125 the range is 0xEFFA0000 to 0xEFFC0000, so the mark is read at 0xEFFBFFFE and
    // 0xEFFBFFFF. An erased sector reads FF there and is not valid.
    const uint32_t end = addressOf(top) + sectorSize(index);
    return hw_read8(end - 2) == 0x55 && hw_read8(end - 1) == 0xAA && hw_read32(end - TRAILER_SIZE) == 0;
}

int bootFlash::infoErase(informationSectorIndex index) { return erase(index); }

int bootFlash::infoRead(informationSectorIndex index, unsigned int offset, void *buffer, unsigned int length)
{
    if (!infoValid(index) || !buffer)
        return -1;
    if (length == 0)
        return 0;
    const unsigned int payload = sectorSize(index) - TRAILER_SIZE;
    if (offset >= payload)
        return -1;
    // Comparing with the space left avoids an overflow of offset plus length. The payload is
    // 0x1FFF0 bytes, so 0x40 bytes asked for at 0x1FFE0 are cut to 0x10.
    if (length > payload - offset)
        length = payload - offset;
    const uint32_t from = addressOf(sectorTop(index)) + offset;
    unsigned char *to = static_cast<unsigned char *>(buffer);
    for (unsigned int i = 0; i < length; i++)
        to[i] = hw_read8(from + i);
    return static_cast<int>(length);
}

int bootFlash::infoWrite(informationSectorIndex index, unsigned int offset, void const *data, unsigned int length)
{
    if (!data)
        return -1;
    if (length == 0)
        return 0;
    unsigned short volatile *top = sectorTop(index);
    if (!top)
        return -1;
    const unsigned int size = sectorSize(index);
    const unsigned int payload = size - TRAILER_SIZE;
    // A whole sector is built in memory because update() compares and programs nothing smaller.
    unsigned char *buffer = new unsigned char[size];
    if (!buffer)
        return -1;
    // A valid sector keeps its payload outside the written range; otherwise the rest becomes FF,
    // the erased state, and old contents are dropped.
    if (infoValid(index)) {
        const uint32_t from = addressOf(top);
        for (unsigned int i = 0; i < payload; i++)
            buffer[i] = hw_read8(from + i);
        memset(buffer + payload, 0xFF, TRAILER_SIZE);
    } else {
        memset(buffer, 0xFF, size);
    }
    memset(buffer + payload, 0x00, 4);
    buffer[size - 2] = 0x55;
    buffer[size - 1] = 0xAA;
    if (offset >= payload) {
        delete[] buffer;
        return -1;
    }
    // The cut keeps the data off the trailer already set above. The caller learns of it only from
    // the returned length.
    if (length > payload - offset)
        length = payload - offset;
    memcpy(buffer + offset, data, length);
    // A sector the update could not bring to the new contents holds nothing reliable.
    const int updated = update(index, buffer);
    delete[] buffer;
    return updated == 0 ? static_cast<int>(length) : -1;
}

// ---- MAC address holder --------------------------------------------------------------------

bootFlashMInfo::bootFlashMInfo() { clear(); }

void bootFlashMInfo::clear() { memset(mac, 0xFF, sizeof mac); }

int bootFlashMInfo::load()
{
    int failed = 0;
    if (tarn::getmacaddr(mac, 0) != 0) {
        puts("MAC1 read error!");
        failed |= 1;
    }
    // Tried even if the first read failed, so that the mask can report both: 3 means neither
    // address was read.
    if (tarn::getmacaddr(mac + 6, 1) != 0) {
        puts("MAC2 read error!");
        failed |= 2;
    }
    return failed;
}

void bootFlashMInfo::save()
{
    if (tarn::setmacaddr(mac, 0) != 0)
        puts("MAC1 write error!");
    if (tarn::setmacaddr(mac + 6, 1) != 0)
        puts("MAC2 write error!");
}

void bootFlashMInfo::show()
{
    // Reads the addresses again into mac, so changes made there and not yet saved are lost.
    if (load() != 0) {
        puts("MAC Address : Unknown");
        return;
    }
    for (int controller = 0; controller < 2; controller++) {
        printf("MAC%d Address : ", controller + 1);
        for (int i = 0; i < 6; i++)
            printf("%c%02X", i == 0 ? ' ' : '-', mac[6 * controller + i]);
        printf("\n");
    }
}

void get_mac_address_from_flash(unsigned char which, unsigned char *destination)
{
    bootFlashMInfo info;
    // Both addresses must be readable, even though only one is asked for.
    if (info.load() != 0)
        tarn::halt(0x08, 0x0F, "Ethernet Address is unavailable\n");
    // For a value other than 0 or 1 the destination stays untouched and only a message is printed.
    if (which == 0)
        memcpy(destination, info.mac, 6);
    else if (which == 1)
        memcpy(destination, info.mac + 6, 6);
    else
        printf("#### %s:%d: Ethernet_Tgt_Get_Address Error\r\n", __FILE_NAME__, __LINE__);
}

// ---- loader save -------------------------------------------------------------------------

int bootFlash2ndBoot::save(char *, unsigned int)
{
    printf("-----------------------Unimplemented!!! File(%s) Line:%d\n", __FILE_NAME__, __LINE__);
    return 1;
}
