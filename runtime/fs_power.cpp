// The power-keep request of a drive and its flag.
#include "runtime/fs_power.h"

#include "board/tarn.h"

uint8_t lumbraUnlockFlag[FS_POWER_DRIVES];
uint8_t dhcpPowerOffFlg[2];

void setPowerKeepRequest(int drive, int on) { tarn::powerKeepRequest(drive, on, 1); }

void fsPowerRelease(int drive)
{
    setPowerKeepRequest(drive, 0);
    lumbraUnlockFlag[drive] = 0;
}
