// Power management's records: the power status and the power-keep table.
#ifndef TARN_BOARD_TARNPOW_H
#define TARN_BOARD_TARNPOW_H

#include <stdint.h>

struct PowerStatus {
    uint32_t switchState;         // 0 on, 1 off requested (guard running), 2 off
    uint32_t sourceState;         // 0 mains, 1 power failure
    uint32_t systemBatteryState;  // 0 normal, 1 alarm
    uint32_t backupBatteryState;  // 0 normal, 1 alarm
    uint8_t batteryFlag;          // power failure with the system battery in alarm
};

// Entries 0-512 belong to the file users, 513 to the system; a set bit holds the power on.
constexpr int POWER_KEEP_USERS = 513;
constexpr int POWER_KEEP_SYSTEM = 513;
constexpr int POWER_KEEP_ENTRIES = 514;

#endif
