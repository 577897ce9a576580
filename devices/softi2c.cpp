// The bit-banged I2C master. Every line change is a read-modify-write of the whole GPIO
// register: the other bits belong to other users (the USB lamp, reset lines).
#include "devices/softi2c.h"

#include <stdio.h>

#include "hw.h"
#include "runtime/timer.h"

namespace {

// Clears or sets one bit by mask and writes the other 31 back as they were read.
void changeBit(uint32_t address, uint32_t bit, bool set)
{
    uint32_t value = hw_read32(address);
    hw_write32(address, set ? (value | bit) : (value & ~bit));
}

void sdaOutput() { fp_i2cSdaSetIoInput(0); }
void sdaInput() { fp_i2cSdaSetIoInput(1); }
void sclOutput() { fp_i2cSclSetIoInput(0); }

}  // namespace

void fp_init_soft_i2c()
{
    // The two masks combine to 0x06000000, and each register is written back with its other bits
    // as read.
    const uint32_t lines = FP_I2C_SDA | FP_I2C_SCL;
    uint32_t dir = hw_read32(CPU_GPDIR_BASE);
    uint32_t odr = hw_read32(CPU_GPODR_BASE);
    uint32_t dat = hw_read32(CPU_GPDAT_BASE);
    hw_write32(CPU_GPDIR_BASE, dir | lines);
    hw_write32(CPU_GPODR_BASE, odr | lines);
    hw_write32(CPU_GPDAT_BASE, dat | lines);
}

void fp_i2cSda(unsigned int level) { changeBit(CPU_GPDAT_BASE, FP_I2C_SDA, level != 0); }
void fp_i2cScl(unsigned int level) { changeBit(CPU_GPDAT_BASE, FP_I2C_SCL, level != 0); }
unsigned int fp_i2cSda2() { return (hw_read32(CPU_GPDAT_BASE) & FP_I2C_SDA) ? 1 : 0; }
unsigned int fp_i2cScl2() { return (hw_read32(CPU_GPDAT_BASE) & FP_I2C_SCL) ? 1 : 0; }
// The argument runs opposite to the direction register: input 1 clears the bit, input 0 sets it to
// drive the line.
void fp_i2cSdaSetIoInput(unsigned int input) { changeBit(CPU_GPDIR_BASE, FP_I2C_SDA, input == 0); }
void fp_i2cSclSetIoInput(unsigned int input) { changeBit(CPU_GPDIR_BASE, FP_I2C_SCL, input == 0); }

void fp_i2cScl_on()
{
    sclOutput();
    fp_i2cScl(1);
}

void fp_i2cScl_off()
{
    sclOutput();
    fp_i2cScl(0);
}

void fp_i2cWait() { udelay(1); }
void fp_i2cWait2() { udelay(1); }

// SCL goes low before SDA is raised, because SDA rising under a high SCL would be a stop. It
// returns with SCL low, ready for the first data bit.
int SetI2CStartCondition()
{
    sclOutput();
    sdaOutput();
    fp_i2cWait();
    fp_i2cScl(0);
    fp_i2cWait();
    fp_i2cSda(1);
    fp_i2cWait();
    fp_i2cScl_on();
    fp_i2cWait();
    fp_i2cSda(0);  // SDA falls while SCL is high
    fp_i2cWait();
    fp_i2cScl_off();
    fp_i2cWait();
    return 0;
}

// The start sequence needs no idle bus: it takes SCL low and raises SDA itself, so no stop is sent
// in between.
int SetI2CReStartCondition() { return SetI2CStartCondition(); }

int SetI2CStopCondition()
{
    sclOutput();
    sdaOutput();
    fp_i2cScl_off();
    fp_i2cWait();
    // SDA falls while SCL is low; under a high SCL this would be a start.
    fp_i2cSda(0);
    fp_i2cWait();
    fp_i2cScl_on();
    fp_i2cWait();
    fp_i2cSda(1);  // SDA rises while SCL is high
    fp_i2cWait();
    return 0;
}

namespace {

// One ninth clock driven by the master, level 0 to acknowledge. SDA stays an output afterwards, so
// a reader must turn it back to input.
void masterAckBit(unsigned int level)
{
    sclOutput();
    sdaOutput();
    fp_i2cScl_off();
    fp_i2cWait();
    fp_i2cSda(level);
    fp_i2cWait();
    fp_i2cScl_on();
    fp_i2cWait();
    fp_i2cScl_off();
}

}  // namespace

