// The board-information record: each item at the start of its own flash sector, with no
// header or check; read all at once into the cache, written one item at a time.
#include "board/tarntrb.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "devices/spiflash.h"

uint32_t tarnTrb::initDone = 0;
unsigned char tarnTrb::serialNum[SERIAL_NUMBER_LEN];
unsigned char tarnTrb::lotNum[LOT_NUMBER_LEN];
unsigned char tarnTrb::manDate[MANUFACTURE_DATE_LEN];
unsigned char tarnTrb::destination;
unsigned char tarnTrb::repairHist;
unsigned char tarnTrb::packageType;

// Built by the start-up construction of static objects, before the application entry.
tarnTrb tarnTRB;

namespace {

// 1 while the cache holds a complete read of the flash.
unsigned char checkTRB = 0;

struct ItemPlace {
    uint32_t offset;
    unsigned int length;  // 0: no item
    unsigned char *cache;
};

// By item number 0 to 7, then in the order the cache is filled.
const ItemPlace items[] = {
    {0, 0, nullptr},
    {SF_TRB_SERIAL_NUMBER, tarnTrb::SERIAL_NUMBER_LEN, tarnTrb::serialNum},
    {SF_TRB_LOT_NUMBER, tarnTrb::LOT_NUMBER_LEN, tarnTrb::lotNum},
    {SF_TRB_MANUFACTURE_DATE, tarnTrb::MANUFACTURE_DATE_LEN, tarnTrb::manDate},
    {SF_TRB_DESTINATION, 1, &tarnTrb::destination},
    {0, 0, nullptr},
    {SF_TRB_REPAIR_HISTORY, 1, &tarnTrb::repairHist},
    {SF_TRB_PACKAGE_TYPE, 1, &tarnTrb::packageType},
};
constexpr unsigned int ITEM_LAST = 7;
const unsigned int fillOrder[] = {1, 2, 3, 4, 7, 6};

// False when the flash could not be taken (the driver has said why).
bool fillCache()
{
    if (sf_open() != 0) return false;
    bool all = true;
    for (unsigned int item : fillOrder)
        if (sf_read(items[item].offset, items[item].length, items[item].cache) != 0) all = false;
    if (all) {
        puts("OK!!!!!!!!!!!! TRB INFO Read Complete!.....................");
        checkTRB = 1;
    }
    sf_close();
    return true;
}

// A byte 0 to 15 shows as its hex digit, any other byte as itself.
void showText(tarnTrb &record, tarnTrb::ITEM item, const char *label, unsigned int length)
{
    unsigned char text[tarnTrb::SERIAL_NUMBER_LEN] = {};
    record.read(item, text, static_cast<tarnTrb::ITEMLEN>(length));
    printf(label, static_cast<unsigned>(item));
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        putchar(c <= 9 ? '0' + c : c <= 15 ? 'A' + c - 10 : c);
    }
    putchar('\n');
}

void showByte(tarnTrb &record, tarnTrb::ITEM item, const char *format)
{
    unsigned char value = 0;
    record.read(item, &value, 1);
    printf(format, static_cast<unsigned>(item), value);
}

}  // namespace

tarnTrb::tarnTrb() {}
tarnTrb::~tarnTrb() {}

int tarnTrb::read(ITEM item, unsigned char *buffer, ITEMLEN length)
{
    // A negative length would zero past the buffer: refused as a length of 0 is.
    if (length <= 0 || !buffer) return 0;
    memset(buffer, 0, static_cast<unsigned int>(length));
    if (checkTRB == 0 && !fillCache()) return 0;
    if (checkTRB == 0) {
        puts("ERROR!!!!!!!!! TRB INFO Read Error!........................");
        return 0;
    }
    const unsigned int number = static_cast<unsigned int>(item);
    if (number == 0 || number > ITEM_LAST) return 0;
    const ItemPlace &place = items[number];
    if (static_cast<unsigned int>(length) <= place.length) memcpy(buffer, place.cache, length);
    return 1;
}

int tarnTrb::write(int item, unsigned char *data, unsigned int length)
{
    // One sector per item: a longer write would program the next item's sector unerased.
    if (length == 0 || !data || length > SF_SECTOR_SIZE) return 0;
    if (sf_open() != 0) return 0;
    const unsigned int number = static_cast<unsigned int>(item);
    if (number == 0 || number > ITEM_LAST || items[number].length == 0) {
        sf_close();
        return 0;
    }
    const uint32_t offset = items[number].offset;
    if (sf_erase(offset, 1) != 0) {
        printf("TRB Dara Erase Error! item(%x)\n", item);
    } else if (sf_write(offset, length, data) != 0) {
        printf("TRB Dara write Error! item(%x)\n", item);
    } else {
        checkTRB = 0;  // the next read fetches every item again
    }
    sf_close();
    return 1;
}

void tarnTrb::show()
{
    puts("*** TARNTRB Informations *** ");
    showText(*this, SERIAL_NUMBER, "Serial Number(%02x)    : ", SERIAL_NUMBER_LEN);
    showText(*this, LOT_NUMBER, "Lot Number(%02x)       : ", LOT_NUMBER_LEN);
    unsigned char date[MANUFACTURE_DATE_LEN] = {};
    read(MANUFACTURE_DATE, date, MANUFACTURE_DATE_LEN);
    printf("Manufacutre time(%02x) : 2%03d-%02d-%02d(YY-MM-DD)\n", static_cast<unsigned>(MANUFACTURE_DATE),
           date[0], date[1], date[2]);
    showByte(*this, DESTINATION, "Distination(%02x)      : %02X\n");
    showByte(*this, REPAIR_HISTORY, "Repaire History(%02x)  : %02X\n");
    showByte(*this, PACKAGE_TYPE, "Package Type(%02x)     : %02X\n");
    putchar('\n');
}

bool tarnTrb::initiate() { return initDone != 0; }

int tarnTrb::isPrint(char *text, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        if (!isprint(static_cast<unsigned char>(text[i]))) return 0;
    return 1;
}

// The record has no device of its own behind these; they stay for the class's interface.
int tarnTrb::deviceRead(unsigned char *, unsigned int, int, int) { return 0; }
int tarnTrb::deviceRead(unsigned char *, unsigned int, int) { return 0; }
int tarnTrb::deviceWrite(unsigned char *, unsigned int, int, int) { return 0; }
void tarnTrb::deviceInitiate() {}
int tarnTrb::deviceReadAll() { return 1; }
int tarnTrb::refreshData() { return deviceReadAll() != 0 ? 1 : 0; }
