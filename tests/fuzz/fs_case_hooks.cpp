// The stand-ins the fuzz cases link in place of the system's hooks, by name: the card's
// clock at its start for pc_getsysdate, no lamps (access_lamp, usbLampOn, usbLampOff), no
// write inhibit (readInhibitDisk) and disk additions that allow everything
// (fs_disk_open_addition, fs_disk_close_addition, fs_disk_abort_addition).
#include "nu_file.h"

extern "C" {
FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp) {
    stamp->cmsec = 0;
    stamp->date = UINT16(((2013 - 1980) << 9) | (1 << 5) | 1);
    stamp->time = 0;
    return stamp;
}
VOID access_lamp(INT) {}
VOID usbLampOn(VOID) {}
VOID usbLampOff(VOID) {}
INT readInhibitDisk(VOID) { return 0; }
STATUS fs_disk_open_addition(INT, const CHAR *) { return NU_SUCCESS; }
VOID fs_disk_close_addition(INT, const CHAR *) {}
VOID fs_disk_abort_addition(INT, const CHAR *) {}
}
