// The FPGA programming engine. Reading past the end of either file gives 0xFF. Where that
// would go on for ever (a number, a comment or a polling-loop body that runs off the end
// of the algorithm, with the board watchdog off) the run ends with -5 instead. A
// REPEAT_END outside every repeat ends the run only as the algorithm's last byte, as END
// does; anywhere else it is a damaged file (one byte turned to 0x1E after the erase would
// otherwise report an erased configuration flash as programmed), -5.
#include "devices/fpgavm.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "devices/softi2c.h"

// Interprets an algorithm file as byte code that drives an I2C bus, taking bulk data from a second
// file. bcProcessI2C fetches and dispatches instructions; shifts go to bcVMShift, which parses the
// operand header and then sends, or reads and compares, while repeats come back into bcProcessI2C
// for each round. All of them move the same global positions, so one run can be active at a time.
// Before a run the caller must load the arrays, reset the positions and flags, and step over the
// version header. A negative status ends the run, except that a failed check inside bcVMLoop
// starts the next round.
unsigned char *g_pucAlgoArray = nullptr;
int g_iAlgoSize = 0;
unsigned char *g_pucDataArray = nullptr;
int g_iDataSize = 0;
int g_iMovingAlgoIndex = 0;
int g_iMovingDataIndex = 0;
unsigned short g_usDataType = 0;
// Where the current shift's inline operands stand in the algorithm; parseHeader sets them and the
// shift then reads through them.
int g_iTDIIndex = 0, g_iTDOIndex = 0, g_iMASKIndex = 0;
// How many more 0xFF bytes nextData owes from the current run before it reads the file again.
unsigned char g_ucCompressCounter = 0;
unsigned short g_usLCOUNTSize = 0;
int g_iLoopIndex = 0;
int g_iLoopMovingIndex = 0, g_iLoopDataMovingIndex = 0;
int g_iRepeatIndex = 0;
int g_iMainDataIndex = 0;
// 1 while g_iMainDataIndex holds a saved data position that has not been restored yet.
unsigned char cProgram = 0;

