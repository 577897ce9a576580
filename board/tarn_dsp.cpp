// The CPLD's byte channel to the three DSPs: the polled program download, the block write
// and read that the CPLD interrupt completes, the program requests and the write-enable bit.
#include <stdio.h>

#include "board/fpga_regs.h"
#include "board/tarn.h"
#include "runtime/timer.h"

namespace {

constexpr uint8_t STATUS_COMPLETE = 0x20;
constexpr uint8_t STATUS_END_PENDING = 0x40;
constexpr uint8_t COMMAND_DOWNLOAD = 0;
constexpr uint8_t COMMAND_WRITE = 1;
constexpr uint8_t COMMAND_READ = 2;
constexpr uint8_t COMMAND_END = 5;

constexpr unsigned long POLL_LIMIT = 1000000;
constexpr UNSIGNED SEMAPHORE_TICKS = 100;
// A block transfer gives up after this many waits for the interrupt that time out, each up
// to a second: a CPLD that never completes ends the transfer as the download's time-out
// does, instead of holding the task for ever.
constexpr int SEMAPHORE_ATTEMPTS = 3;
constexpr unsigned int REQUEST_SETTLE_US = 10000;

// The select register's value for a DSP; 0 for a selector that names none.
uint8_t selectValue(tarn::tarnDSP dsp)
{
    switch (dsp) {
    case tarn::DSP_OMBEL: return 4;
    case tarn::DSP_SUB: return 2;
    case tarn::DSP_MAIN: return 1;
    default: return 0;
    }
}

void startBlock(uint8_t select)
{
    tarn::fpga(REG_CPLD_CLEAR_A) = 0;
    tarn::fpga(REG_CPLD_CLEAR_B) = 0;
    tarn::fpga(REG_DSP_SELECT) = select;
}

void setLength(unsigned int length)
{
    tarn::fpga(REG_CPLD_LENGTH_HIGH) = static_cast<uint8_t>((length - 1) >> 8);
    tarn::fpga(REG_CPLD_LENGTH_LOW) = static_cast<uint8_t>((length - 1) & 0xFF);
}

// Reads the status, without a delay, until the end command is taken; false at the limit.
bool endAcknowledged()
{
    for (unsigned long reads = 0; tarn::fpga(REG_CPLD_STATUS) & STATUS_END_PENDING;) {
        if (++reads > POLL_LIMIT) return false;
    }
    return true;
}

bool blockComplete() { return (tarn::fpga(REG_CPLD_STATUS) & STATUS_COMPLETE) != 0; }

// The second half of a block write or read, from the command on. buffer is null for a write.
int finishBlock(uint8_t command, unsigned char *buffer, unsigned int length)
{
    const bool write = command == COMMAND_WRITE;
    const unsigned int bef = tarn::fpga(REG_CPLD_STATUS);
    tarn::fpga(REG_CPLD_COMMAND) = command;
    bool complete = false;
    // A count taken without the completion bit is one that earlier work left (each download
    // with interrupts masked leaves one): it is no attempt, however many there are.
    for (int attempt = 0; attempt < SEMAPHORE_ATTEMPTS && !complete;) {
        STATUS status = NU_Obtain_Semaphore(&cpldSem, SEMAPHORE_TICKS);
        if (status != NU_SUCCESS) {
            attempt++;
            unsigned int now = tarn::fpga(REG_CPLD_STATUS);
            if (write) {
                printf("tarn::writeDSP() %dtime SEM ERROR %d  CPLD sts = %x bef=%x \n", attempt,
                       static_cast<int>(status), now, bef);
            } else {
                printf("tarn::readDsp() SEM ERROR %d CPLD Status=%x bef=%x \n", static_cast<int>(status), now, bef);
            }
        }
        complete = blockComplete();
    }
    if (!complete) {
        tarn::fpga(REG_CPLD_COMMAND) = COMMAND_END;
        puts(write ? "tarn::writeDSP() Time-out for CPLD INT waiting" : "tarn::readDsp() Time-out for CPLD INT waiting");
        return -1;
    }
    if (buffer != nullptr) {
        for (unsigned int i = 0; i < length; i++) buffer[i] = tarn::fpga(REG_CPLD_FIFO);
    }
    tarn::fpga(REG_CPLD_COMMAND) = COMMAND_END;
    if (!endAcknowledged()) {
        puts("tarn::writeDSP() Time-out for CPLD END REQ waiting");
        return -1;
    }
    return 1;
}

int requestBit(uint8_t bit)
{
    tarn::fpga(REG_DSP_REQUEST) = bit;
    udelay(REQUEST_SETTLE_US);
    return tarn::fpga(REG_DSP_REQUEST) & bit;
}

// The first half of a block write or read, up to its data; false for a refused transfer
// (before any register is written).
bool startAddressed(unsigned char *address, const unsigned char *data, unsigned int length, tarn::tarnDSP dsp)
{
    const uint8_t select = selectValue(dsp);
    if (address == nullptr || data == nullptr || length == 0 || length > tarn::DSP_BLOCK_MAX || select == 0) {
        return false;
    }
    startBlock(select);
    tarn::fpga(REG_DSP_ADDRESS_0) = address[0];
    tarn::fpga(REG_DSP_ADDRESS_1) = address[1];
    setLength(length);
    return true;
}

}  // namespace

