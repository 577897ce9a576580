/*
 * Prints the clock, the build date and the MAC addresses of controllers 0 and 1, each fetched anew
 * when the command runs.
 */
#include "monitor/mdate.h"

#include <stdio.h>

#include "board/drvclock.h"
#include "board/tarn.h"
#include "boot/buildinfo.h"

namespace {

// Indexed by the record's weekday (1 Sunday ... 7 Saturday) masked to three bits.
const char *const strWeek[8] = {"???", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// A controller whose address cannot be had gets no line at all.
void showMac(int controller)
{
    unsigned char mac[6];
    if (tarn::getmacaddr(mac, controller) != 0) return;
    printf("MAC%d - %02X:%02X:%02X:%02X:%02X:%02X\n", controller, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

int cmdDate(int, char **)
{
    ClockRecord now = {};
    ClockGetFunc(&now);
    // The record's year counts from 2000, so 7 prints as 2007.
    printf("Current date/time : %u-%u-20%02u (%s) %u:%02u:%02u\n", now.day, now.month, now.year, strWeek[now.weekday & 7],
           now.hour, now.minute, now.second);
    printf("System build date : %s\n", buildInformation.buildDate);
    showMac(0);
    showMac(1);
    return 0;
}
