// The FPGA configuration update. The board watchdog is off while the engine programs: its
// busy waits never let the watchdog task run.
#include "devices/fpgaupd.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/fpga_regs.h"
#include "board/tarn.h"
#include "devices/fpgavm.h"
#include "devices/softi2c.h"
#include "nu_file.h"

// Brings the FPGA's configuration up to date from files on the drive when the data file's name
// carries a higher version than the running one. fpgaConfigUpdate first gets file access and
// checks that the files are there, then calls bcEntryPoint for the program algorithm, with one
// retry, and again for the refresh algorithm. Each bcEntryPoint call clears the engine's global
// state, loads the files into its shared arrays, checks the version header, runs bcProcessI2C with
// the hardware enabled, and frees the arrays. Negative codes mark failure throughout, and finish
// undoes what the update did to task and drive.
const char *const g_szSupportedVersions[] = {"_I2C1.0", nullptr};

namespace {

const char *const kDrive = "C:";
// Must name the same drive as kDrive, counted from A = 0.
constexpr INT kDriveNumber = 2;
const char *const kAlgorithmFile = "PRG_DOLV.iea";
const char *const kRefreshFile = "RFR_DOLV.iea";
// "DOLV_R" is 6 characters, the version 2 and ".ied" 4, which makes 12.
constexpr size_t kNameLength = 12;

// What the update did to the task and the drive, so that it undoes only that.
struct UpdateState {
    bool registered = false;
    bool opened = false;
    DSTAT search;
};

// Undoes the setup in reverse order and passes result through, so every exit after the search
// began can be a single return. Exits before that release the disk and the registration
// themselves.
int finish(UpdateState &s, int result)
{
    NU_Done(&s.search);
    if (s.opened) NU_Close_Disk(kDrive);
    if (s.registered) NU_Release_File_User();
    return result;
}

void printFailure(int code)
{
    // The longest text, the one for -4, takes 47 characters and its end mark, so 50 bytes hold
    // them all.
    char text[50];
    error_handler(code, text);
    printf("\nProcessing failure: %s\n\n", text);
}

// A whole file into a new buffer of its size plus one byte: 0, -1 when it cannot be opened,
// -7 when the buffer cannot be had.
int loadFile(const char *name, unsigned char *&bytes, int &size)
{
    FILE *f = fopen(name, "rb");
    if (!f) return -1;
    unsigned long count = 0;
    unsigned char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) count += n;
    // The size is handed on as an int, so a file of INT_MAX bytes or more is refused here.
    if (count >= static_cast<unsigned long>(INT_MAX)) {
        fclose(f);
        return -7;
    }
    // The extra byte keeps the request above zero: for an empty file malloc(0) may return null,
    // which would look like lack of memory.
    bytes = static_cast<unsigned char *>(malloc(count + 1));
    if (!bytes) {
        fclose(f);
        return -7;
    }
    rewind(f);
    // The size reported is what the second pass really read, so the engine does not run into
    // unfilled bytes if that was less than count.
    size = static_cast<int>(fread(bytes, 1, count, f));
    fclose(f);
    return 0;
}

void releaseFiles()
{
    free(g_pucAlgoArray);
    free(g_pucDataArray);
    g_pucAlgoArray = nullptr;
    g_pucDataArray = nullptr;
    g_iAlgoSize = 0;
    g_iDataSize = 0;
}

bool acceptedVersion()
{
    // The first entry sets how many bytes are read, so further entries must not be longer than it.
    // "_I2C1.0" takes 7 bytes and leaves the algorithm position at 7, on the first instruction.
    const size_t length = strlen(g_szSupportedVersions[0]);
    // Zero-filled and given at most 15 bytes, so head stays a terminated string. A file shorter
    // than the header reads as 0xFF and matches no entry.
    char head[16] = {};
    for (size_t i = 0; i < length && i < sizeof head - 1; i++) head[i] = static_cast<char>(GetByte(g_iMovingAlgoIndex++, 1));
    for (const char *const *v = g_szSupportedVersions; *v; v++) {
        if (strncmp(head, *v, strlen(*v)) == 0) return true;
    }
    return false;
}

}  // namespace

// On a bad character value is left as it was, so the caller must look at the result first.
int char_to_hex(char c, unsigned short *value)
{
    if (c >= '0' && c <= '9') *value = static_cast<unsigned short>(c - '0');
    else if (c >= 'a' && c <= 'f') *value = static_cast<unsigned short>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') *value = static_cast<unsigned short>(c - 'A' + 10);
    else {
        printf("Fail. bad charactor=[%c].\n", c);
        return -1;
    }
    return 0;
}

