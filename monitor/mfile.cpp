// The monitor's file commands: DEL, MKDIR, RMDIR, TYPE, FDUMP, RENAME, FILEATTR, DIR, CMP,
// and the paged dump they share with FILEREAD.
#include <stdio.h>
#include <string.h>

#include "monitor/mfpath.h"
#include "nu_file.h"

// Holds the normalised path from the start of a command until its cmdEpilogue, which takes the
// drive to close from the first two characters. Nothing in between may put another path here, or
// the wrong drive would be closed.
char temp[kPathBufferSize];

// Works out the final length before touching the buffer, so a refused word leaves the previous
// path intact. Without a drive, a word of 60 characters grows to 63 and fits; one of 61 grows to
// 64 and is refused, as the terminator needs the last byte.
bool cmdPathTake(char *buffer, const char *word)
{
    // The same growth as cmdFileNameAna: a lone backslash becomes "C:\", a word with a drive
    // stays its length, any other gets "C:\" in front.
    size_t length = strlen(word);
    size_t normalised = length;
    if (strcmp(word, "\\") == 0) normalised = 3;
    else if (word[0] == '\0' || word[1] != ':') normalised = length + 3;
    if (normalised >= static_cast<size_t>(kPathBufferSize)) return false;
    // The copy below brings no terminator; the cleared buffer supplies it.
    memset(buffer, 0, kPathBufferSize);
    memcpy(buffer, word, length);
    // The 2 only has to differ from 1, which would replace the word with "C:\".
    cmdFileNameAna(2, buffer);
    return true;
}

namespace {

// Steps 1-3 of the frame the one-path commands share: the word count, the path into temp,
// the drive opened. true when the command's own work may run (and cmdEpilogue must follow).
bool framePrologue(int argc, char **argv, int words, const char *usage, const char *prologueLine)
{
    // The count is tested first, so argv[1] is read only when it exists and a wrong count leaves
    // temp alone. The usage text is itself the format and must hold exactly one %s.
    if (argc != words || !cmdPathTake(temp, argv[1])) {
        printf(usage, argv[0]);
        return false;
    }
    // With 0 the drive's root stays the current directory; temp may therefore name a file, which
    // could not be changed into.
    if (cmdPrologue(temp, 0) != 0) {
        puts(prologueLine);
        return false;
    }
    return true;
}

// The fields of a FAT date and time, for the listings.
int dateYear(UINT16 d) { return d / 512 - 20; }
int dateMonth(UINT16 d) { return (d / 32) % 16; }
int dateDay(UINT16 d) { return d % 32; }
// Time bits are hour (5), minute (6) and half seconds of a minute's pairs (5): 28079 gives 13, 877
// % 64 = 45 and 15 * 2 = 30, so 13:45:30. Odd seconds cannot be represented.
unsigned timeHour(UINT16 t) { return t / 2048u; }
unsigned timeMinute(UINT16 t) { return (t / 32u) % 64u; }
unsigned timeSecond(UINT16 t) { return (t % 32u) * 2u; }

}  // namespace

namespace {

// DEL, MKDIR and RMDIR: one call on the normalised path, its failure line, and for MKDIR and
// RMDIR the code.
int onePathCall(int argc, char **argv, const char *usage, const char *prologueLine, STATUS (*call)(const CHAR *),
                const char *failure, bool showCode)
{
    if (!framePrologue(argc, argv, 2, usage, prologueLine)) return 0;
    STATUS status = call(temp);
    if (status != NU_SUCCESS) {
        puts(failure);
        if (showCode) fileErrCodeDisp(status);
    }
    // Runs after a failed call as well, since the drive was opened by framePrologue in either
    // case.
    cmdEpilogue(temp);
    return 0;
}

}  // namespace

int cmdDel(int argc, char **argv)
{
    // A pattern goes to the file system as typed: it deletes what it matches.
    return onePathCall(argc, argv, "Usage) %s file-name\n", "*** cmdDir : cmdPrologue error ***", NU_Delete,
                       "*** Error NU_Delete error ***", false);
}

int cmdMkdir(int argc, char **argv)
{
    return onePathCall(argc, argv, "Usage) %s sub-directory-name\n", "*** cmdDir : cmdPrologue error ***",
                       NU_Make_Dir, "*** Error cmdMkdir error ***", true);
}

