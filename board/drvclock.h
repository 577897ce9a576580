// The clock as the rest of the system sees it: a 7-byte record.
#ifndef TARN_BOARD_DRVCLOCK_H
#define TARN_BOARD_DRVCLOCK_H

#include <stdint.h>

#include "nucleus.h"

// year since 2000, month, day, weekday (1 Sunday ... 7 Saturday), hour, minute, second
struct ClockRecord {
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t weekday;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

constexpr int CLOCK_SET_DONE = 240;
constexpr int CLOCK_SET_REFUSED = 253;

extern NU_SEMAPHORE ioDriverClockSemaphore;

int ClockGetFunc(ClockRecord *record);
int ClockSetFunc(const ClockRecord *record);
STATUS ClockInitialize();

#endif