// The name must have at least 8 characters, which fpgaConfigUpdate ensures by its length check.
// "DOLV_R1A.ied" gives 1 << 4 | 10 = 0x1A.
int check_ied_version(const char *name, unsigned short *version)
{
    unsigned short high = 0, low = 0;
    if (char_to_hex(name[6], &high) != 0 || char_to_hex(name[7], &low) != 0) return -1;
    *version = static_cast<unsigned short>(high << 4 | low);
    return 0;
}

void error_handler(int code, char *text)
{
    const char *message;
    // The cut to 16 bits lets a code that was widened without its sign still match: 65535 becomes
    // -1.
    switch (static_cast<short>(code)) {
    case -1: message = "Fail to I2C at IEA/IED. VERIFY FAIL"; break;
    case -2: message = "Fail to I2C at IEA/IED. CANNOT FIND ALGO FILE"; break;
    case -3: message = "Fail to I2C at IEA/IED. CANNOT FIND DATA FILE"; break;
    case -4: message = "Fail to I2C at IEA/IED. WRONG FILE TYPE/VERSION"; break;
    case -5: message = "Fail to I2C at IEA/IED. ALGO FILE ERROR"; break;
    case -6: message = "Fail to I2C at IEA/IED. DATA FILE ERROR"; break;
    case -7: message = "Fail to I2C at IEA/IED. OUT OF MEMORY"; break;
    default: message = "Fail to I2C at IEA/IED. UNKNOWN ERROR"; break;
    }
    strcpy(text, message);
}

int bcEntryPoint(const char *algorithmFile, const char *dataFile)
{
    g_pucAlgoArray = nullptr;
    g_pucDataArray = nullptr;
    g_iAlgoSize = 0;
    g_iDataSize = 0;
    g_usDataType = 0;
    g_iMovingAlgoIndex = 0;
    g_iMovingDataIndex = 0;
    // Nothing of an earlier run (a run of 0xFF bytes, a saved data position) carries over.
    g_ucCompressCounter = 0;
    cProgram = 0;

    int r = loadFile(algorithmFile, g_pucAlgoArray, g_iAlgoSize);
    // loadFile's -1 is changed to -2 here and to -3 for the data file, because -1 as a final
    // result means a failed verify.
    if (r != 0) return r == -1 ? -2 : r;
    if (dataFile) {
        r = loadFile(dataFile, g_pucDataArray, g_iDataSize);
        if (r != 0) {
            releaseFiles();
            return r == -1 ? -3 : r;
        }
        // The first data byte says whether the file uses compression at all; frames then carry
        // their own flag byte. Reading it leaves the data position at 1.
        if (GetByte(g_iMovingDataIndex++, 0) != 0) g_usDataType |= COMPRESS;
    }
    if (!acceptedVersion()) {
        releaseFiles();
        return -4;
    }
    // The lines are enabled after both files are loaded and accepted, and disabled whatever the
    // engine returns.
    EnableHardware();
    r = bcProcessI2C();
    DisableHardware();
    releaseFiles();
    return r;
}

