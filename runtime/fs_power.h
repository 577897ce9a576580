// The system's additions to the file system: a power-keep request per open drive, the write
// inhibit during a power failure with the system battery in alarm, the disk lamp, and three
// dumps of the file system's user and disk tables.
#ifndef TARN_RUNTIME_FS_POWER_H
#define TARN_RUNTIME_FS_POWER_H

#include <stdint.h>

#include "nu_file.h"

constexpr int FS_POWER_DRIVES = 16;  // A: to P:
constexpr STATUS FS_OPEN_INHIBITED = NU_UNAVAILABLE;  // -51

// 1 while the file system holds the drive's power-keep request.
extern uint8_t lumbraUnlockFlag[FS_POWER_DRIVES];
// Consulted by the close of drive C:; nothing writes them.
extern uint8_t dhcpPowerOffFlg[2];

// Bit (drive) of the system's power-keep entry.
void setPowerKeepRequest(int drive, int on);
// Clears the drive's request and flag.
void fsPowerRelease(int drive);

void dump_file_user_info_id();
void dump_file_user_info();
void dump_file_device_info();

#endif
