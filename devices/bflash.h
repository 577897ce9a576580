// The boot NOR flash drivers: a 16-bit parallel flash of the S29GL family at 0xEF000000,
// driven sector by sector (erase with retries, compare, unlock-bypass programming with
// read-back, update), information sectors that end in a validity trailer, a holder for the
// two Ethernet MAC addresses and a stub for saving the loader itself.
//
// Nothing in the system makes a driver: bootFlash::open answers null. The classes are here
// for a caller that creates the driver of the fitted device.
#ifndef TARN_DEVICES_BFLASH_H
#define TARN_DEVICES_BFLASH_H

#include <stdint.h>

class bootFlash {
public:
    // Information sectors, by sector number: the two below the top sector of the smallest
    // device. Nothing in the system names one.
    enum informationSectorIndex : int {
        INFO_SECTOR_0 = 125,
        INFO_SECTOR_1 = 126,
    };

    // Device code for info(): 1 S29GL512N, 2 S29GL256N, 3 S29GL128N, 4 not supported.
    // Nothing sets it.
    static uint32_t DeviceType;

    static bootFlash *open();
    static void close(bootFlash *flash);
    static unsigned short volatile *deviceTop();
    static void reset();
    static void info();
    static void criticalSectionEnter();
    static void criticalSectionLeave();

    virtual int write(int sector, unsigned short const *data, unsigned int length) = 0;
    virtual unsigned short volatile *sectorTop(int sector);
    virtual int numberOfSectors() const;
    virtual unsigned int sectorSize(int sector) const;

    // 0 done, 1 failed (the device is back in read mode).
    int waitForDone(unsigned short volatile *word);
    // 0 erased, 1 failed or no such sector.
    int erase(int sector);
    // -1 for a range outside the device, else a mask of the failed sectors below 32.
    int erase(int first, int count);
    // 0 identical, 1 programmable without an erase (or no such sector), -1 needs an erase.
    int verify(int sector, unsigned short const *data, unsigned int length);
    // 0 the sector holds the data (a whole sector's worth), 1 failed.
    int update(int sector, void const *data);
    unsigned int sectorSizeMax() const;

    bool infoValid(informationSectorIndex index);
    int infoErase(informationSectorIndex index);
    // Bytes copied or placed, or -1.
    int infoRead(informationSectorIndex index, unsigned int offset, void *buffer, unsigned int length);
    int infoWrite(informationSectorIndex index, unsigned int offset, void const *data, unsigned int length);

    // Last, so that the four operations above keep their slots; a driver released through
    // close() is destroyed as what it is. The destructors are defined out of line: an inline
    // one is copied into every object that destroys a driver, and a copy in code that is not
    // bound to the card's heap (a test's) could be the one the linker keeps for close() too.
    virtual ~bootFlash();
};

class bootFlashSpansion : public bootFlash {
public:
    ~bootFlashSpansion() override;
    // 0 programmed, 1 failed; a length of 0 or above the sector size means the whole sector.
    int write(int sector, unsigned short const *data, unsigned int length) override;
};

class bootFlashS29GL512 : public bootFlashSpansion {
public:
    ~bootFlashS29GL512() override;
    int numberOfSectors() const override;
    unsigned int sectorSize(int sector) const override;
};

class bootFlashS29GL256 : public bootFlashSpansion {
public:
    ~bootFlashS29GL256() override;
    int numberOfSectors() const override;
    unsigned int sectorSize(int sector) const override;
};

class bootFlashS29GL128 : public bootFlashSpansion {
public:
    ~bootFlashS29GL128() override;
    int numberOfSectors() const override;
    unsigned int sectorSize(int sector) const override;
};

// The two MAC addresses, through the board class's MAC record: controller 0's six bytes,
// then controller 1's.
class bootFlashMInfo {
public:
    bootFlashMInfo();
    void clear();
    // 0 both read; otherwise bit 0 when controller 0's read failed, bit 1 controller 1's.
    // A failed read leaves its bytes as they were.
    int load();
    void save();
    void show();

    unsigned char mac[12];
};

// Copies controller `which`'s address (0 or 1) into destination (6 bytes); stops the card
// when the addresses cannot be read.
void get_mac_address_from_flash(unsigned char which, unsigned char *destination);

class bootFlash2ndBoot {
public:
    // Not implemented: writes nothing and answers 1.
    int save(char *data, unsigned int length);
};

#endif