void fp_i2cAck() { masterAckBit(0); }
void fp_i2cNack() { masterAckBit(1); }

int fp_i2cWaitAck()
{
    sclOutput();
    sdaOutput();
    fp_i2cScl_off();
    fp_i2cWait();
    // SDA is let go while SCL is low, so the level sampled during the high clock is the slave's
    // answer.
    fp_i2cSda(1);
    sdaInput();
    fp_i2cScl_off();
    fp_i2cWait();
    fp_i2cScl_on();
    fp_i2cWait();
    // A single sample, with no polling: a line still high means no acknowledge.
    int noAck = fp_i2cSda2() ? 1 : 0;
    sdaOutput();
    fp_i2cScl_off();
    return noAck;
}

int SendBytesAndCheckACK(uint32_t bits, const uint8_t *buffer)
{
    const uint32_t bytes = fp_i2cByteCount(bits);
    sclOutput();
    sdaOutput();
    fp_i2cScl_off();
    for (uint32_t i = 0; i < bytes; i++) {
        sdaOutput();
        for (int bit = 7; bit >= 0; bit--) {
            fp_i2cWait();
            // Bit 7 goes first: 0xA0 leaves as 1, 0, 1 and five zeros. SDA changes only while SCL
            // is low.
            fp_i2cSda((buffer[i] >> bit) & 1);
            fp_i2cWait();
            fp_i2cScl_on();
            fp_i2cWait();
            fp_i2cScl_off();
        }
        if (fp_i2cWaitAck()) {
            fp_i2cScl_off();
            return -1;
        }
        fp_i2cScl_off();
    }
    return 0;
}

// The buffer must hold the rounded-up byte count: 12 bits store 2 bytes. Zero bits store nothing
// but still clock the closing acknowledge bit.
int ReadBytesAndSendNACK(uint32_t bits, uint8_t *buffer, unsigned int lastBit)
{
    const uint32_t bytes = fp_i2cByteCount(bits);
    sclOutput();
    sdaInput();
    fp_i2cScl_off();
    for (uint32_t i = 0; i < bytes; i++) {
        // Needed for each byte, since the acknowledge before it left SDA as an output.
        sdaInput();
        uint8_t value = 0;
        for (int bit = 0; bit < 8; bit++) {
            // Incoming bits 1, 0, 1 build the value 1, 2, 5.
            value = static_cast<uint8_t>(value << 1);
            fp_i2cWait();
            fp_i2cScl_on();
            fp_i2cWait();
            if (fp_i2cSda2()) value |= 1;
            fp_i2cScl_off();
        }
        buffer[i] = value;
        // Three bytes get an acknowledge here after the first two; lastBit decides the third.
        if (i + 1 < bytes) fp_i2cAck();
    }
    if (lastBit) fp_i2cNack();
    else fp_i2cAck();
    return 0;
}

void SetI2CDelay(unsigned int milliseconds) { mdelay(milliseconds); }

// A start followed at once by a stop leaves both lines high with no byte sent. Open drain is not
// set here, so fp_init_soft_i2c must have run.
int EnableHardware()
{
    SetI2CStartCondition();
    SetI2CStopCondition();
    return 0;
}

// The stop also releases SCL when a failed send left it low.
int DisableHardware()
{
    SetI2CStopCondition();
    return 0;
}

// Drives no line and reports success whatever the value.
int ToggleTRST(uint8_t) { return 0; }

int print_fpga_gpio_address()
{
    printf("DEBUG harvik CPU_GPDIR_BASE=[0x%04x]\n", static_cast<unsigned int>(CPU_GPDIR_BASE));
    printf("DEBUG harvik CPU_GPODR_BASE=[0x%04x]\n", static_cast<unsigned int>(CPU_GPODR_BASE));
    printf("DEBUG harvik CPU_GPDAT_BASE=[0x%04x]\n", static_cast<unsigned int>(CPU_GPDAT_BASE));
    // The result is printf's own: the characters of this last line, or a negative number on an
    // output error.
    return printf("DEBUG harvik CPU_ECTRSTCR_BASE=[0x%04x]\n", static_cast<unsigned int>(CPU_ECTRSTCR_BASE));
}