int cmdRmdir(int argc, char **argv)
{
    return onePathCall(argc, argv, "Usage) %s sub-directory-name\n", "*** cmdRmdir : cmdPrologue error ***",
                       NU_Remove_Dir, "*** cmdRmdir : NU_Remove_Dir error ***", true);
}

// Copies the file to the console in 256-byte blocks. The bytes go out by count, not as a string,
// so a zero byte does not cut the output short.
int cmdType(int argc, char **argv)
{
    if (!framePrologue(argc, argv, 2, "Usage) %s file-name\n", "*** cmdType : cmdPrologue error ***")) return 0;
    INT fd = NU_Open(temp, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        puts("*** cmdType : NU_Open error ***");
        fileErrCodeDisp(fd);
    } else {
        CHAR block[256];
        INT32 got;
        do {
            got = NU_Read(fd, block, sizeof block);
            if (got < 0) {
                puts("*** cmdType : NU_Read error ***");
                break;
            }
            // Reached only with got at 0 or more; a negative count cast to size_t would become
            // huge.
            fwrite(block, 1, static_cast<size_t>(got), stdout);
        } while (got == static_cast<INT32>(sizeof block));
        if (NU_Close(fd) < 0) puts("*** cmdType : NU_Close error ***");
        printf("\n");
    }
    cmdEpilogue(temp);
    return 0;
}

namespace {

// FDUMP's size pass: the bytes the file reads, up to a failing read. false when the file
// could not be opened or closed (nothing is to be dumped then).
bool fdumpSize(unsigned *size)
{
    INT fd = NU_Open(temp, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        puts("*** cmdFdump : NU_Open error ***");
        fileErrCodeDisp(fd);
        return false;
    }
    CHAR block[256];
    INT32 got;
    *size = 0;
    // A block that is not full ends the loop: 600 bytes read as 256, 256 and 88. A file of exactly
    // 512 bytes takes a third read, which answers 0.
    do {
        got = NU_Read(fd, block, sizeof block);
        if (got < 0) {
            puts("*** cmdFdump : NU_Read[1] error ***");
            break;
        }
        *size += static_cast<unsigned>(got);
    } while (got == static_cast<INT32>(sizeof block));
    if (NU_Close(fd) < 0) {
        puts("*** cmdFdump : NU_Close error ***");
        return false;
    }
    return true;
}

// Opens the file a second time, which starts it from the beginning again, and reads it in one call
// because Dump wants the bytes in one piece. The file stays open while Dump waits for keys at its
// pauses.
void fdumpShow(unsigned size)
{
    INT fd = NU_Open(temp, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        puts("*** cmdFdump : NU_Open error ***");
        fileErrCodeDisp(fd);
        return;
    }
    unsigned char *buffer = new unsigned char[size];
    if (buffer == nullptr) {
        puts("*** cmdFdump : memory allocate error ***");
    } else {
        if (NU_Read(fd, reinterpret_cast<CHAR *>(buffer), static_cast<INT32>(size)) < 0)
            puts("*** cmdFdump : NU_Read[2] error ***");
        else
            Dump(buffer, size);
        delete[] buffer;
    }
    if (NU_Close(fd) < 0) puts("*** cmdFdump : NU_Close error ***");
    printf("\n");
}

}  // namespace

int cmdFdump(int argc, char **argv)
{
    if (!framePrologue(argc, argv, 2, "Usage) %s file-name\n", "*** cmdFdump : cmdPrologue error ***")) return 0;
    unsigned size = 0;
    // The size pass has closed its descriptor before the second pass opens its own. The drive is
    // closed below whether or not anything was dumped.
    if (fdumpSize(&size)) fdumpShow(size);
    cmdEpilogue(temp);
    return 0;
}

int cmdRename(int argc, char **argv)
{
    const char usage[] = "Usage) %s Rename the file\n";
    // The new name is taken as typed; it must fit its buffer as it stands.
    if (argc == 3 && strlen(argv[2]) >= static_cast<size_t>(kPathBufferSize)) {
        printf(usage, argv[0]);
        return 0;
    }
    // Also turns away every count but 3, so argv[2] exists and is known to fit by the time it is
    // copied below.
    if (!framePrologue(argc, argv, 3, usage, "*** cmdRename : cmdPrologue [1] error ***")) return 0;
    char desTemp[kPathBufferSize] = {};
    strcpy(desTemp, argv[2]);
    printf("temp    = %s\n", temp);
    printf("desTemp = %s\n", desTemp);
    STATUS status = NU_Rename(temp, desTemp);
    if (status != NU_SUCCESS) {
        puts("*** cmdRename : NU_Rename error ***");
        fileErrCodeDisp(status);
    }
    cmdEpilogue(temp);
    return 0;
}

