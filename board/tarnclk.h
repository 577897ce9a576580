// The card's calendar record and clock, and the two time messages that carry the clock to
// and from a peer as a day number counted from 2013-01-01 (day 0).
#ifndef TARN_BOARD_TARNCLK_H
#define TARN_BOARD_TARNCLK_H

#include <stdint.h>

#include "nucleus.h"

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
    tarnDate(const tarnDate &) = default;
    tarnDate &operator=(const tarnDate &) = default;

    // Takes the date and time; the weekday is computed from the date.
    tarnDate &operator=(const pexaDate &date);
    // Decodes a word message (three words) or a byte message (five bytes).
    tarnDate &operator=(const unsigned short *words);
    tarnDate &operator=(const unsigned char *bytes);

    // Month lengths, February as 29.
    static const uint8_t monthdays[12];
    static int is_leap_year(unsigned int year);
    // Months outside 1-12 have no days.
    static unsigned int dayofmax(unsigned int year, unsigned int month);
    static unsigned int totaldays(unsigned int year, unsigned int month, unsigned int day);
    static unsigned int totaldays(unsigned int year);
    // 0 Monday ... 6 Sunday.
    static unsigned int dayofweek(unsigned int year, unsigned int month, unsigned int day);
    // The record's weekday (1 Sunday ... 7 Saturday) of dayofweek's answer.
    static uint32_t weekdayOf(unsigned int year, unsigned int month, unsigned int day);
    // Days from 2013-01-01 to the date, plus one (0 for a date before 2013).
    static uint32_t dayCount(const pexaDate &date);

private:
    void decode(int16_t dayNumber, uint8_t hour, uint8_t minute, uint8_t second);
};

class tarnclk {
public:
    static tarnDate currentDateTime;
    static uint32_t changing;  // 1 from a local set until the next transmit
    static NU_EVENT_GROUP rtcUpDateFlag;
    static constexpr UNSIGNED RTC_PENDING = 0x01;  // a local set waits to be transmitted
    static constexpr uint32_t DAY_NUMBER_MAX = 32767;

    static void lock();
    static void unlock();

    static tarnDate clockGet();
    static void clockSet(pexaDate &date);
    // Fills words 0-2 with the clock after a local set: answers 1, else word 0 = 0 and 0.
    static int transmit(unsigned short *words);
    // Takes the peer's time when it differs in the second: answers 1 when the clock changed.
    static int receive(const unsigned short *words);
    static int receive(const unsigned char *bytes);
    static void initialize();
};

#endif