namespace {

constexpr int ALGO_ERROR = -5, DATA_ERROR = -6, OUT_OF_MEMORY = -7, NO_ACK = -8;
// Repeat bodies nest only by mistake (they share one body position); deeper than this an
// algorithm is refused before the recursion can exhaust the task's stack.
constexpr int MAX_REPEAT_DEPTH = 16;

// The instruction stream at one level: 0 the whole run, above it a repeat body.
int runLevel(int depth);

uint8_t readAt(int &position, int algorithm)
{
    uint8_t b = GetByte(position, algorithm);
    // The position moves on even past the end, which is how pastEnd notices the read. Stopping at
    // INT_MAX avoids signed overflow.
    if (position < INT_MAX) position++;
    return b;
}

uint8_t algoByte() { return readAt(g_iMovingAlgoIndex, 1); }
uint8_t dataByte() { return readAt(g_iMovingDataIndex, 0); }

// A byte was read at or past the end of the algorithm.
bool pastEnd() { return g_iMovingAlgoIndex > g_iAlgoSize; }

void skipAlgo(uint32_t bytes)
{
    // The skip is cut off at the end of the file, so a huge size cannot wrap the position: at 90
    // of 100 bytes, skipping 50 stops at 100, and the next read is then seen as past the end.
    int room = g_iAlgoSize > g_iMovingAlgoIndex ? g_iAlgoSize - g_iMovingAlgoIndex : 0;
    g_iMovingAlgoIndex += bytes < static_cast<uint32_t>(room) ? static_cast<int>(bytes) : room;
}

// The next byte of the current data frame, run-length decoded when the frame is coded.
uint8_t nextData()
{
    if (g_ucCompressCounter != 0) {
        g_ucCompressCounter--;
        return 0xFF;
    }
    uint8_t b = dataByte();
    // In a coded frame 0xFF is followed by the length of its run. FF 05 returns 0xFF now and
    // leaves 4 for later calls, five in all; a length of 0 wraps to 255 and stands for 256.
    if ((g_usDataType & COMPRESS_FRAME) && b == 0xFF) g_ucCompressCounter = static_cast<uint8_t>(dataByte() - 1);
    return b;
}

// A shift's operand header; with execute false only the algorithm position moves.
int parseHeader(uint32_t bits, bool execute)
{
    const uint32_t bytes = fp_i2cByteCount(bits);
    // COMPRESS belongs to the whole data file and is kept; the operand flags of the previous shift
    // are dropped.
    if (execute) g_usDataType &= static_cast<unsigned short>(COMPRESS);
    for (;;) {
        uint8_t tag = algoByte();
        switch (tag) {
        case TDI:
        case TDO:
        case MASK:
            if (execute) {
                // Inline operand bytes stay in the algorithm: their start is noted here, and the
                // skip below moves on to the next tag.
                g_usDataType |= tag == TDI ? TDI_DATA : tag == TDO ? TDO_DATA : MASK_DATA;
                (tag == TDI ? g_iTDIIndex : tag == TDO ? g_iTDOIndex : g_iMASKIndex) = g_iMovingAlgoIndex;
            }
            skipAlgo(bytes);
            break;
        case DTDI:
        case DTDO: {
            if (algoByte() != DATA_TAG) return ALGO_ERROR;
            // A skipped shift must not touch the data file, so its frame flag byte is left unread.
            if (!execute) break;
            // With a DTDI frame first, the DTDO frame's compression byte comes after it.
            bool frameByte = (g_usDataType & COMPRESS) && (tag == DTDI || !(g_usDataType & DTDI_DATA));
            g_usDataType |= tag == DTDI ? DTDI_DATA : DTDO_DATA;
            if (frameByte && dataByte() != 0) g_usDataType |= COMPRESS_FRAME;
            break;
        }
        case HEADER_END: return 0;
        default: return ALGO_ERROR;
        }
    }
}

// Whatever is neither start nor restart is treated as stop, so callers pass just these three
// instructions.
int condition(uint8_t op)
{
    if (op == I2C_START) return SetI2CStartCondition();
    if (op == I2C_RESTART) return SetI2CReStartCondition();
    return SetI2CStopCondition();
}

// The extra byte keeps a zero-length shift from asking for 0 bytes, where a null result would be
// taken for lack of memory.
void *allocate(uint32_t bytes) { return malloc(static_cast<size_t>(bytes) + 1); }

// A repeat whose count is 0: its body is passed over up to its REPEAT_END, operands and
// all, so that no operand byte is taken for an instruction.
int skipRepeatBody()
{
    // Counts the nested repeats entered, so that their REPEAT_END is not taken for the one being
    // looked for.
    int depth = 0;
    for (;;) {
        uint8_t op = algoByte();
        if (pastEnd()) return ALGO_ERROR;
        switch (op) {
        case I2C_START:
        case I2C_RESTART:
        case I2C_STOP:
        case LOOP_END:
        case END: break;
        case SHIFT:
        case SHIFT_CHECK: {
            uint32_t bits = bcVMDataSize();
            if (pastEnd() || parseHeader(bits, false) < 0) return ALGO_ERROR;
            break;
        }
        case DELAY:
        // Just the count is stepped over; a loop's body is then walked like any other
        // instructions, up to LOOP_END.
        case LOOP: bcVMDataSize(); break;
        case REPEAT:
            bcVMDataSize();
            algoByte();
            depth++;
            break;
        case REPEAT_END:
            // The position now stands behind the matching REPEAT_END, where the caller goes on.
            if (depth == 0) return 0;
            depth--;
            break;
        case COMMENT:
            while (algoByte() != COMMENT_END && !pastEnd()) {}
            break;
        case TRST: algoByte(); break;
        default: return ALGO_ERROR;
        }
        if (pastEnd()) return ALGO_ERROR;
    }
}

int repeatBlock(int depth)
{
    uint32_t count = bcVMDataSize();
    uint8_t position = algoByte();
    if (pastEnd()) return ALGO_ERROR;
    if (position == DATA_SAVE) {
        g_iMainDataIndex = g_iMovingDataIndex;
        cProgram = 1;
    } else if (position == DATA_RESTORE && cProgram) {
        g_iMovingDataIndex = g_iMainDataIndex;
        cProgram = 0;
    }
    g_iRepeatIndex = g_iMovingAlgoIndex;
    if (count == 0) return skipRepeatBody();
    if (depth >= MAX_REPEAT_DEPTH) return ALGO_ERROR;
    for (; count != 0; count--) {
        g_iMovingAlgoIndex = g_iRepeatIndex;
        int r = runLevel(depth + 1);
        if (r < 0) return r;
    }
    return 0;
}

// The algorithm's last byte has been read.
bool atLastByte() { return g_iMovingAlgoIndex == g_iAlgoSize; }

int runLevel(int depth)
{
    int status = 0;
    for (;;) {
        uint8_t op = algoByte();
        switch (op) {
        case I2C_START:
        case I2C_RESTART:
        case I2C_STOP: status = condition(op); break;
        case SHIFT:
        case SHIFT_CHECK: status = bcVMShift(op); break;
        case DELAY: {
            uint32_t ms = bcVMDataSize();
            if (!pastEnd()) SetI2CDelay(ms);
            break;
        }
        case LOOP:
            g_usLCOUNTSize = static_cast<unsigned short>(bcVMDataSize());
            if (!pastEnd()) status = bcVMLoop(g_usLCOUNTSize);
            break;
        case LOOP_END: break;
        case REPEAT: status = repeatBlock(depth); break;
        case REPEAT_END:
            if (depth > 0 || atLastByte()) return status;
            return ALGO_ERROR;
        case COMMENT: bcVMComment(); break;
        case TRST: ToggleTRST(algoByte()); break;
        case END:
            if (atLastByte()) return status;
            break;
        default: return ALGO_ERROR;
        }
        if (pastEnd()) return ALGO_ERROR;
        if (status < 0) return status;
    }
}

}  // namespace

