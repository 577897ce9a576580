// The board-information record.
#include "board/tarntrb.h"

#include <ctype.h>

uint32_t tarnTrb::initDone = 0;
unsigned char tarnTrb::serialNum[SERIAL_NUMBER_LEN];
unsigned char tarnTrb::lotNum[LOT_NUMBER_LEN];
unsigned char tarnTrb::manDate[MANUFACTURE_DATE_LEN];
unsigned char tarnTrb::destination;
unsigned char tarnTrb::repairHist;
unsigned char tarnTrb::packageType;

// Built by the start-up construction of static objects, before the application entry.
tarnTrb tarnTRB;

tarnTrb::tarnTrb() {}
tarnTrb::~tarnTrb() {}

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