// Shows the directory entry that the path finds. With a pattern that is the first match alone, as
// the search is not continued.
int cmdAttrib(int argc, char **argv)
{
    if (!framePrologue(argc, argv, 2, "Usage) %s path\n", "*** cmdDir cmdPrologue error ***")) return 0;
    DSTAT entry;
    STATUS status = NU_Get_First(&entry, temp);
    if (status != NU_SUCCESS) {
        puts("*** Error on NU_Get_First ");
        fileErrCodeDisp(status);
    } else {
        printf("file name:      %s\n", entry.sfname);
        printf("extension name: %s\n", entry.fext);
        printf("long file name: %s\n", entry.lfname);
        printf("file attribute: %d\n", entry.fattribute);
        printf("file size:      %d\n", static_cast<int>(entry.fsize));
        printf("access date:    %02d-%02d-%02d\n", dateYear(entry.faccdate), dateMonth(entry.faccdate),
               dateDay(entry.faccdate));
        printf("update:         %02d-%02d-%02d\n", dateYear(entry.fupdate), dateMonth(entry.fupdate),
               dateDay(entry.fupdate));
        printf("update time:    %02u:%02u:%02u\n", timeHour(entry.fuptime), timeMinute(entry.fuptime),
               timeSecond(entry.fuptime));
        printf("create data:    %02d-%02d-%02d\n", dateYear(entry.fcrdate), dateMonth(entry.fcrdate),
               dateDay(entry.fcrdate));
        printf("create time:    %02u:%02u:%02u\n", timeHour(entry.fcrtime), timeMinute(entry.fcrtime),
               timeSecond(entry.fcrtime));
        // Ends the search that NU_Get_First began; the failure branch has none to end.
        NU_Done(&entry);
    }
    cmdEpilogue(temp);
    return 0;
}

namespace {

// A total in the listing: whole up to 10^9, above it in two pieces so that the number still
// fits 32-bit printing (a volume's free bytes pass 4 GiB).
void printTotal(const char *whole, const char *split, int count, double value)
{
    unsigned long high = 0, low;
    // Exactly 1000000000 still prints whole. In the split format the low part is padded with zeros
    // to nine digits; otherwise 5000000007 would lose the zeros in its middle.
    if (value > 1000000000.0) {
        high = static_cast<uint32_t>(value / 1000000000.0);
        low = static_cast<uint32_t>(value - static_cast<double>(high) * 1000000000.0);
    } else {
        low = static_cast<uint32_t>(value);
    }
    if (high != 0) printf(split, count, high, low);
    else printf(whole, count, low);
}

void printFreeLine(int dirs, double freeBytes)
{
    printTotal("\t%2d dir(s)\t%13lu bytes free\n", "\t%2d dir(s)\t%4lu%09lu bytes free\n", dirs, freeBytes);
}

// Expects entry to hold the first match already, hence the test at the end of the loop, and ends
// the search itself, so the caller must not call NU_Done again.
void listEntries(DSTAT *entry, double freeBytes)
{
    int files = 0, dirs = 0;
    // A double, because the sizes together can pass what 32 bits hold.
    double bytes = 0.0;
    DSTAT dot = {};
    bool haveDot = false;
    do {
        if (strcmp(entry->lfname, ".") == 0) {
            // A copy is needed, since NU_Get_Next puts the next entry into the same record.
            dot = *entry;
            haveDot = true;
        }
        // ".." shows the times of "." (its own entry carries the parent's).
        const DSTAT &stamp = (haveDot && strcmp(entry->lfname, "..") == 0) ? dot : *entry;
        printf("%02d-%02d-%02d  %02u:%02u:%02u ", dateYear(stamp.fupdate), dateMonth(stamp.fupdate),
               dateDay(stamp.fupdate), timeHour(stamp.fuptime), timeMinute(stamp.fuptime),
               timeSecond(stamp.fuptime));
        // A volume label counts neither as a file nor as a directory, and adds no bytes.
        if (entry->fattribute & ADIRENT) {
            printf("<DIR>    ");
            dirs++;
        } else if (entry->fattribute & AVOLUME) {
            printf("<VOL>    ");
        } else {
            printf("%9d", static_cast<int>(entry->fsize));
            files++;
            bytes += entry->fsize;
        }
        printf(" %s\n", entry->lfname);
    } while (NU_Get_Next(entry) == NU_SUCCESS);
    printTotal("\t%2d file(s)\t%13lu bytes\n", "\t%2d file(s)\t%4lu%09lu bytes\n", files, bytes);
    printFreeLine(dirs, freeBytes);
    NU_Done(entry);
}

}  // namespace

