// The monitor's COPY: one file, in 1 KiB blocks, from any drive to any drive.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "batch/bcopy.h"
#include "monitor/mfpath.h"
#include "nu_file.h"

namespace {

constexpr INT32 kBlock = 1024;

// Paths after normalisation, without regard to case (the file system ignores it).
bool samePath(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

void closeFile(INT fd)
{
    if (NU_Close(fd) < 0) puts("*** cmdType : NU_Close error ***");
}

// Writes the whole block: a short write is followed by the rest, so that a disk that fills
// up answers with its error instead of leaving a short copy that looks complete. Answers the
// count, or the failing write's result (0 when it made no progress).
INT32 writeBlock(INT fd, const CHAR *block, INT32 count)
{
    INT32 done = 0;
    while (done < count) {
        INT32 written = NU_Write(fd, block + done, count - done);
        if (written <= 0) return written;
        done += written;
    }
    return done;
}

// The copy itself, with both drives open; src and dst are the normalised paths.
void copyFile(char *src, char *dst)
{
    INT in = NU_Open(src, PO_RDONLY, PS_IREAD);
    if (in < 0) {
        puts("*** cmdCopy : NU_Open[1] error ***");
        fileErrCodeDisp(in);
        return;
    }
    // Truncated, so that an old longer destination keeps no tail behind the copy. Unshared,
    // so that the open refuses before truncating when the destination is already open: the
    // source under another spelling ("\X", "C:/X", a short name) is, and is not emptied.
    INT out = NU_Open(dst, PO_CREAT | PO_TRUNC | PO_RDWR | PO_NOSHAREANY, PS_IWRITE);
    if (out < 0) {
        // Copies print nothing when they succeed, so this failure needs a line of its own.
        puts("*** cmdCopy : NU_Open[2] error ***");
        fileErrCodeDisp(out);
        closeFile(in);
        return;
    }
    CHAR block[kBlock];
    INT32 got;
    do {
        got = NU_Read(in, block, kBlock);
        if (got < 0) {
            puts("*** cmdCopy : NU_Read error ***");
            break;
        }
        INT32 written = writeBlock(out, block, got);
        if (written < got) {
            printf("*** cmdCopy : NU_Write error [%d] ***\n", written);
            closeFile(out);
            if (NU_Delete(dst) != NU_SUCCESS) puts("*** cmdCopy : NU_Delete error ***");
            closeFile(in);
            return;
        }
    } while (got == kBlock);
    copyAttributes(src, dst);
    closeFile(in);
    closeFile(out);
}

}  // namespace

int cmdCopy(int argc, char **argv)
{
    char dst[kPathBufferSize];
    if (argc != 3 || !cmdPathTake(temp, argv[1]) || !cmdPathTake(dst, argv[2])) {
        printf("Usage) %s source destination\n", argv[0]);
        return 0;
    }
    // A drive alone ("A:" or "A:\") takes the source's path on that drive.
    if (dst[1] == ':' && (dst[2] == '\0' || (dst[2] == '\\' && dst[3] == '\0'))) strcpy(dst + 2, temp + 2);
    // The truncating open would empty the very file it is about to read.
    if (samePath(temp, dst)) {
        puts("*** cmdCopy : source and destination are the same file ***");
        return 0;
    }
    char srcDrive[3] = {temp[0], temp[1], '\0'};
    char dstDrive[3] = {dst[0], dst[1], '\0'};
    bool otherDrive = dst[0] != temp[0];
    STATUS status = NU_Open_Disk(srcDrive);
    if (status != NU_SUCCESS) {
        puts("*** cmdCopy NU_Open_Disk[1] error ***");
        fileErrCodeDisp(status);
        return 0;
    }
    if (otherDrive) {
        status = NU_Open_Disk(dstDrive);
        if (status != NU_SUCCESS) {
            NU_Close_Disk(srcDrive);
            puts("*** cmdCopy NU_Open_Disk[2] error ***");
            fileErrCodeDisp(status);
            return 0;
        }
    }
    copyFile(temp, dst);
    status = NU_Close_Disk(srcDrive);
    if (status != NU_SUCCESS) {
        puts("*** cmdDir NU_Close_Disk[1] error ***");
        fileErrCodeDisp(status);
    }
    if (otherDrive) {
        status = NU_Close_Disk(dstDrive);
        if (status != NU_SUCCESS) {
            puts("*** cmdDir NU_Close_Disk[2] error ***");
            fileErrCodeDisp(status);
        }
    }
    return 0;
}