uint8_t GetByte(int position, int algorithm)
{
    const unsigned char *bytes = algorithm ? g_pucAlgoArray : g_pucDataArray;
    int size = algorithm ? g_iAlgoSize : g_iDataSize;
    return bytes && position >= 0 && position < size ? bytes[position] : 0xFF;
}

// Reads a number stored seven bits to a byte, lowest first, with the top bit set while more
// follow: AC 02 gives 0x2C + (2 << 7) = 300. When the algorithm ends inside the number the partial
// value is returned, so callers must test pastEnd before using it.
uint32_t bcVMDataSize()
{
    uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = algoByte();
        if (pastEnd()) return value;
        // Bits beyond 32 are dropped, and shifting by 32 or more would be undefined.
        if (shift < 32) value |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
        // Holds shift near 35 during a long row of continuation bytes, so it cannot overflow.
        if (shift > 32) shift = 35;
    }
}

int bcVMShiftExec(uint32_t bits) { return parseHeader(bits, true); }

// The instruction is not looked at: SHIFT and SHIFT_CHECK work alike here, and bcVMLoop makes the
// difference between them.
int bcVMShift(uint8_t)
{
    uint32_t bits = bcVMDataSize();
    if (pastEnd()) return ALGO_ERROR;
    int r = bcVMShiftExec(bits);
    if (r < 0) return r;
    // Expected data, inline or from the data file, makes the shift a read with compare; otherwise
    // it is a send.
    if (g_usDataType & (TDO_DATA | DTDO_DATA)) {
        // The end mark is read even after a mismatch, to keep the data position in step. If it is
        // missing, -6 replaces the -1.
        r = bcVMRead(bits);
        // A shift that got no buffers read nothing of its frames: its end is not checked.
        if (r != OUT_OF_MEMORY && (g_usDataType & DTDO_DATA) && dataByte() != FRAME_END) r = DATA_ERROR;
    } else {
        r = bcVMSend(bits);
        if (r != OUT_OF_MEMORY && (g_usDataType & DTDI_DATA) && dataByte() != FRAME_END) r = DATA_ERROR;
    }
    return r;
}

int bcVMSend(uint32_t bits)
{
    const uint32_t bytes = fp_i2cByteCount(bits);
    uint8_t *buffer = static_cast<uint8_t *>(allocate(bytes));
    if (!buffer) return OUT_OF_MEMORY;
    for (uint32_t i = 0; i < bytes; i++)
        buffer[i] = (g_usDataType & TDI_DATA) ? readAt(g_iTDIIndex, 1) : nextData();
    int r = 0;
    if (SendBytesAndCheckACK(bits, buffer) != 0) {
        puts("Failed to get ACK when send byte.");
        r = NO_ACK;
    }
    free(buffer);
    return r;
}

