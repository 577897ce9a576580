// The batch COPY: one file through a temporary file, a whole directory, or a wildcard pattern.
#include "batch/bcopy.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "batch/batch.h"
#include "batch/bpath.h"
#include "monitor/mftool.h"
#include "nu_file.h"

namespace {

// Set by the first directory or wildcard copy that meets an entry; from then on single copies
// print no count line of their own.
int copyAllFlag = 0;
// The listing of getFileInit and getFile.
DSTAT dstat;
char listedDir[kBatchPathSize];

constexpr INT32 kCopyBlock = 0x20000;
// The count line of a copy that copied nothing (puts adds a second line feed).
constexpr const char kNoneCopied[] = "\t0 file(s) copied\n";

// The entry's 8.3 name: the short name up to its first blank, and a '.' with the extension
// when it has one.
void shortName(const DSTAT &entry, char *name)
{
    size_t n = 0;
    for (size_t i = 0; i < 8 && entry.sfname[i] != ' ' && entry.sfname[i] != '\0'; i++) name[n++] = entry.sfname[i];
    if (entry.fext[0] != ' ' && entry.fext[0] != '\0') {
        name[n++] = '.';
        for (size_t i = 0; i < 3 && entry.fext[i] != ' ' && entry.fext[i] != '\0'; i++) name[n++] = entry.fext[i];
    }
    name[n] = '\0';
}

// out = dir, a '\' unless dir ends with one, then name; false when that does not fit
// kBatchPathSize bytes (out untouched).
bool joinPath(char *out, const char *dir, const char *name)
{
    size_t dirLength = strlen(dir), nameLength = strlen(name);
    bool separator = dirLength == 0 || dir[dirLength - 1] != '\\';
    if (dirLength + (separator ? 1 : 0) + nameLength >= kBatchPathSize) return false;
    memset(out, 0, kBatchPathSize);
    memcpy(out, dir, dirLength);
    if (separator) out[dirLength] = '\\';
    memcpy(out + dirLength + (separator ? 1 : 0), name, nameLength);
    return true;
}

// The data of the open source into the open temporary file in blocks; false on a failure
// (printed).
bool copyBlocks(INT in, INT out, INT32 size, char *buffer)
{
    INT32 remaining = size;
    do {
        INT32 block = remaining < kCopyBlock ? remaining : kCopyBlock;
        // A short read would fill the copy with what the buffer held: a failure too.
        if (NU_Read(in, buffer, block) != block) {
            puts(">>> COPY : read [1] err <<<");
            return false;
        }
        INT32 written = NU_Write(out, buffer, block);
        if (written < 0) {
            puts(">>> COPY : write [1] err <<<");
            return false;
        }
        if (written < block) {
            puts(">>> COPY : write [2] err <<<");
            return false;
        }
        remaining -= block;
    } while (remaining > 0);
    return true;
}

// Copies one file: the data goes to dst followed by "tmp", which replaces dst only once it is
// complete, so dst is either the old file or the new one. Answers whether it is complete.
bool copyInd(const char *src, const char *dst)
{
    size_t tmpSize = strlen(dst) + 5;
    char *tmp = new char[tmpSize];
    if (tmp == nullptr) {
        puts(">>> COPY : out of memory <<<");
        return false;
    }
    sprintf(tmp, "%stmp", dst);
    INT in = NU_Open(src, PO_RDONLY, PS_IREAD);
    if (in < 0) {
        printf("File not found - %s\n", src);
        puts(kNoneCopied);
        delete[] tmp;
        return false;
    }
    // The leftover of an earlier failed copy. The source is open first, so that when it is
    // that leftover (a complete copy whose rename failed) it is not deleted.
    NU_Delete(tmp);
    INT32 size = NU_Seek(in, 0, PSEEK_END);
    if (size < 0) {
        puts(">>> COPY : lseek [1] err <<<");
        printf(">>> COPY : process incomplete <<<\n");
        NU_Close(in);
        delete[] tmp;
        return false;
    }
    bool complete = true;
    INT left = NU_Open(tmp, PO_RDONLY, PS_IREAD);
    if (left >= 0) {
        // The leftover would not go: its space cannot be told apart, so no check.
        NU_Close(left);
    } else {
        char drive[3] = {};
        get_drive_name(tmp, drive);
        UINT8 sectorsPerCluster = 0;
        UINT16 bytesPerSector = 0;
        UINT32 freeClusters = 0, totalClusters = 0;
        STATUS status = NU_FreeSpace(drive, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters);
        if (status != NU_SUCCESS) {
            printf("NU_FreeSpace() Error (%d)\n", static_cast<int>(status));
            NU_Close(in);
            delete[] tmp;
            return false;
        }
        // Volumes above 4 GiB: the product needs 64 bits.
        uint64_t space = uint64_t(sectorsPerCluster) * bytesPerSector * freeClusters;
        if (space < uint64_t(size)) {
            printf("COPY device is full %s\n", dst);
            complete = false;
        }
    }
    char *buffer = nullptr;
    if (complete) {
        buffer = new char[kCopyBlock];
        if (buffer == nullptr) {
            puts(">>> COPY : out of memory <<<");
            complete = false;
        }
    }
    if (complete && NU_Seek(in, 0, PSEEK_SET) < 0) {
        puts(">>> COPY : lseek [2] err <<<");
        complete = false;
    }
    INT out = -1;
    if (complete) {
        // Truncated: a leftover that would not go must not lend the copy its tail. Unshared:
        // a leftover that is open, the source among them, is refused before it is truncated.
        out = NU_Open(tmp, PO_CREAT | PO_RDWR | PO_TRUNC | PO_NOSHAREANY, PS_IWRITE);
        if (out < 0) {
            fileErrCodeDisp(out);
            complete = false;
        } else {
            complete = copyBlocks(in, out, size, buffer);
        }
    }
    NU_Close(in);
    if (out >= 0) NU_Close(out);
    if (complete) {
        // Only a new file gets the source's times: an old one must not look like the new. They
        // go onto the copy before the rename, while the source's name still names the source (a
        // file copied onto itself would otherwise take its own new times).
        copyAttributes(src, tmp);
        // Renamed before the old file is deleted: the temporary file's short alias can be the
        // destination's name (LONGFI~1.TXTtmp is LONGFI~1.TXT), and a delete by that name would
        // take the copy.
        STATUS status = NU_Rename(tmp, dst);
        if (status == NUF_EXIST) {
            NU_Delete(dst);
            status = NU_Rename(tmp, dst);
        }
        if (status != NU_SUCCESS) {
            // The complete copy stays under its temporary name.
            printf(">>> COPY : rename err (%d), the copy is %s <<<\n", static_cast<int>(status), tmp);
            complete = false;
        }
    }
    if (!copyAllFlag) puts(complete ? "\t1 file(s) copied\n" : kNoneCopied);
    delete[] buffer;
    delete[] tmp;
    return complete;
}

// The four path buffers of a directory or wildcard copy.
struct CopyBuffers {
    char *source = new char[kBatchPathSize];
    char *destination = new char[kBatchPathSize];
    char *name = new char[kBatchPathSize];
    char *pattern = new char[kBatchPathSize];
    ~CopyBuffers()
    {
        delete[] source;
        delete[] destination;
        delete[] name;
        delete[] pattern;
    }
    bool ok() const { return source && destination && name && pattern; }
    void clear()
    {
        memset(source, 0, kBatchPathSize);
        memset(destination, 0, kBatchPathSize);
        memset(name, 0, kBatchPathSize);
    }
};

// An 8.3 name and its terminator.
constexpr size_t kShortNameSize = 13;

// The names a directory or wildcard copy copies, taken from the listing before the first copy:
// a copy into the listed directory replaces its file through a rename, which puts the new
// entry where the running search would meet it again. From the card's pool, grown as needed.
class NameList {
public:
    NameList() = default;
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;
    ~NameList() { free(names_); }
    // False when the pool has no room for one more (the list so far stays).
    bool add(const char *name)
    {
        if (count_ == capacity_) {
            size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            void *grown = realloc(names_, capacity * kShortNameSize);
            if (grown == nullptr) return false;
            names_ = static_cast<char *>(grown);
            capacity_ = capacity;
        }
        strcpy(names_ + count_++ * kShortNameSize, name);
        return true;
    }
    size_t size() const { return count_; }
    const char *operator[](size_t i) const { return names_ + i * kShortNameSize; }

private:
    char *names_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};

// Begins the listing of dir's entries; false when there is none or it fails (printed).
bool firstEntry(DSTAT &entry, char *pattern, const char *dir)
{
    if (!joinPath(pattern, dir, "*.*")) {
        printf(">>> COPY : path too long - %s <<<\n", dir);
        return false;
    }
    STATUS status = NU_Get_First(&entry, pattern);
    if (status == NUF_NOFILE) {
        puts("*** No files and directories found.");
        return false;
    }
    if (status != NU_SUCCESS) {
        puts("*** Error on NU_Get_First ");
        fileErrCodeDisp(status);
        return false;
    }
    return true;
}

// Copies the file name from dir to ddir under that name; false when it was not copied.
bool copyEntry(CopyBuffers &b, const char *dir, const char *ddir, const char *name)
{
    if (!joinPath(b.source, dir, name) || !joinPath(b.destination, ddir, name)) {
        printf(">>> COPY : path too long, %s skipped <<<\n", name);
        return false;
    }
    return copyInd(b.source, b.destination);
}

enum class Listing { listed, none, noRoom };

// The plain files of dir into files, all of them or (names not null) those whose 8.3 name
// matches the pattern names. none: the directory has no entry or its listing fails (printed);
// noRoom: the pool has no room for the list (printed).
Listing listFiles(CopyBuffers &b, const char *dir, char *names, NameList &files)
{
    DSTAT entry;
    if (!firstEntry(entry, b.pattern, dir)) return Listing::none;
    bool room = true;
    do {
        // A wildcard copy counts every entry as handled, a directory copy only its files.
        if (names != nullptr) copyAllFlag = 1;
        if (entry.fattribute & (ADIRENT | AVOLUME)) continue;
        if (names == nullptr) copyAllFlag = 1;
        shortName(entry, b.name);
        if (b.name[0] == '\0' || (names != nullptr && isFileNameMatch(names, b.name) != 0)) continue;
        room = files.add(b.name);
    } while (room && NU_Get_Next(&entry) == NU_SUCCESS);
    NU_Done(&entry);
    if (room) return Listing::listed;
    puts(">>> COPY : out of memory <<<");
    return Listing::noRoom;
}

// Copies the listed files from dir to ddir under their names; answers how many copies are
// complete (a destination directory that is missing gives 0).
int copyFiles(CopyBuffers &b, const char *dir, const char *ddir, const NameList &files)
{
    int count = 0;
    for (size_t i = 0; i < files.size(); i++) {
        if (copyEntry(b, dir, ddir, files[i])) count++;
        b.clear();
    }
    return count;
}

// Every plain file of dir (read-only, hidden and system files too) into the directory ddir,
// under its 8.3 name; subdirectories are not copied.
void copyAll(const char *dir, const char *ddir)
{
    CopyBuffers b;
    if (!b.ok()) return;
    b.clear();
    memset(b.pattern, 0, kBatchPathSize);
    NameList files;
    Listing listing = listFiles(b, dir, nullptr, files);
    if (listing == Listing::none) return;
    printf("\t%d file(s) copied\n\n", listing == Listing::listed ? copyFiles(b, dir, ddir, files) : 0);
}

// pattern is the source with a '\' appended ("A:\DIR\*.TXT\"). Lists the pattern's directory,
// matches each file's 8.3 name with isFileNameMatch and copies each match into the directory
// dst under its 8.3 name; directories and labels are skipped. The listing is a search of its
// own: getFileInit would open the drive again, which COPY (or the run) already holds open,
// and close it behind COPY's back.
void copyWildCard(const char *pattern, const char *dst)
{
    printf("copyWildCard(%s, %s)\n", pattern, dst);
    if (strlen(pattern) > kBatchPathSize || strlen(dst) > kBatchPathSize || strlen(pattern) == 1) return;
    CopyBuffers b;
    if (!b.ok()) return;
    b.clear();
    memset(b.pattern, 0, kBatchPathSize);
    // The directory part keeps its '\'; the name part is what the names must match.
    char dir[kBatchPathSize] = {};
    memcpy(dir, pattern, strlen(pattern) - 1);
    char *slash = strrchr(dir, '\\');
    if (slash == nullptr) return;
    char names[kBatchPathSize] = {};
    strcpy(names, slash + 1);
    slash[1] = '\0';
    NameList files;
    int count = listFiles(b, dir, names, files) == Listing::listed ? copyFiles(b, dir, dst, files) : 0;
    printf("\t%d file(s) copied\n\n", count);
}

}  // namespace

