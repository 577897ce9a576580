#include "batch/batch.h"

#include <stdio.h>
#include <string.h>

#include "monitor/mftool.h"
#include "nu_file.h"

namespace {

// The run's state: one run at a time.
int fd = -1;
// Tells the end of the file from a blank line, since batchGets returns 0 for both.
int EOF_flag = 0;
int dimOutput = 0;
char batchSrcDrive[4] = {};

constexpr unsigned kLineSize = 64;
constexpr int kMaxArgs = 16;

int batchInit(const char *path)
{
    // Without these resets a second run would end at once and inherit the echo setting.
    EOF_flag = 0;
    dimOutput = 0;
    fd = NU_Open(path, PO_RDONLY, PS_IREAD);
    if (fd < 0) {
        printf("*** batch : NU_Open err (%d) ***\n", fd);
        return -1;
    }
    return 0;
}

// One byte per read, upper-cased: the whole file is read in upper case.
int batchGetc()
{
    char c = 0;
    INT32 n = NU_Read(fd, &c, 1);
    if (n < 0) {
        printf("*** BATCH : read err(%d) fd=%d***\n", static_cast<int>(n), fd);
        return -1;
    }
    if (n == 0) {
        EOF_flag = 1;
        return -1;
    }
    // Unsigned, so that a byte from 0x80 up is not returned as a negative number and 0xFF is not
    // taken for -1.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
    return u;
}

bool endsWord(char c) { return c == '\0' || c == '#' || c == ';' || c == ' ' || c == '\t'; }

// Cuts the line into words in place; '#' and ';' start a comment anywhere.
int splitLine(char *p, char **argv)
{
    int argc = 0;
    while (*p != '\0' && argc < kMaxArgs) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '\0' || *p == '#' || *p == ';') break;
        argv[argc++] = p;
        while (!endsWord(*p)) p++;
        // p must not step over the NUL, or the loop would go on reading behind the line.
        if (*p == '\0') break;
        if (*p == '#' || *p == ';') {
            *p = '\0';
            break;
        }
        *p++ = '\0';
    }
    return argc;
}

const batchCommandInfo *batchCommand(char *word, const batchCommandInfo *table)
{
    for (char *c = word; *c != '\0'; c++) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    for (const batchCommandInfo *r = table; r->name != nullptr; r++) {
        if (strcmp(r->name, word) == 0) return r;
    }
    return nullptr;
}

// The file is closed before the disk it lies on.
void closeRun()
{
    NU_Close(fd);
    NU_Close_Disk(batchSrcDrive);
}

}  // namespace

// batchCommand stops at the null name, so a new command belongs above that record.
const batchCommandInfo batchCommands[] = {
    {"ECHO", "DIM OUTPUT", batchCmdEcho},
    {"COPY", "FILE COPY", batchCmdCopy},
    {"DEL", "FILE DEL", batchCmdDel},
    {"MKDIR", "CREATE DIR", batchCmdMkdir},
    {"RMDIR", "DELETE DIR", batchCmdRmdir},
    {nullptr, nullptr, nullptr},
};

void batchGetcBack()
{
    if (NU_Seek(fd, -1, PSEEK_CUR) < 0) puts("*** BATCH : lseek err ***");
}

int batchGets(char *buf, unsigned size)
{
    unsigned n = 0;
    bool comment = false;
    for (;;) {
        int c = batchGetc();
        if (EOF_flag && n == 0) return 0;
        if (c == '\0') {
            // Never part of a batch file's text: the file is damaged, and the line would be
            // cut short at it.
            putchar('\n');
            return -2;
        }
        if (c == '#') comment = true;
        // CR, LF and CR LF each end a line, and so does the end of the file: a last line
        // without a line end (a file saved without a final line feed) runs like any other.
        if (c == '\r' && batchGetc() != '\n') batchGetcBack();
        if (EOF_flag || c == '\r' || c == '\n') {
            putchar('\n');
            buf[n] = '\0';
            return static_cast<int>(n);
        }
        if (n + 1 >= size) return -1;
        if (dimOutput && !comment) putchar(c);
        buf[n++] = static_cast<char>(c);
    }
}

