// Byte offsets of the FPGA/CPLD registers the board class uses, from tarn::fpga's base.
#ifndef TARN_BOARD_FPGA_REGS_H
#define TARN_BOARD_FPGA_REGS_H

constexpr int REG_DPLL = 0x00;
constexpr int REG_LOAD_SWITCH2 = 0x06;
constexpr int REG_BOARD_ID = 0x08;
constexpr int REG_MASTER_SLAVE = 0x0A;
constexpr int REG_HIGHWAY_RESET = 0x0C;
constexpr int REG_TARN_ID = 0x10;
constexpr int REG_DSP_REQUEST = 0x14;
constexpr int REG_POWER = 0x18;
constexpr int REG_CPLD_STATUS = 0x1A;
constexpr int REG_CPLD_COMMAND = 0x1C;
constexpr int REG_CPLD_CLEAR_A = 0x1E;
constexpr int REG_CPLD_CLEAR_B = 0x20;
constexpr int REG_CPLD_FIFO = 0x22;
constexpr int REG_WATCHDOG = 0x26;
constexpr int REG_WATCHDOG_RETRIGGER = 0x28;
constexpr int REG_LOAD_SWITCH = 0x2A;
constexpr int REG_DSP_SELECT = 0x2E;
constexpr int REG_CPLD_LENGTH_HIGH = 0x30;
constexpr int REG_CPLD_LENGTH_LOW = 0x32;
constexpr int REG_DSP_ADDRESS_0 = 0x36;
constexpr int REG_DSP_ADDRESS_1 = 0x38;
constexpr int REG_VERSION_HIGH = 0x3C;
constexpr int REG_VERSION_LOW = 0x3E;
constexpr int REG_DSP_WRITE_ENABLE = 0x40;
constexpr int REG_DSP_RESET = 0x42;
constexpr int REG_ALARMS = 0x44;
constexpr int REG_LAMPS = 0x46;
constexpr int REG_DIP_SWITCH = 0x48;
constexpr int REG_ROTARY_SWITCH = 0x5A;
constexpr int REG_SPI_OWNER = 0x60;       // SPI flash: 0 CPU, 1 FPGA
constexpr int REG_MOH_MUSIC1 = 0x62;      // music of MOH channel 1, and its strobe
constexpr int REG_MOH_MUSIC2 = 0x64;
constexpr int REG_MOH_STROBE1 = 0x66;
constexpr int REG_MOH_STROBE2 = 0x68;
constexpr int REG_MOH_INDEX = 0x6A;       // music index whose end address follows
constexpr int REG_MOH_END_HIGH = 0x6C;    // end address bits 22-16
constexpr int REG_MOH_END_MID = 0x6E;
constexpr int REG_MOH_END_LOW = 0x70;
constexpr int REG_MOH_END_STROBE = 0x72;

#endif