int batchCmdCopy(int argc, char **argv)
{
    if (argc != 3) {
        puts("Usage)\n\tCOPY srcFileName desFileName");
        return 0;
    }
    for (int i = 1; i <= 2; i++) {
        if (argv[i][0] >= 'a' && argv[i][0] <= 'z') argv[i][0] = static_cast<char>(argv[i][0] - 'a' + 'A');
    }
    char source[kBatchPathSize], destination[kBatchPathSize];
    if (batchPath(argv[1], source, false) != 0 || batchPath(argv[2], destination, true) != 0) {
        puts(">>> COPY : path too long <<<");
        return 0;
    }
    // Every copy names its temporary file after its destination and deletes that first, and
    // the delete takes wildcards: "C:\*.*tmp" would go for C:\NOTES.TMP and the like.
    if (strpbrk(destination, "*?") != nullptr) {
        printf(">>> COPY : wild card in destination - %s <<<\n", destination);
        puts(kNoneCopied);
        return 0;
    }
    if (batchCmdPrologue(source) != 0) {
        puts("*** batchCmdCopy : batchCmdPrologue error (src) ***");
        return 0;
    }
    bool destinationOpened = false;
    if (destination[0] != source[0]) {
        if (batchCmdPrologue(destination) != 0) {
            puts("*** batchCmdCopy : batchCmdPrologue error (des) ***");
            batchCmdEpilogue(source);
            return 0;
        }
        destinationOpened = true;
    }
    INT probe = NU_Open(source, PO_RDONLY, PS_IREAD);
    if (probe >= 0) {
        NU_Close(probe);
        if (destination[strlen(destination) - 1] == '\\') {
            // No file name: the temporary file would be the directory's file "TMP".
            printf(">>> COPY : no file name in destination - %s <<<\n", destination);
            puts(kNoneCopied);
        } else {
            copyInd(source, destination);
        }
    } else if (strlen(argv[1]) <= kBatchPathSize) {
        char withSlash[kBatchPathSize];
        if (!joinPath(withSlash, source, "")) {
            printf(">>> COPY : path too long - %s <<<\n", source);
        } else if (isDir(source)) {
            copyAll(withSlash, destination);
        } else if (strpbrk(withSlash + 3, "*?") != nullptr) {
            puts(">>> COPY : Wild Card found <<<");
            copyWildCard(withSlash, destination);
        } else {
            printf("File not found - %s\n", withSlash);
            puts(kNoneCopied);
        }
    }
    batchCmdEpilogue(source);
    if (destinationOpened) batchCmdEpilogue(destination);
    return 0;
}

