// The board-information record in the SPI flash: production data, one item per 4-KiB
// sector, read once into a cache and written back item by item.
#ifndef TARN_BOARD_TARNTRB_H
#define TARN_BOARD_TARNTRB_H

#include <stdint.h>

class tarnTrb {
public:
    // The numbers callers pass and the TRB command shows; 5 is no item. Any int is a value
    // of the type, so a caller's 0 or 8 is refused, not undefined.
    enum ITEM : int {
        SERIAL_NUMBER = 1,
        LOT_NUMBER = 2,
        MANUFACTURE_DATE = 3,
        DESTINATION = 4,
        REPAIR_HISTORY = 6,
        PACKAGE_TYPE = 7,
    };
    typedef int ITEMLEN;

    static constexpr unsigned int SERIAL_NUMBER_LEN = 14;
    static constexpr unsigned int LOT_NUMBER_LEN = 6;
    static constexpr unsigned int MANUFACTURE_DATE_LEN = 3;

    tarnTrb();
    virtual ~tarnTrb();

    // 1: the first length bytes of the item are in buffer (zeros for item 5, or when the
    // length is longer than the item); 0: length 0, null buffer, unreadable flash, bad item.
    int read(ITEM item, unsigned char *buffer, ITEMLEN length);
    // 1: the flash was taken for a valid item (a failed erase or program is printed);
    // 0: refused and nothing touched.
    int write(int item, unsigned char *data, unsigned int length);
    // Prints every item.
    void show();

    // True once the record has been set up; nothing sets it in this system.
    bool initiate();
    int isPrint(char *text, unsigned int count);
    int deviceRead(unsigned char *buffer, unsigned int length, int item, int offset);
    int deviceRead(unsigned char *buffer, unsigned int length, int item);
    int deviceWrite(unsigned char *buffer, unsigned int length, int item, int offset);
    void deviceInitiate();
    int deviceReadAll();
    int refreshData();

    static uint32_t initDone;
    static unsigned char serialNum[SERIAL_NUMBER_LEN];
    static unsigned char lotNum[LOT_NUMBER_LEN];
    static unsigned char manDate[MANUFACTURE_DATE_LEN];
    static unsigned char destination;
    static unsigned char repairHist;
    static unsigned char packageType;
};

extern tarnTrb tarnTRB;

#endif
