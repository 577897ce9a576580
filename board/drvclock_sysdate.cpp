// The file system's time stamp: the card's clock in FAT coding.
// One platform hook per file, so that a test may supply its own.
#include "board/drvclock.h"
#include "nu_file.h"

extern "C" FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp)
{
    ClockRecord now = {0, 0, 0, 0, 0, 0, 0};
    ClockGetFunc(&now);
    stamp->cmsec = 0;
    stamp->date = static_cast<UINT16>(((now.year + 20) << 9) | (now.month << 5) | now.day);
    stamp->time = static_cast<UINT16>((now.hour << 11) | (now.minute << 5) | (now.second / 2));
    return stamp;
}
