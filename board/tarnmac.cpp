// The MAC address record in the SPI flash, and the check for a main image on the USB stick.
#include <stdio.h>
#include <string.h>

#include "board/tarn.h"
#include "devices/spiflash.h"
#include "nu_file.h"

namespace {

constexpr uint32_t MAC_LEN = 6;
constexpr uint32_t MAC_RECORD_LEN = 2 * MAC_LEN;

// The record as last read; checkMacAddr is 1 while it is a good copy of the flash.
unsigned char getmacaddress[MAC_RECORD_LEN];
unsigned char checkMacAddr = 0;

}  // namespace

int tarn::getmacaddr(unsigned char *buffer, int fec)
{
    if (!buffer) return 1;
    if (checkMacAddr == 0) {
        if (sf_open() == 0 && sf_read(SF_MAC_RECORD, MAC_RECORD_LEN, getmacaddress) == 0) {
            checkMacAddr = 1;
            puts("OK!!!!!!!!!!!! MAC Read Complete!.....................");
        }
        sf_close();
    }
    if (checkMacAddr == 0) {
        puts("ERROR!!!!!! getmacaddr Mac Address Read Error!...........");
        return 1;
    }
    if (fec != 0 && fec != 1) {
        puts("getmacaddr FEC Number Error!");
        return 1;
    }
    memcpy(buffer, getmacaddress + fec * MAC_LEN, MAC_LEN);
    return 0;
}

int tarn::setmacaddr(unsigned char *buffer, int fec)
{
    if (!buffer) return 1;
    if (sf_open() != 0) return 1;
    unsigned char record[MAC_RECORD_LEN];
    if (sf_read(SF_MAC_RECORD, MAC_RECORD_LEN, record) != 0) {
        sf_close();
        return 1;
    }
    if (fec != 0 && fec != 1) {
        printf("MAC Address FEC Number Error!(%d)\n", fec);
        sf_close();
        return 1;
    }
    if (sf_erase(SF_MAC_RECORD, 1) != 0) {
        puts("MAC Address Erase Error!");
        sf_close();
        return 1;
    }
    memcpy(record + fec * MAC_LEN, buffer, MAC_LEN);
    if (sf_write(SF_MAC_RECORD, MAC_RECORD_LEN, record) != 0) {
        puts("MAC Address Write Error!");
        sf_close();
        return 1;
    }
    checkMacAddr = 0;  // the next read fetches the new record
    sf_close();
    return 0;
}

int tarn::loadFromUSBDevice()
{
    if (usbStorageStatus() != 1) return 0;
    DSTAT match;
    if (NU_Get_First(&match, "A:\\MAIN.BIN") != NU_SUCCESS) return 0;
    int found = 0;
    do {
        if (!(match.fattribute & (ADIRENT | AVOLUME))) found = 1;
    } while (NU_Get_Next(&match) == NU_SUCCESS);
    NU_Done(&match);
    return found;
}