// Changes into the path and lists "*.*" there, so the word must name a directory. Without a word
// it lists the root of C.
int cmdDir(int argc, char **argv)
{
    const char usage[] = "Usage) %s path\n";
    if (argc > 1 && !cmdPathTake(temp, argv[1])) {
        printf(usage, argv[0]);
        return 0;
    }
    // Surplus words bring up the usage line, yet the first path is still listed.
    if (argc > 2) printf(usage, argv[0]);
    if (argc <= 1) {
        memset(temp, 0, sizeof temp);
        strcpy(temp, "C:\\");
    }
    if (cmdPrologue(temp, 1) != 0) {
        puts("*** cmdDir cmdPrologue error ***");
        return 0;
    }
    char drive[3] = {temp[0], temp[1], '\0'};
    UINT8 sectorsPerCluster = 0;
    UINT16 bytesPerSector = 0;
    UINT32 freeClusters = 0, totalClusters = 0;
    double freeBytes = 0.0;
    // A failure here does not stop the listing; the free bytes then show as 0.
    if (NU_FreeSpace(drive, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) != NU_SUCCESS)
        puts("NU_FreeSpace error");
    else
        freeBytes = static_cast<double>(sectorsPerCluster) * bytesPerSector * freeClusters;
    DSTAT entry;
    STATUS status = NU_Get_First(&entry, "*.*");
    // An empty directory is a normal result and gets its totals as zeros instead of an error line.
    if (status == NUF_NOFILE) {
        printf("\t%2d file(s)\t%10d bytes\n", 0, 0);
        printFreeLine(0, freeBytes);
    } else if (status != NU_SUCCESS) {
        puts("*** Error on NU_Get_First ");
        fileErrCodeDisp(status);
    } else {
        listEntries(&entry, freeBytes);
    }
    cmdEpilogue(temp);
    return 0;
}

int cmdCmp(int, char **) { return 0; }

// Three characters a byte, on which the padding in Dump relies.
void hDump(const unsigned char *data, unsigned count)
{
    for (unsigned i = 0; i < count; i++) printf("%02X ", data[i]);
}

// Control bytes would disturb the terminal and the columns, so they become dots, as do the bytes
// from 0x7F up.
void cDump(const unsigned char *data, unsigned count)
{
    for (unsigned i = 0; i < count; i++) putchar(data[i] >= 0x20 && data[i] <= 0x7E ? data[i] : '.');
}

// Prints full rows first, then the remainder as one padded row. The addresses are offsets into the
// buffer, not places in memory.
void Dump(const unsigned char *data, unsigned length)
{
    printf("Target = %08XH, Length = %u (%XH)\n", 0u, length, length);
    puts("Address. +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F : 0123456789ABCDEF");
    unsigned offset = 0;
    unsigned left = length;
    while (left >= 16) {
        printf("%08X ", offset);
        hDump(data, 16);
        printf(": ");
        cDump(data, 16);
        printf("\n");
        offset += 16;
        data += 16;
        left -= 16;
        // Comes after every 32 rows, even when no data is left: a dump of exactly 512 bytes pauses
        // once too. Any key but the two ends the dump at once, without the closing blank line.
        if (offset % 512 == 0) {
            printf("--- more ---");
            int key = getchar();
            printf("\n");
            if (key != '\r' && key != ' ') return;
        }
    }
    // left is 1 to 15 here, so the padding is never negative: 5 bytes take 15 characters and get
    // 33 blanks.
    if (left > 0) {
        printf("%08X ", offset);
        hDump(data, left);
        // Pads the short row so its characters line up with the full rows'.
        printf("%*s", static_cast<int>(48 - 3 * left), "");
        printf(": ");
        cDump(data, left);
        printf("\n");
    }
    printf("\n");
}