int batchImpl(const char *path)
{
    char name[kPathBufferSize] = {};
    if (path != nullptr && strlen(path) >= sizeof name) {
        puts("*** batch : path too long ***");
        return 1;
    }
    if (cmdFileNameAna(2, path != nullptr ? strcpy(name, path) : nullptr) != 0) {
        puts("*** batch : cmdFileNameAna error ***");
        return 1;
    }
    batchSrcDrive[0] = name[0];
    batchSrcDrive[1] = name[1];
    batchSrcDrive[2] = '\0';
    batchSrcDrive[3] = '\0';
    STATUS status = NU_Open_Disk(batchSrcDrive);
    if (status != NU_SUCCESS) {
        printf("*** batch : NU_Open_Disk error (%d)***\n", static_cast<int>(status));
        return 1;
    }
    if (batchInit(path) != 0) {
        puts("*** batch : batchInit error ***");
        NU_Close_Disk(batchSrcDrive);
        return 1;
    }
    char line[kLineSize];
    char *argv[kMaxArgs];
    for (int number = 1; !EOF_flag; number++) {
        int n = batchGets(line, sizeof line);
        if (n == 0) continue;
        if (n < 0) {
            if (n == -2) {
                printf("*** batch : line %d holds a NUL byte ***\n", number);
            } else {
                puts("*** batch : batchGets error ***");
            }
            closeRun();
            return 1;
        }
        int argc = splitLine(line, argv);
        if (argc == 0) continue;
        const batchCommandInfo *command = batchCommand(argv[0], batchCommands);
        if (command != nullptr && command->handler != nullptr) {
            command->handler(argc, argv);
        } else {
            printf("Unknown Command:%s\r\n", argv[0]);
        }
    }
    closeRun();
    return 0;
}

int cmdBatch(int, char **)
{
    if (batchImpl("A:\\BATCHUC.TXT") != 0) puts("batch error");
    return 0;
}

int batchCmdEcho(int argc, char **)
{
    // Takes effect from the next line, as the ECHO line has already been read. ECHO with an
    // argument changes nothing, and no command turns the echo off again.
    if (argc == 1) dimOutput = 1;
    return 0;
}

