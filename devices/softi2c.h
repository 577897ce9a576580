// The bit-banged I2C lines to the FPGA's configuration port: the processor is the only
// master on two open-drain GPIO lines (SDA, SCL), without clock stretching or arbitration.
// Transfer lengths are bit counts; whole bytes move, most significant bit first.
#ifndef TARN_DEVICES_SOFTI2C_H
#define TARN_DEVICES_SOFTI2C_H

#include <stdint.h>

constexpr uint32_t CPU_GPDIR_BASE = 0xFFE0F000u;    // 1 = output
constexpr uint32_t CPU_GPODR_BASE = 0xFFE0F004u;    // 1 = open drain
constexpr uint32_t CPU_GPDAT_BASE = 0xFFE0F008u;    // output latch; a read-back line's level
constexpr uint32_t CPU_ECTRSTCR_BASE = 0xFFEE0000u;
constexpr uint32_t FP_I2C_SDA = 0x02000000u;
constexpr uint32_t FP_I2C_SCL = 0x04000000u;

// Bytes a transfer of that many bits moves: (bits + 7) / 8, without overflowing 32 bits.
inline uint32_t fp_i2cByteCount(uint32_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// Prepares both lines as open-drain outputs, released high.
void fp_init_soft_i2c();

void fp_i2cSda(unsigned int level);
void fp_i2cScl(unsigned int level);
unsigned int fp_i2cSda2();
unsigned int fp_i2cScl2();
void fp_i2cSdaSetIoInput(unsigned int input);
void fp_i2cSclSetIoInput(unsigned int input);
void fp_i2cScl_on();
void fp_i2cScl_off();
void fp_i2cWait();
void fp_i2cWait2();

int SetI2CStartCondition();
int SetI2CReStartCondition();
int SetI2CStopCondition();
void fp_i2cAck();
void fp_i2cNack();
// 1 when the slave did not acknowledge, 0 when it did.
int fp_i2cWaitAck();
// 0 done, -1 a byte was not acknowledged (the rest is not sent; SCL left low, no stop).
int SendBytesAndCheckACK(uint32_t bits, const uint8_t *buffer);
// Always 0; after the last byte a not-acknowledge when lastBit is non-zero, else an
// acknowledge.
int ReadBytesAndSendNACK(uint32_t bits, uint8_t *buffer, unsigned int lastBit);

// The programming engine's hooks.
void SetI2CDelay(unsigned int milliseconds);
int EnableHardware();
int DisableHardware();
int ToggleTRST(uint8_t value);
int print_fpga_gpio_address();

#endif
