// Disk close: the close that leaves a drive releases its power-keep request. Drive C: keeps
// it while other opens of it remain.
// One platform hook per file, so that a test may supply its own.
#include "runtime/fs_power.h"
#include "runtime/fs_power_undo.h"

namespace {

constexpr int DRIVE_C = 2;

bool systemDriveStaysHeld(int drive)
{
    if (dhcpPowerOffFlg[0] != 0 || dhcpPowerOffFlg[1] > 1) return true;
    int handle = fs_disk_handle_of_drive(drive);
    return handle < 0 || fs_disk_handle_open_count(handle) > 1;
}

}  // namespace

extern "C" VOID fs_disk_close_addition(INT drive, const CHAR *path)
{
    if (drive < 0 || drive >= FS_POWER_DRIVES || lumbraUnlockFlag[drive] != 1) return;
    if (fsPowerUndoing()) return;
    // Only the upper-case "C:" takes the rule; "c:" closes like any other drive.
    if (drive == DRIVE_C && path[0] == 'C' && path[1] == ':' && systemDriveStaysHeld(drive)) return;
    fsPowerRelease(drive);
}
