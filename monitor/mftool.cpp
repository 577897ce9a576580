/*
 * Gives typed paths a drive and brackets a command's file work between opening and closing that
 * drive. cmdPrologue and cmdEpilogue read the drive from the first two characters, so
 * cmdFileNameAna has to run first. After a successful cmdPrologue the caller owes a cmdEpilogue
 * with the same path; after a failure it owes nothing.
 */
#include "monitor/mftool.h"

#include <stdio.h>
#include <string.h>

#include "nu_file.h"

const FileErrCode fileErrCodeTbl[] = {
    {0, nullptr},
};

void fileErrCodeDisp(int code)
{
    // The record with code 0 stops the loop before its null text could be printed.
    for (const FileErrCode *e = fileErrCodeTbl; e->code != 0; e++) {
        if (e->code == code) printf("\n\tNU_FILE : %s\n\n", e->text);
    }
}

int cmdFileNameAna(int argc, char *p)
{
    if (p == nullptr) {
        puts("cmdFileNameAna : p is null");
        return 1;
    }
    if (argc == 1 || strcmp(p, "\\") == 0) {
        strcpy(p, "C:\\");
        return 0;
    }
    size_t length = strlen(p);
    if (p[0] != '\0' && p[1] == ':') {
        if (length >= static_cast<size_t>(kPathBufferSize)) {
            puts("cmdFileNameAna : path too long");
            return 1;
        }
        if (p[0] >= 'a' && p[0] <= 'z') p[0] = static_cast<char>(p[0] - 'a' + 'A');
        return 0;
    }
    // The drive prefix makes the text three characters longer.
    if (length + 3 >= static_cast<size_t>(kPathBufferSize)) {
        puts("cmdFileNameAna : path too long");
        return 1;
    }
    // The ranges overlap, which memcpy does not allow. The extra byte moves the terminator along:
    // "DATA" becomes "C:\DATA".
    memmove(p + 3, p, length + 1);
    memcpy(p, "C:\\", 3);
    return 0;
}

namespace {

// The drive text of a path: its first two characters.
void driveText(const char *p, char *drive)
{
    drive[0] = p[0];
    // An empty path has no second character to read.
    drive[1] = p[0] != '\0' ? p[1] : '\0';
    drive[2] = '\0';
}

// A failed step after the drive was opened: its line, the code, and the drive closed again.
int prologueFailure(const char *line, STATUS status, const char *drive)
{
    puts(line);
    fileErrCodeDisp(status);
    NU_Close_Disk(drive);
    return 1;
}

}  // namespace

int cmdPrologue(char *p, int chdir)
{
    char drive[3];
    driveText(p, drive);
    STATUS status = NU_Open_Disk(drive);
    if (status != NU_SUCCESS) {
        puts("*** cmdDir NU_Open_Disk error ***");
        fileErrCodeDisp(status);
        return 1;
    }
    // As signed values, bytes from 0x80 up are negative and fail the range test. Lower-case
    // letters fail too.
    signed char letter = static_cast<signed char>(p[0]);
    if (letter < 'A' || letter > 'Z') {
        printf("cmdPrologue : Invalid Drive [%XH]\n", static_cast<int>(letter));
        NU_Close_Disk(drive);
        return 1;
    }
    // Drives count from 0 for A, so C is 2.
    status = NU_Set_Default_Drive(letter - 'A');
    if (status != NU_SUCCESS) return prologueFailure("***  NU_Set_Default_Drive error ***", status, drive);
    status = NU_Set_Current_Dir("\\");
    if (status != NU_SUCCESS) return prologueFailure("*** cmdDir NU_Set_Current_Dir [1] error ***", status, drive);
    if (chdir != 0) {
        status = NU_Set_Current_Dir(p);
        if (status != NU_SUCCESS) return prologueFailure("*** cmdDir NU_Set_Current_Dir [2] error ***", status, drive);
    }
    return 0;
}

// Works out the drive from the path again, so the path must not have changed since cmdPrologue.
void cmdEpilogue(char *p)
{
    char drive[3];
    driveText(p, drive);
    STATUS status = NU_Close_Disk(drive);
    if (status != NU_SUCCESS) {
        puts("*** cmdDir NU_Close_Disk error ***");
        fileErrCodeDisp(status);
    }
}
