// Disk abort: the aborted drive no longer holds the power on.
// One platform hook per file, so that a test may supply its own.
#include "runtime/fs_power.h"

extern "C" VOID fs_disk_abort_addition(INT drive, const CHAR *)
{
    if (drive < 0 || drive >= FS_POWER_DRIVES || lumbraUnlockFlag[drive] != 1) return;
    fsPowerRelease(drive);
}
