// The DSP loaders and the record exchanges with a running DSP.
#include "devices/cpudsp.h"

#include <stdio.h>

#include "hw.h"
#include "nu_file.h"
#include "runtime/timer.h"

// Programs the DSPs from image files and then trades fixed-size records with them. loadDsps makes
// a short-lived loader for each DSP in turn and calls downLoad, which opens the file, repeats
// reset and load until one attempt succeeds, and closes the file. load calls back into the derived
// class through downLoadStart and isDspDownLoadEnd, so the subclasses supply the hardware steps.
// The record requests are static and need no loader object: they pass an Exchange to shared
// templates, which fill in the sum when sending and check it when reading. The dump switches and
// isExec flags are static too and outlive the loaders.
int tarnDspBase::dumpUpStreem = 0;
int tarnDspBase::dumpDownStreem = 0;
int tarnDspOmbel::isExec = 0;
int tarnDspSub::isExec = 0;

namespace {

const char SOURCE[] = "cpudsp";
constexpr int ATTEMPTS = 5;
constexpr unsigned int RETRY_PAUSE_US = 100000;
constexpr unsigned int SETTLE_PAUSE_US = 10000;
constexpr unsigned int RUNNING_PAUSE_MS = 5000;
// Each end poll waits 10 ms in the program request.
constexpr int END_POLLS = 5;

// These are not const because readRecord takes the address through a plain pointer.
unsigned char STATUS_ADDRESS[2] = {1, 0};
unsigned char UP_ADDRESS[2] = {3, 0};
unsigned char DOWN_ADDRESS[2] = {2, 0};

// What differs between the three DSPs' exchanges.
struct Exchange {
    tarn::tarnDSP dsp;
    // Both sum lines are handed to printf with one int argument, so each must keep exactly one %x.
    // upErrorLine goes to puts and is printed as it stands.
    const char *statusSumLine;  // printf formats of the computed sum
    const char *upErrorLine;
    const char *upSumLine;
};

const Exchange BASE = {tarn::DSP_MAIN, "\r\n STATUS(BASE): Fatal Rx Check sum error calculate sum = %x\r\n",
                       "\n\ntarnDspBase::upStreemRequest() ERROR\n",
                       "\r\n UPSTREEM(BASE): Fatal Rx Check sum error calculate sum=%x\r\n"};
const Exchange OMBEL = {tarn::DSP_OMBEL, "\r\n STATUS(OMBEL): Fatal Rx Check sum error calculate sum = %x\r\n",
                        "\n\n tarnDspOmbel::upStreemRequest() ERROR\n",
                        "\r\n UPSTREEM(OMBEL): Fatal Rx Check sum error calculate sum=%x\r\n"};
const Exchange SUB = {tarn::DSP_SUB, "\r\n STATUS(SUBDSP): Fatal Rx Check sum error calculate sum = %x\r\n",
                      "\n\n tarnDspSub::upStreemRequest() ERROR\n",
                      "\r\n UPSTREEM(SubDSP): Fatal Rx Check sum error calculate sum=%x\r\n"};

// A record read and its sum checked: 0 good, -1 transfer failed, -2 sum wrong (printed with
// the record). errorLine is printed for a failed transfer when given.
int readRecord(unsigned char *address, unsigned char *record, unsigned int size, unsigned int sumAt,
               tarn::tarnDSP dsp, const char *sumLine, const char *errorLine)
{
    if (tarn::readDsp(address, 2, record, size, dsp) < 0) {
        if (errorLine != nullptr) puts(errorLine);
        return -1;
    }
    // sumAt is the number of bytes summed as well as the position of the sum. For statusDataBase
    // bytes 0 to 21 are added and compared with byte 22; bytes 23 and 24 lie after the sum and are
    // not covered by it.
    int sum = tarnDsp::checksum(record, static_cast<int>(sumAt));
    if (sum == record[sumAt]) return 0;
    printf(sumLine, sum);
    tarnDsp::dumpData(record, size);
    return -2;
}

template <class Record>
int statusRead(const Exchange &x, Record &record)
{
    // The null error line keeps a failed status transfer quiet: the caller gets -1 and nothing is
    // printed. upStreem does print its own line.
    return readRecord(STATUS_ADDRESS, record.bytes, Record::SIZE, Record::SUM_AT, x.dsp, x.statusSumLine, nullptr);
}

template <class Record>
int upStreem(const Exchange &x, Record &record)
{
    return readRecord(UP_ADDRESS, record.bytes, Record::SIZE, Record::SUM_AT, x.dsp, x.upSumLine, x.upErrorLine);
}

template <class Record>
int downStreem(const Exchange &x, Record &record)
{
    // The sum is stored in the caller's own record, so all other bytes up to SUM_AT must be final
    // before this runs; a later change would make the sum wrong.
    record.bytes[Record::SUM_AT] = static_cast<unsigned char>(tarnDsp::checksum(record.bytes, Record::SUM_AT));
    return tarn::writeDsp(DOWN_ADDRESS, 2, record.bytes, Record::SIZE, x.dsp) < 0 ? -1 : 0;
}

// 1 when byte first, or any byte every step up to last, is non-zero.
int anyEvery(const unsigned char *bytes, unsigned int first, unsigned int last, unsigned int step)
{
    // Both bounds are included, and step must not be 0 or the loop would not advance.
    for (unsigned int i = first; i <= last; i += step) {
        if (bytes[i] != 0) return 1;
    }
    return 0;
}

// The address a dump shows: the card address of the data.
uint32_t shownAddress(const unsigned char *data)
{
    uint32_t card = hw_card_address(data);
    // A result of 0 means there is no card address to show, so the pointer itself is printed, cut
    // to 32 bits.
    return card != 0 ? card : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

// ---- the loader ---------------------------------------------------------------------------

tarnDsp::~tarnDsp() {}

// The file is opened once for all attempts, since load seeks back to its start each time. An open
// failure returns before the loop and is not retried.
int tarnDsp::downLoad(const char *drive, const char *directory, const char *name)
{
    if (fileOpen(drive, directory, name) != 0) return 1;
    fprintf(stderr, "Loading %s\n", name);
    int r = 1;
    for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
        fprintf(stderr, "DSP Programming (%d)\n", attempt);
        // Each attempt starts from a reset, so a half-taken program from the attempt before is not
        // built upon. For tarnDspSub this call does nothing.
        reset();
        r = load();
        if (r == 0) break;
        udelay(RETRY_PAUSE_US);
    }
    fileClose(drive);
    if (r != 0) {
        fprintf(stderr, "DSP Programming error.\n");
        return 1;
    }
    fprintf(stderr, "DSP Programming completed.\n");
    // The freshly loaded program gets five seconds before the caller goes on; a failed download
    // returns without this wait.
    mdelay(RUNNING_PAUSE_MS);
    return 0;
}

// Registers the task as a file user if it is not one yet, then opens the disk, selects drive and
// directory, and opens the file read-only. The drive number comes from the letter: "C:" gives 'C'
// - 'A' = 2. A step that fails prints its reason and falls through to the common undo at the end.
int tarnDsp::fileOpen(const char *drive, const char *directory, const char *name)
{
    becameFileUser = 0;
    if (NU_Check_File_User() != NU_SUCCESS) {
        if (NU_Become_File_User() != NU_SUCCESS) return 1;
        becameFileUser = 1;
    }
    STATUS r = NU_Open_Disk(drive);
    if (r != NU_SUCCESS) {
        fprintf(stderr, "%s:%d Error Can't Open Disk %s, %d\n", SOURCE, __LINE__, drive, static_cast<int>(r));
    } else if ((r = NU_Set_Default_Drive(drive[0] - 'A')) != NU_SUCCESS) {
        fprintf(stderr, "%s:%d Error Can't Set Default dirve %d \n", SOURCE, __LINE__, static_cast<int>(r));
    } else if ((r = NU_Set_Current_Dir(directory)) != NU_SUCCESS) {
        fprintf(stderr, "%s:%d Error Can't Set Current Dir %d\n", SOURCE, __LINE__, static_cast<int>(r));
    } else {
        INT descriptor = NU_Open(name, PO_BINARY | PO_RDONLY, PS_IREAD);
        if (descriptor >= 0) {
            // fd is set on success alone, so a failed open leaves its former value.
            fd = descriptor;
            return 0;
        }
        fprintf(stderr, "ERROR Can't Open %s\n", name);
    }
    NU_Close_Disk(drive);
    // Registration is given up just when this call made it; a task that was a file user beforehand
    // stays one.
    if (becameFileUser == 1) NU_Release_File_User();
    return 1;
}

int tarnDsp::fileClose(const char *drive)
{
    NU_Close(fd);
    return NU_Close_Disk(drive);
}

int tarnDsp::load()
{
    // Seeking to the end yields the size. The seek back is needed on every attempt, because the
    // read of an earlier one left the position at the end.
    const INT32 size = NU_Seek(fd, 0, PSEEK_END);
    if (size < 0 || NU_Seek(fd, 0, PSEEK_SET) < 0) return 1;
    unsigned char *buffer = new unsigned char[static_cast<unsigned int>(size)];
    if (buffer == nullptr) {
        printf("dsp::load out of memory[%XH]\n", static_cast<unsigned int>(size));
        return 1;
    }
    const INT32 n = NU_Read(fd, reinterpret_cast<CHAR *>(buffer), size);
    if (n < 0) {
        delete[] buffer;
        return 1;
    }
    // A short read would send whatever the buffer held past it.
    if (n != size) {
        printf("dsp::load short read[%XH of %XH]\n", static_cast<unsigned int>(n), static_cast<unsigned int>(size));
        delete[] buffer;
        return 1;
    }
    if (downLoadStart(buffer, static_cast<unsigned int>(size)) < 0) {
        delete[] buffer;
        return 1;
    }
    // The download is polled and over when downLoadStart returns, so the image can be freed before
    // the end polls.
    delete[] buffer;
    udelay(SETTLE_PAUSE_US);
    // With the 10 ms settling pause and 10 ms in each poll, a DSP that never reports its end costs
    // about 60 ms here.
    for (int poll = 0; poll < END_POLLS; poll++) {
        if (isDspDownLoadEnd()) return 0;
    }
    // Not done: the next attempt starts with the DSP's reset.
    puts("DSP Download time-out");
    return 1;
}

int tarnDsp::downLoadMasked(unsigned char *image, unsigned int length, tarn::tarnDSP dsp)
{
    INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    int r = tarn::downLoadDsp(image, length, dsp);
    // The level saved above is put back rather than interrupts simply being enabled, so a caller
    // that had them masked keeps them masked.
    NU_Control_Interrupts(level);
    return r;
}

// ---- sums and dumps -----------------------------------------------------------------------

int tarnDsp::checksum(unsigned char *data, int length)
{
    unsigned int sum = 0;
    // The total is kept wide and cut to its low byte at the end: 0xFF + 0x02 = 0x101 gives 0x01. A
    // length of 0 gives 0.
    for (int i = 0; i < length; i++) sum += data[i];
    return static_cast<int>(sum & 0xFF);
}

void tarnDsp::hDump(const unsigned char *data, unsigned int length)
{
    for (unsigned int i = 0; i < length; i++) printf("%02X ", data[i]);
}

void tarnDsp::dumpData(const unsigned char *data, unsigned int length)
{
    printf("Target = %08XH, Length = %u (%XH)\n", shownAddress(data), length, length);
    puts("Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF");
    unsigned int at = 0;
    // Comparing what is left, not at + 16, cannot wrap: at advances by 16 just when 16 bytes
    // remain, so length - at stays at or above 0.
    for (; length - at >= 16; at += 16) {
        printf("%08X ", shownAddress(data + at));
        hDump(data + at, 16);
        printf("\n");
    }
    const unsigned int rest = length - at;
    if (rest != 0) {
        printf("%08X ", shownAddress(data + at));
        hDump(data + at, rest);
        // Each byte takes three characters and a full row 48, so the padding brings the colon
        // under the heading's. For a 25-byte record the last row has 9 bytes and 48 - 27 = 21
        // spaces.
        printf("%*s", static_cast<int>(48 - 3 * rest), "");
        printf(": \n");
    }
}

// ---- main DSP -----------------------------------------------------------------------------

tarnDspBase::~tarnDspBase() {}
void tarnDspBase::reset() { tarn::dspReset(); }
int tarnDspBase::isDspDownLoadEnd() { return tarn::isDspDownLoadEnd() == 0 ? 1 : 0; }
int tarnDspBase::downLoadStart(unsigned char *image, unsigned int length)
{
    return downLoadMasked(image, length, tarn::DSP_MAIN);
}

int tarnDspBase::statusRead(statusDataBase &record) { return ::statusRead(BASE, record); }

int tarnDspBase::upStreemRequest(upData &record)
{
    int r = upStreem(BASE, record);
    // A record with a wrong sum was already dumped by readRecord, so this prints the good ones.
    if (r == 0 && dumpUpStreem) {
        puts("\r\n UPSTREEM(BASE): \r");
        dumpData(record.bytes, upData::SIZE);
    }
    return r;
}

int tarnDspBase::downStreemRequest(downData &record)
{
    int r = downStreem(BASE, record);
    if (r == 0 && dumpDownStreem) {
        puts("\r\n DownStreem(BASE):\r");
        dumpData(record.bytes, downData::SIZE);
    }
    return r;
}

// Tells which part of a status record is set: 1 when byte 1 is non-zero or any of bytes 3, 5, 7,
// 9, 11 and 13 is, 2 for byte 15, 0 for none. Byte 15 is tested before the odd bytes, so with
// bytes 3 and 15 both set the answer is 2.
int tarnDspBase::isUpStreemExist(const statusDataBase &status)
{
    const unsigned char *b = status.bytes;
    if (b[1] != 0) return 1;
    if (b[15] != 0) return 2;
    return anyEvery(b, 3, 13, 2);
}

int tarnDspBase::isDownStreemExist(const downData &record)
{
    const unsigned char *b = record.bytes;
    // The middle test looks at seven bytes 67 apart: 129, 196, 263, 330, 397, 464 and 531.
    return (b[0] != 0 || b[652] != 0 || anyEvery(b, 129, 129 + 67 * 6, 67)) ? 1 : 0;
}

// A non-zero up picks the up-stream switch, zero the down-stream one; the other keeps its setting.
// Any non-zero on is stored as 1.
void tarnDspBase::enableDumpData(unsigned int up, unsigned int on)
{
    (up != 0 ? dumpUpStreem : dumpDownStreem) = on != 0 ? 1 : 0;
}

// ---- OMBEL DSP ----------------------------------------------------------------------------

tarnDspOmbel::~tarnDspOmbel() {}
void tarnDspOmbel::reset() { tarn::exdspReset(); }

int tarnDspOmbel::isDspDownLoadEnd()
{
    // isExec holds the answer of the latest poll, so after a timed-out download it is 0 and after
    // a finished one 1, even once the loader is deleted.
    isExec = tarn::isExDspDownLoadEnd() == 0 ? 1 : 0;
    return isExec;
}

int tarnDspOmbel::downLoadStart(unsigned char *image, unsigned int length)
{
    return downLoadMasked(image, length, tarn::DSP_OMBEL);
}

int tarnDspOmbel::statusRead(statusDataEx &record) { return ::statusRead(OMBEL, record); }
int tarnDspOmbel::upStreemRequest(dowDataEx &record) { return upStreem(OMBEL, record); }
int tarnDspOmbel::downStreemRequest(dowDataEx &record) { return downStreem(OMBEL, record); }

int tarnDspOmbel::isUpStreemExist(const statusDataEx &status)
{
    const unsigned char *b = status.bytes;
    return (b[1] != 0 || anyEvery(b, 3, 37, 2) || b[39] != 0) ? 1 : 0;
}

int tarnDspOmbel::isDownStreemExist(const dowDataEx &record)
{
    const unsigned char *b = record.bytes;
    // Eighteen bytes are looked at in steps of 67, from 129 to 1268, besides the first byte and
    // byte 1336.
    return (b[0] != 0 || anyEvery(b, 129, 129 + 67 * 17, 67) || b[1336] != 0) ? 1 : 0;
}

// ---- sub DSP ------------------------------------------------------------------------------

tarnDspSub::~tarnDspSub() {}
void tarnDspSub::reset() {}

int tarnDspSub::isDspDownLoadEnd()
{
    isExec = tarn::isSbDspDownLoadEnd() == 0 ? 1 : 0;
    return isExec;
}

int tarnDspSub::downLoadStart(unsigned char *image, unsigned int length)
{
    return downLoadMasked(image, length, tarn::DSP_SUB);
}

int tarnDspSub::statusRead(statusDataSb &record) { return ::statusRead(SUB, record); }
int tarnDspSub::upStreemRequest(dowDataSb &record) { return upStreem(SUB, record); }
int tarnDspSub::downStreemRequest(dowDataSb &record) { return downStreem(SUB, record); }
// One byte decides here, so the scan the other two DSPs need is left out.
int tarnDspSub::isUpStreemExist(const statusDataSb &status) { return status.bytes[1] != 0 ? 1 : 0; }
int tarnDspSub::isDownStreemExist(const dowDataSb &record) { return record.bytes[0] != 0 ? 1 : 0; }

// ---- every DSP ----------------------------------------------------------------------------

namespace {

// Loads one DSP with a loader of its own; stops the system when there is no memory for one.
template <class Loader>
int loadOne(const char *drive, const char *name, const char *noMemory)
{
    tarnDsp *loader = new Loader;
    if (loader == nullptr) tarn::halt(0x08, 0x0F, noMemory);
    int r = loader->downLoad(drive, "\\", name);
    // Deleting through the base pointer relies on tarnDsp's virtual destructor.
    delete loader;
    return r;
}

}  // namespace

void tarn::loadDsps()
{
    const char *drive = "C:";
    printf("loadDsps(): load drive=%s\n", drive);
    int r = loadOne<tarnDspBase>(drive, "cdsp.bin", "DSP download error memory\n");
    if (r != 0) {
        printf("DSP download Error!(%d)\n", r);
    } else {
        puts("DSP download Complete!");
    }
    if (r != 0) halt(0x08, 0x0F, "DSP download error\n");
    if (mountOmbel()) {
        if (loadOne<tarnDspOmbel>(drive, "edsp.bin", "OMBEL DSP download error memory\n") != 0) {
            halt(0x08, 0x0F, "OMBEL DSP download error\n");
        }
        // Set after the download succeeded, so a unit that is not mounted does not get the flag.
        ombelEnable = 1;
    }
    if (loadOne<tarnDspSub>(drive, "sdsp.bin", "Sub DSP download error memory\n") != 0) {
        halt(0x08, 0x0F, "Sub DSP download error\n");
    }
}
