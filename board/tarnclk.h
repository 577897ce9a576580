// The card's calendar record and clock.
#ifndef TARN_BOARD_TARNCLK_H
#define TARN_BOARD_TARNCLK_H

#include <stdint.h>

class pexaDate {
public:
    pexaDate() {}
    uint32_t weekday;  // 1 Sunday ... 7 Saturday
    uint8_t year;      // years since 2000
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

class tarnDate : public pexaDate {
public:
    tarnDate();  // 2013-01-01 00:00:00, a Tuesday
    ~tarnDate() {}
};

class tarnclk {
public:
    static tarnDate currentDateTime;
    static tarnDate clockGet();
    static void clockSet(pexaDate &date);
};

#endif