int get_drive_name(char *path, char *drive)
{
    if (path == nullptr || path[0] == '\0' || path[1] != ':') return 1;
    char c = path[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 1;
    drive[0] = path[0];
    drive[1] = path[1];
    drive[2] = '\0';
    return 0;
}

int batchCmdPrologue(char *path)
{
    // The batch file's drive stays open for the whole run.
    if (path[0] == batchSrcDrive[0]) return 0;
    // path[1] is read only when path[0] is not the NUL, so an empty path is not read past its end.
    char drive[3] = {path[0], path[0] != '\0' ? path[1] : '\0', '\0'};
    if (NU_Open_Disk(drive) != NU_SUCCESS) {
        puts("*** batchCmdPrologue : NU_Open_Disk error ***");
        return -1;
    }
    return 0;
}

void batchCmdEpilogue(char *path)
{
    // The same test as in batchCmdPrologue, so that a drive it did not open is not closed here,
    // above all the one the batch file is being read from.
    if (path[0] == batchSrcDrive[0]) return;
    char drive[3] = {path[0], path[0] != '\0' ? path[1] : '\0', '\0'};
    if (NU_Close_Disk(drive) != NU_SUCCESS) puts("*** batchCmdPrologue : NU_Close_Disk error ***");
}

namespace {

// The wildcard rows of the last match: fixed-width templates without terminator, where '?'
// agrees with any character and a blank stands for an empty position.
constexpr int kNameWidth = 8;
constexpr int kExtWidth = 3;
char srcName[kNameWidth][kNameWidth];
char extName[kExtWidth][kExtWidth];

// Builds the rows of one blank-filled field; answers how many.
int searchTableMake(char *field, int isExt)
{
    // The field is w characters wide and the table holds w rows of w. Each call overwrites the
    // rows of the previous pattern; name and extension have separate tables because
    // isFileNameMatch needs both at once.
    const int w = isExt ? kExtWidth : kNameWidth;
    char *rows = isExt ? &extName[0][0] : &srcName[0][0];
    memset(rows, ' ', static_cast<size_t>(w * w));
    int star = -1;
    for (int i = 0; i < w && star < 0; i++) {
        if (field[i] == '*') star = i;
    }
    if (star < 0) {
        memcpy(rows, field, static_cast<size_t>(w));
        return 1;
    }
    if (star > 0) {
        // A prefix: what follows the '*' does not count.
        memcpy(rows, field, static_cast<size_t>(star));
        memset(rows + star, '?', static_cast<size_t>(w - star));
        return 1;
    }
    int t = 1;
    while (t < w && field[t] != ' ' && field[t] != '*') t++;
    int length = t - 1;
    if (length == 0 && (t == w || field[t] != '*')) {
        // A lone '*': one to w characters.
        for (int k = 0; k < w; k++) memset(rows + k * w, '?', static_cast<size_t>(k + 1));
        return w;
    }
    int count = w - length + 1;
    if (count > w) count = w;
    bool inside = t < w && field[t] == '*';
    for (int k = 0; k < count; k++) {
        char *row = rows + k * w;
        // Ending in T, or containing T when a second '*' follows it.
        memset(row, '?', static_cast<size_t>(inside ? w : k));
        memcpy(row + k, field + 1, static_cast<size_t>(length));
    }
    return count;
}

// Splits an 8.3 text into a blank-filled name and extension; answers whether it had a '.'
// (the first one, looked for among the first nine characters; one in front counts as none).
bool splitName(const char *text, char *name, char *ext)
{
    memset(name, ' ', kNameWidth);
    memset(ext, ' ', kExtWidth);
    size_t length = strlen(text);
    size_t dot = 0;
    for (size_t i = 0; i < length && i <= kNameWidth; i++) {
        if (text[i] == '.') {
            dot = i;
            break;
        }
    }
    size_t nameEnd = dot != 0 ? dot : length;
    for (size_t i = 0; i < nameEnd && i < kNameWidth; i++) name[i] = text[i];
    if (dot == 0) return false;
    for (size_t i = 0; i < kExtWidth && dot + 1 + i < length; i++) ext[i] = text[dot + 1 + i];
    return true;
}

// '?' agrees with a blank too, so "*.*" also matches a name without an extension.
bool rowAgrees(const char *row, const char *field, int w)
{
    for (int i = 0; i < w; i++) {
        if (row[i] != '?' && row[i] != field[i]) return false;
    }
    return true;
}

}  // namespace

int isFileNameMatch(char *pattern, char *name)
{
    constexpr size_t kMaxText = 12;
    if (strlen(pattern) > kMaxText || strlen(name) > kMaxText) return 1;
    if (strcmp(pattern, name) == 0) return 0;
    if (strchr(pattern, '*') == nullptr && strchr(pattern, '?') == nullptr) return 1;
    char patternName[kNameWidth], patternExt[kExtWidth];
    // A pattern without a '.' accepts any extension: "AB*" matches "ABC.TXT". For the name itself,
    // a missing extension stays blank.
    if (!splitName(pattern, patternName, patternExt)) memset(patternExt, '?', kExtWidth);
    int nameRows = searchTableMake(patternName, 0);
    int extRows = searchTableMake(patternExt, 1);
    char fileName[kNameWidth], fileExt[kExtWidth];
    splitName(name, fileName, fileExt);
    bool nameMatch = false, extMatch = false;
    // Compares just the rows this pattern filled; the unused ones are blank and would match an
    // empty field.
    for (int k = 0; k < nameRows && !nameMatch; k++) nameMatch = rowAgrees(srcName[k], fileName, kNameWidth);
    for (int k = 0; k < extRows && !extMatch; k++) extMatch = rowAgrees(extName[k], fileExt, kExtWidth);
    return nameMatch && extMatch ? 0 : 1;
}
