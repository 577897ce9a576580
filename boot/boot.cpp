// The boot task's sequence and the normal boot with the firmware-update handshake.
#include "boot/boot.h"

#include <stdio.h>

#include "batch/batch.h"
#include "board/sdcard.h"
#include "board/tarn.h"
#include "boot/buildinfo.h"
#include "boot/qevfile.h"
#include "devices/fpgaupd.h"
#include "hw.h"
#include "monitor/monitor.h"
#include "nu_file.h"
#include "nucleus.h"

namespace {

constexpr int kKeyWindowPasses = 300;  // one tick each: three seconds
constexpr int kPassesPerCount = 100;

const char kMainImage[] = "C:\\MAIN.BIN";
const char kUpdateImage[] = "C:\\MAIN.BUP";
const char kUpdateReady[] = "C:\\FwUp.complete";
const char kNewMainMarker[] = "C:\\NewMain.run";
const char kOrgMainMarker[] = "C:\\OrgMain.run";

// The count-down 3, 2, 1 in place; a byte below 0x80 ends it at once. Answers the byte, or -1.
int keyWindow()
{
    int c = -1;
    for (int i = 0; i < kKeyWindowPasses; i++) {
        if (i % kPassesPerCount == 0) printf("\r%d >>>", 3 - i / kPassesPerCount);
        NU_Sleep(1);
        c = static_cast<signed char>(monitorGetc(0));
        if (c >= 0) break;
    }
    printf("\r%5s\n", "");
    return c;
}

struct CleanupStep {
    const char *pattern;
    const char *line;
};

const CleanupStep kCleanup[] = {
    {"C:\\DATA\\*.*", "C Drive Clear!"},
    {"C:\\DATA\\DHCP\\*.*", "DHCP file clear!"},
    {"C:\\CSRAM\\*.*", "SRAM file clear!"},
    {"C:\\USR\\IMG\\*.*", "Image file clear!"},
    {"C:\\UCDATA\\IMLOG\\*.*", "UC IM logs clear!"},
};

[[noreturn]] void coldBoot()
{
    // After the monitor the task is a registered file user for whom C: is closed; register
    // and open C: here so the deletes work whichever way the key window went.
    if (NU_Check_File_User() != NU_SUCCESS) NU_Become_File_User();
    bool opened = NU_Open_Disk("C:") == NU_SUCCESS;
    for (const CleanupStep &step : kCleanup) {
        if (NU_Delete(step.pattern) == NU_SUCCESS) puts(step.line);
    }
    if (opened) NU_Close_Disk("C:");

    const uint32_t areas[] = {ndsram_area, dlsram_area, alsram_area, exsram_area};
    for (uint32_t area : areas) hw_write32(area, 0);
    doBoot();
}

bool fileExists(const char *path)
{
    INT fd = NU_Open(path, PO_RDONLY, PS_IREAD);
    if (fd < 0) return false;
    NU_Close(fd);
    return true;
}

void showLoadFailure(int r)
{
    switch (static_cast<unsigned int>(r)) {
    case IMAGE_LOADED: puts("???"); break;
    case IMAGE_NOT_FOUND: printf("File [%s] not found\n", kMainImage); break;
    case IMAGE_READ_ERROR: puts("Read error"); break;
    case IMAGE_INVALID_HEADER: puts("Invalid header"); break;
    case IMAGE_IO_ERROR: puts("I/O error"); break;
    case IMAGE_ADDRESS_ERROR: puts("Address error"); break;
    case IMAGE_SIZE_ERROR: puts("Size error"); break;
    default: printf("Unknown error [%d]\n", r); break;
    }
}

}  // namespace

extern "C" void boot_main(UNSIGNED, VOID *)
{
    int version = tarn::fpgaVersion();
    printf("\n\n\nKestrane 2nd boot version %s(%s) - [CPLD Rev.%x.%x]\n\n\n", BOOT_VERSION_TEXT,
           buildInformation.buildDate, (version >> 4) & 0xF, version & 0xF);
    int loadSwitch = tarn::loadReg();
    tarn::lampOff(tarn::LAMP_ALL);
    tarn::lampOn(tarn::LAMP1);
    tarn::powerInitiate();
    tarn::dspReset();
    puts("Initialize Devices...");
    NU_Sleep(300);  // the platform finds and mounts the SD card and a USB stick meanwhile

    if (!tarnSDCard::initiate()) {
        monitor_main(0, NU_NULL);
        initial_error();
    }
    if (fpgaConfigUpdate(static_cast<unsigned int>(version)) < 0) puts("Fail to update FPGA!!!   Don't power off !!!");
    int usbStatus = tarn::usbStorageStatus();

    int c = keyWindow();
    if (c == 'M' || c == 'm') monitor_main(0, NU_NULL);

    // The switch and the stick as they were before the window, whatever happened in it.
    if (loadSwitch != 0 && usbStatus == 1) {
        puts("Batch Process start!");
        doLoadSw();
    }
    if (loadSwitch == 0) {
        puts("Now Booting!");
        doBoot();
    }
    puts("Cold Boot!");
    coldBoot();
}

void initial_error() { tarn::halt(tarn::LAMP_ALL, tarn::LAMP_ALL, "\n"); }

int create_file(const char *path)
{
    INT fd = NU_Open(path, PO_WRONLY | PO_NOSHAREANY | PO_CREAT | PO_TRUNC | PO_BINARY, PS_IREAD | PS_IWRITE);
    if (fd < 0) return fd;
    INT32 written = NU_Write(fd, "1", 1);
    STATUS closed = NU_Close(fd);
    if (written != 1) {
        puts("file write error!!!");
        return -1;
    }
    return closed;
}

void doBoot()
{
    tarn::lampOn(tarn::LAMP2);
    if (NU_Become_File_User() != NU_SUCCESS) puts("NU_Become_File_User error");
    vexoFile image;
    NU_Open_Disk("C:");

    if (fileExists(kUpdateReady) && fileExists(kUpdateImage)) {
        if (!fileExists(kNewMainMarker)) {
            // The new image gets exactly one start, and only the marker on the card makes it
            // one: without it a new image that loads but does not run would start at every boot.
            if (create_file(kNewMainMarker) == 0) {
                NU_Close_Disk("C:");
                image.run(kUpdateImage);
            } else {
                printf("Cannot create %s, %s not started\n", kNewMainMarker, kUpdateImage);
            }
        } else {
            create_file(kOrgMainMarker);
        }
    }
    putchar('\n');
    NU_Close_Disk("C:");
    int r = image.run(kMainImage);
    putchar('\n');
    showLoadFailure(r);
    tarn::halt(tarn::LAMP_ALL, tarn::LAMP_ALL, "\n");
}