int fpgaConfigUpdate(unsigned int version)
{
    puts("Firm up FPGA if needed.");
    UpdateState s;
    memset(&s.search, 0, sizeof s.search);
    if (NU_Check_File_User() != NU_SUCCESS) {
        STATUS status = NU_Become_File_User();
        if (status != NU_SUCCESS) {
            printf("Fail to become FileUser! status=[%d]\n", static_cast<int>(status));
            return status;
        }
        s.registered = true;
    }
    STATUS status = NU_Open_Disk(kDrive);
    // A disk someone else opened is used but not recorded in opened, so finish leaves it open for
    // them.
    if (status == NUF_ALREADY_OPEN) {
        status = NU_SUCCESS;
    } else if (status != NU_SUCCESS) {
        puts("Fail to open disk!");
        if (s.registered) NU_Release_File_User();
        return status;
    } else {
        s.opened = true;
    }
    status = NU_Set_Default_Drive(kDriveNumber);
    if (status != NU_SUCCESS) {
        puts("Fail to set default drive!");
        if (s.opened) NU_Close_Disk(kDrive);
        if (s.registered) NU_Release_File_User();
        return status;
    }

    status = NU_Get_First(&s.search, "FPGA");
    if (status != NU_SUCCESS) {
        // A missing directory or data file is the normal case of nothing to do and returns 0, not
        // an error.
        printf("Not firm up. There is no FPGA directory.[%d] \n", static_cast<int>(status));
        return finish(s, 0);
    }
    status = NU_Set_Current_Dir("\\FPGA\\");
    if (status != NU_SUCCESS) {
        puts("Fail to set current dir!");
        return finish(s, status);
    }
    if (NU_Get_First(&s.search, "DOLV_R*.ied") != NU_SUCCESS) {
        puts("Not firm up. There is no IED file.");
        return finish(s, 0);
    }
    // This check also protects what follows: the copy fits into 32 bytes, and characters 6 and 7
    // exist for check_ied_version.
    if (strlen(s.search.lfname) != kNameLength) {
        puts("Fail! IED file name length is bad.");
        return finish(s, -13);
    }
    char dataFile[32];
    strcpy(dataFile, s.search.lfname);
    unsigned short fileVersion = 0;
    if (check_ied_version(dataFile, &fileVersion) != 0) {
        printf("Fail! Bad file name=[%s]\n", dataFile);
        return finish(s, -1);
    }
    // Equal versions are left alone too: with 0x1A running, a file 1A or 19 returns 0 and 1B goes
    // on.
    if (fileVersion <= version) {
        printf("Not need to firm up. IED file version=[%02x] <= Current FPGA version=[%02x]\n",
               static_cast<unsigned int>(fileVersion), version);
        return finish(s, 0);
    }
    status = NU_Get_First(&s.search, kAlgorithmFile);
    if (status != NU_SUCCESS) {
        printf("Fail! Can not firm up. There is no [%s].\n", kAlgorithmFile);
        return finish(s, static_cast<short>(status));
    }
    // The refresh file is looked for before programming begins, so the FPGA is not rewritten
    // without the means to refresh it.
    status = NU_Get_First(&s.search, kRefreshFile);
    if (status != NU_SUCCESS) {
        printf("Fail! Can not firm up. There is no [%s].([%s] is exist.)\n", kRefreshFile, kAlgorithmFile);
        return finish(s, static_cast<short>(status));
    }

    puts("Start to firm up FPGA now!!");
    puts("\tStart Erase-Program-Verify CFM with new circuit diagram.");
    tarn::fpga(REG_WATCHDOG) = 0;
    short result = static_cast<short>(bcEntryPoint(kAlgorithmFile, dataFile));
    if (result < 0) {
        printFailure(result);
        puts("\nRetry Programming.");
        // A second call can follow directly, since bcEntryPoint rebuilds all engine state and
        // reads the files afresh.
        result = static_cast<short>(bcEntryPoint(kAlgorithmFile, dataFile));
    }
    tarn::fpga(REG_WATCHDOG) = 1;
    if (result >= 0) {
        puts("\tStart Refresh FPGA. If success, Reboot.");
        // This run has no data file and no retry. It is expected to end in a reboot, so coming
        // back with success leads to the warning below.
        result = static_cast<short>(bcEntryPoint(kRefreshFile, nullptr));
    }
    if (result < 0) {
        printFailure(result);
        puts("+=======+");
        puts("| FAIL! |");
        puts("+=======+\n");
    } else {
        puts("\n+====================================================================+");
        puts("| Warning! This message should not be printed. If success, must reboot. |");
        puts("+======================================================================+\n");
    }
    return finish(s, result);
}

int test_core_fpga()
{
    // Both bytes address the same device, 0x40 in the upper seven bits; the lowest bit is 0 for
    // writing and 1 for reading.
    static const uint8_t writeAddress = 0x80, readAddress = 0x81;
    static const uint8_t readId[4] = {0xE0, 0x00, 0x00, 0x00};
    uint8_t id[4] = {0, 0, 0, 0};
    puts("DEBUG FPGA Test Start:read Device ID");
    SetI2CStartCondition();
    SendBytesAndCheckACK(8, &writeAddress);
    SendBytesAndCheckACK(32, readId);
    // A repeated start turns the transfer from writing the command to reading the answer without
    // giving up the bus in between.
    SetI2CReStartCondition();
    SendBytesAndCheckACK(8, &readAddress);
    ReadBytesAndSendNACK(32, id, 1);
    SetI2CStopCondition();
    printf("DEBUG FPGA Test End:read Device ID=[");
    for (int i = 0; i < 4; i++) printf("%02x", static_cast<unsigned int>(id[i]));
    puts("]");
    // An idle I2C bus has both lines high, so this shows whether the stop released them. The value
    // returned is printf's character count, which test_fpga drops.
    return printf("DEBUG FPGA SCL=[%d] SDA=[%d] after Stop Condition.\n", static_cast<int>(fp_i2cScl2()),
                  static_cast<int>(fp_i2cSda2()));
}

int test_fpga()
{
    test_core_fpga();
    return 0;
}
