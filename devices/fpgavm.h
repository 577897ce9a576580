// The FPGA programming engine: runs a programming algorithm (byte code) against the FPGA's
// I2C configuration port, taking bulk data from a data file. One global state, one run at
// a time; the loader (fpgaupd) fills and resets it.
#ifndef TARN_DEVICES_FPGAVM_H
#define TARN_DEVICES_FPGAVM_H

#include <stdint.h>

// Instruction codes.
constexpr uint8_t I2C_START = 0x10, I2C_RESTART = 0x11, I2C_STOP = 0x12, SHIFT = 0x13, SHIFT_CHECK = 0x14,
                  DELAY = 0x16, LOOP = 0x17, LOOP_END = 0x18, REPEAT = 0x1D, REPEAT_END = 0x1E,
                  COMMENT = 0x25, COMMENT_END = 0x26, TRST = 0x27, END = 0x7F;
// Operand tags of a shift's header, the data tag after DTDI/DTDO, the frame end.
constexpr uint8_t TDI = 0x19, HEADER_END = 0x1A, TDO = 0x1B, MASK = 0x1C, DATA_TAG = 0x20, DTDI = 0x23,
                  DTDO = 0x24, FRAME_END = 0x1F;
// The data-position byte after a repeat's count.
constexpr uint8_t DATA_SAVE = 0x21, DATA_RESTORE = 0x22;

// Flags of g_usDataType.
constexpr unsigned short TDI_DATA = 0x02, TDO_DATA = 0x04, MASK_DATA = 0x08, DTDI_DATA = 0x10,
                         DTDO_DATA = 0x20, COMPRESS = 0x40, COMPRESS_FRAME = 0x80;

extern unsigned char *g_pucAlgoArray;
extern int g_iAlgoSize;
extern unsigned char *g_pucDataArray;
extern int g_iDataSize;
extern int g_iMovingAlgoIndex;
extern int g_iMovingDataIndex;
extern unsigned short g_usDataType;
extern int g_iTDIIndex, g_iTDOIndex, g_iMASKIndex;
extern unsigned char g_ucCompressCounter;
extern unsigned short g_usLCOUNTSize;
extern int g_iLoopIndex;
extern int g_iLoopMovingIndex, g_iLoopDataMovingIndex;
extern int g_iRepeatIndex;
extern int g_iMainDataIndex;
// 1 while a data position is saved.
extern unsigned char cProgram;

// Runs the instruction stream from the current algorithm position as one whole run (END,
// or a REPEAT_END outside every repeat, ends it only as the algorithm's last byte): 0 when
// the run ended well, else the first negative result (-1 verify, -5 algorithm, -6 data,
// -7 memory, -8 no acknowledge).
int bcProcessI2C();
// One unsigned LEB128 number at the algorithm position.
uint32_t bcVMDataSize();
int bcVMShift(uint8_t opcode);
int bcVMShiftExec(uint32_t bits);
int bcVMSend(uint32_t bits);
int bcVMRead(uint32_t bits);
int bcVMLoop(unsigned short limit);
void bcVMComment();
// The byte at a position of the algorithm (flag non-zero) or the data (flag 0); 0xFF at or
// beyond the end.
uint8_t GetByte(int position, int algorithm);

#endif
