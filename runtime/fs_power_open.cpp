// Disk open: the first open of a drive holds the power on; an open while writes are inhibited
// is refused and taken back, so the caller's next open does not find the drive already open.
// One platform hook per file, so that a test may supply its own.
#include "runtime/fs_power.h"
#include "runtime/fs_power_undo.h"

extern "C" STATUS fs_disk_open_addition(INT drive, const CHAR *path)
{
    if (drive < 0 || drive >= FS_POWER_DRIVES) return NU_SUCCESS;
    if (readInhibitDisk() != 0) {
        fsPowerUndoOpen(path);
        return FS_OPEN_INHIBITED;
    }
    if (lumbraUnlockFlag[drive] == 0) {
        lumbraUnlockFlag[drive] = 1;
        setPowerKeepRequest(drive, 1);
    }
    return NU_SUCCESS;
}
