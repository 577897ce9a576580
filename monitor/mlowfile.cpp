// The monitor's descriptor and drive commands: FILEOPEN, FILECLOSE, FILEWRITE, FILEREAD,
// OPENDISK, CLOSEDISK. What they open stays open across command lines, until the matching
// close or a restart.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hw.h"
#include "monitor/mfpath.h"
#include "monitor/monitor.h"
#include "nu_file.h"

namespace {

void fileOpenUsage(const char *name)
{
    printf("Usage) %s name flag mode\n", name);
    puts("       flag ... 0 : APPEND");
    puts("                1 : RDONLY");
    puts("                2 : RDWR");
    puts("                3 : WRONLY");
    puts("                4 : CREAT");
    puts("                5 : TRUNC");
    puts("                6 : CREAT|EXCL|RDWR");
    puts("       mode ... 0 : IWRITE");
    puts("                1 : IREAD");
}

// FILEOPEN's flag numbers 0-6.
const UINT16 kOpenFlags[] = {
    PO_APPEND, PO_RDONLY, PO_RDWR, PO_WRONLY, PO_CREAT, PO_TRUNC, PO_CREAT | PO_EXCL | PO_RDWR,
};

// The data buffer of FILEWRITE and FILEREAD. A negative length becomes a size no pool can
// grant, so it ends in the allocation failure line like any other that does not fit.
unsigned char *allocate(int length)
{
    return new unsigned char[static_cast<size_t>(static_cast<unsigned>(length))];
}

}  // namespace

int cmdFileOpen(int argc, char **argv)
{
    if (argc != 4 || !cmdPathTake(temp, argv[1])) {
        fileOpenUsage(argv[0]);
        return 0;
    }
    if (cmdPrologue(temp, 0) != 0) {
        puts("*** cmdCopy : cmdPrologue error ***");
        return 0;
    }
    int flag = atoi(argv[2]);
    int mode = atoi(argv[3]);
    if (flag < 0 || flag >= static_cast<int>(sizeof kOpenFlags / sizeof kOpenFlags[0]) || (mode != 0 && mode != 1)) {
        cmdEpilogue(temp);
        return 0;
    }
    INT fd = NU_Open(temp, kOpenFlags[flag], mode == 0 ? PS_IWRITE : PS_IREAD);
    if (fd < 0) {
        printf("*** cmdFileOpen : NU_Open error : %d ***\n", fd);
        cmdEpilogue(temp);
        return 0;
    }
    // The file and its drive stay open for FILEWRITE, FILEREAD and FILECLOSE.
    printf("*** cmdFileOpen : NU_Open success fd : %d ***\n", fd);
    return 0;
}

int cmdFileClose(int argc, char **argv)
{
    if (argc != 3) {
        printf("Usage) %s drive-letter fd\n", argv[0]);
        return 0;
    }
    if (NU_Close(atoi(argv[2])) < 0) puts("*** cmdFileClose : NU_Close error");
    else puts("*** cmdFileClose : NU_Close success ***");
    // Only the drive word's first character counts, as typed: C, C: and C:\ are all C:.
    char drive[3] = {argv[1][0], ':', '\0'};
    cmdEpilogue(drive);
    return 0;
}

int cmdFileWrite(int argc, char **argv)
{
    if (argc != 4) {
        printf("Usage) %s fd length mode[0:0xAA/1:0x55]\n", argv[0]);
        return 0;
    }
    int fd = atoi(argv[1]);
    int length = atoi(argv[2]);
    unsigned char *buffer = allocate(length);
    if (buffer == nullptr) {
        puts("*** cmdFileWrite : memory allocate err ***");
        return 0;
    }
    uint32_t mode = monitorStrtou(argv[3]);
    if (mode == 0 || mode == 1) {
        memset(buffer, mode == 0 ? 0xAA : 0x55, static_cast<size_t>(length));
    } else {
        // Any other value is a card address to copy from.
        for (int i = 0; i < length; i++) buffer[i] = hw_read8(mode + static_cast<uint32_t>(i));
    }
    INT32 written = NU_Write(fd, reinterpret_cast<CHAR *>(buffer), length);
    if (written < 0) {
        puts("*** cmdFileWrite : NU_Write error ***");
        fileErrCodeDisp(written);
    } else {
        puts("*** cmdFileWrite : NU_Write success ***");
    }
    delete[] buffer;
    return 0;
}

int cmdFileRead(int argc, char **argv)
{
    if (argc != 3) {
        printf("Usage) %s fd length\n", argv[0]);
        return 0;
    }
    int fd = atoi(argv[1]);
    int length = atoi(argv[2]);
    unsigned char *buffer = allocate(length);
    if (buffer == nullptr) {
        puts("*** cmdFileRead : memory allocate error ***");
        return 0;
    }
    INT32 got = NU_Read(fd, reinterpret_cast<CHAR *>(buffer), length);
    // The whole buffer, whatever the read filled.
    Dump(buffer, static_cast<unsigned>(length));
    printf("*** cmdFileRead : NU_Read success status : %d ***\n", got);
    delete[] buffer;
    return 0;
}

int cmdOpenDisk(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage) %s path\n", argv[0]);
        return 0;
    }
    const char *path = argv[1];
    STATUS status = NU_Open_Disk(path);
    printf("*** NU_Open_Disk return value : %d ***\n", status);
    if (status == NU_SUCCESS) status = NU_Set_Default_Drive(path[0] - 'A');
    printf("*** NU_Set_Default_Drive return value : %d ***\n", status);
    if (status == NU_SUCCESS) status = NU_Set_Current_Dir(path);
    printf("*** NU_Set_Current_Dir return value : %d ***\n", status);
    // Nothing is closed: the drive stays open for later commands until CLOSEDISK.
    return 0;
}

int cmdCloseDisk(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage) %s path\n", argv[0]);
        return 0;
    }
    printf("*** NU_Close_Disk return value : %d ***\n", NU_Close_Disk(argv[1]));
    return 0;
}