int copyAttributes(const char *src, const char *dst)
{
    DSTAT from, to;
    STATUS status = NU_Get_First(&from, src);
    if (status != NU_SUCCESS) {
        printf("copyAttributes() error[%d] %s\n", static_cast<int>(status), src);
        return status;
    }
    status = NU_Get_First(&to, dst);
    if (status != NU_SUCCESS) {
        printf("copyAttributes() error[%d] %s\n", static_cast<int>(status), dst);
        NU_Done(&from);
        return status;
    }
    status = NU_Utime(&to, 0xFFFF, 0xFFFF, from.fupdate, from.fuptime, from.fcrdate, from.fcrtime);
    if (status != NU_SUCCESS) printf("NU_Utime error %d\n", static_cast<int>(status));
    NU_Done(&from);
    NU_Done(&to);
    return status;
}

int isDir(const char *path)
{
    UINT8 attributes = 0;
    STATUS status = NU_Get_Attributes(&attributes, path);
    if (status != NU_SUCCESS) {
        puts("Error isDir()");
        fileErrCodeDisp(status);
        return 0;
    }
    return (attributes & ADIRENT) != 0 ? 1 : 0;
}

int getFileInit(const char *dir, char *name)
{
    printf("getFileInit(%s)\n", dir);
    if (strlen(dir) >= sizeof listedDir) {
        printf("*** getFileInit : path too long - %s ***\n", dir);
        return -1;
    }
    strcpy(listedDir, dir);
    if (cmdPrologue(listedDir, 1) != 0) {
        puts("*** cmdDir cmdPrologue error ***");
        return -1;
    }
    STATUS status = NU_Get_First(&dstat, "*.*");
    if (status == NUF_NOFILE) {
        cmdEpilogue(listedDir);
        return 0;
    }
    if (status != NU_SUCCESS) {
        puts("*** Error on NU_Get_First ");
        fileErrCodeDisp(status);
        cmdEpilogue(listedDir);
        return -1;
    }
    shortName(dstat, name);
    return 1;
}

void getFileInit(const char *) {}

int getFile(const char *dir, char *name)
{
    printf("getFile(%s, %s)\n", dir, name);
    if (NU_Get_Next(&dstat) != NU_SUCCESS) {
        NU_Done(&dstat);
        cmdEpilogue(listedDir);
        return -1;
    }
    shortName(dstat, name);
    printf("getFile(name=%s\n", name);
    return 1;
}