int bcVMRead(uint32_t bits)
{
    const uint32_t bytes = fp_i2cByteCount(bits);
    uint8_t *sent = static_cast<uint8_t *>(allocate(bytes));
    uint8_t *received = static_cast<uint8_t *>(allocate(bytes));
    if (!sent || !received) {
        free(sent);
        free(received);
        return OUT_OF_MEMORY;
    }
    // The send side is only passed over.
    for (uint32_t i = 0; i < bytes; i++) {
        sent[i] = (g_usDataType & TDI_DATA) ? readAt(g_iTDIIndex, 1)
                  : (g_usDataType & DTDI_DATA) ? nextData()
                                               : 0xFF;
    }
    if (g_usDataType & DTDI_DATA) {
        if (dataByte() != FRAME_END) {
            free(sent);
            free(received);
            return DATA_ERROR;
        }
        if ((g_usDataType & COMPRESS) && (g_usDataType & DTDO_DATA)) {
            // The expected-data frame has its own compression byte behind the send frame, so the
            // flag of the send frame must be cleared first.
            g_usDataType &= static_cast<unsigned short>(~COMPRESS_FRAME);
            if (dataByte() != 0) g_usDataType |= COMPRESS_FRAME;
        }
    }
    ReadBytesAndSendNACK(bits, received, bits == 32 ? 1 : 0);
    bool differs = false;
    uint8_t expected = 0, mask = 0, got = 0;
    // Comparing goes on after a mismatch so that the whole expected frame is consumed and
    // bcVMShift finds the end mark next.
    for (uint32_t i = 0; i < bits; i++) {
        if (i % 8 == 0) {
            expected = (g_usDataType & TDO_DATA) ? readAt(g_iTDOIndex, 1) : nextData();
            mask = (g_usDataType & MASK_DATA) ? readAt(g_iMASKIndex, 1) : 0xFF;
            got = received[i / 8];
        }
        // Bits count from the top of each byte. In a 10-bit read the last one, i = 9, is bit 6 of
        // the second byte, and the lower six bits are not compared.
        const int bit = 7 - static_cast<int>(i % 8);
        // A zero mask bit means the value does not matter: got 0x5A against expected 0x53 differs
        // by 0x09, which mask 0xF0 hides.
        if (((mask >> bit) & 1) && (((got ^ expected) >> bit) & 1)) differs = true;
    }
    free(sent);
    free(received);
    return differs ? -1 : 0;
}

// Repeats the body until its SHIFT_CHECK succeeds or g_usLCOUNTSize rounds are used up; the count
// comes from that global, not from the argument. On success the position stays behind the check,
// and bcProcessI2C runs the rest of the body and passes LOOP_END. With a count of 0 the position
// stays at the body's start, so the body is run once as plain instructions.
int bcVMLoop(unsigned short)
{
    g_iLoopMovingIndex = g_iMovingAlgoIndex;
    g_iLoopDataMovingIndex = g_iMovingDataIndex;
    int status = 0;
    for (g_iLoopIndex = 0; g_iLoopIndex < g_usLCOUNTSize; g_iLoopIndex++) {
        g_iMovingAlgoIndex = g_iLoopMovingIndex;
        // Each round must compare with the same expected data, so the data position goes back as
        // well.
        g_iMovingDataIndex = g_iLoopDataMovingIndex;
        for (bool iteration = true; iteration;) {
            uint8_t op = algoByte();
            if (pastEnd()) return ALGO_ERROR;
            switch (op) {
            case I2C_START:
            case I2C_RESTART:
            case I2C_STOP: status = condition(op); break;
            case SHIFT: status = bcVMShift(op); break;
            case SHIFT_CHECK: {
                int r = bcVMShift(op);
                if (r >= 0) return r;
                status = r;
                // A failed check is the one way to the next round. A body without a SHIFT_CHECK
                // runs on to the end of the algorithm and gives -5.
                iteration = false;
                break;
            }
            case DELAY: {
                uint32_t ms = bcVMDataSize();
                if (!pastEnd()) SetI2CDelay(ms);
                break;
            }
            case COMMENT: bcVMComment(); break;
            default: break;  // passed over as a single byte
            }
            if (pastEnd()) return ALGO_ERROR;
        }
    }
    return status;
}

void bcVMComment()
{
    for (;;) {
        uint8_t c = algoByte();
        // Testing before printing keeps the end mark, and the 0xFF read past the end, out of the
        // output.
        if (c == COMMENT_END || pastEnd()) break;
        putchar(c);
    }
    putchar('\n');
}

int bcProcessI2C() { return runLevel(0); }