int tarn::downLoadDsp(unsigned char *image, unsigned int length, tarnDSP dsp)
{
    const uint8_t select = selectValue(dsp);
    if (select == 0 || image == nullptr || length == 0) return -1;
    for (unsigned int done = 0; done < length;) {
        const unsigned int k = length - done < DSP_BLOCK_MAX ? length - done : DSP_BLOCK_MAX;
        startBlock(select);
        setLength(k);
        for (unsigned int i = 0; i < k; i++) fpga(REG_CPLD_FIFO) = image[done + i];
        fpga(REG_CPLD_COMMAND) = COMMAND_DOWNLOAD;
        for (unsigned long waits = 0; !blockComplete(); waits++) {
            if (waits > POLL_LIMIT) {
                fpga(REG_CPLD_COMMAND) = COMMAND_END;
                fprintf(stderr, "\n\nTime-out for CPLD INT waiting\n");
                return -1;
            }
            udelay(1);
        }
        fpga(REG_CPLD_COMMAND) = COMMAND_END;
        if (!endAcknowledged()) {
            fprintf(stderr, "\n\nTime-out for CPLD RESET waiting\n");
            return -1;
        }
        done += k;
    }
    return 1;
}

int tarn::writeDsp(unsigned char *address, unsigned int, unsigned char *data, unsigned int length, tarnDSP dsp)
{
    if (!startAddressed(address, data, length, dsp)) return -1;
    for (unsigned int i = 0; i < length; i++) fpga(REG_CPLD_FIFO) = data[i];
    return finishBlock(COMMAND_WRITE, nullptr, length);
}

int tarn::readDsp(unsigned char *address, unsigned int, unsigned char *buffer, unsigned int length, tarnDSP dsp)
{
    if (!startAddressed(address, buffer, length, dsp)) return -1;
    return finishBlock(COMMAND_READ, buffer, length);
}

int tarn::isDspDownLoadEnd() { return requestBit(0x04) ? 1 : 0; }
int tarn::isExDspDownLoadEnd() { return requestBit(0x01) ? 1 : 0; }
int tarn::isSbDspDownLoadEnd() { return requestBit(0x02); }
int tarn::mountOmbel() { return isExDspDownLoadEnd(); }
int tarn::mountSbDsp() { return isSbDspDownLoadEnd(); }

int tarn::dspWREnable() { return (fpga(REG_DSP_WRITE_ENABLE) >> 1) & 1; }

void tarn::dspWREnable(int on)
{
    if (on) {
        fpga(REG_DSP_WRITE_ENABLE) |= 0x02;
    } else {
        fpga(REG_DSP_WRITE_ENABLE) &= static_cast<uint8_t>(~0x02);
    }
}
