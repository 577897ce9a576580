// Path helpers shared by the loader, the monitor's file commands and the batch interpreter,
// and the display of file-system error codes.
#ifndef TARN_MONITOR_MFTOOL_H
#define TARN_MONITOR_MFTOOL_H

#include <stdint.h>

// Every caller's path buffer: 63 characters and the terminator, drive prefix included.
constexpr int kPathBufferSize = 64;

// Puts a drive in front of a path that has none ("C:\"), upper-cases a given drive letter.
// Works in place on a buffer of kPathBufferSize bytes. 0 done; 1 a null buffer, or a result
// that would not fit the buffer (the buffer is then left as it was).
int cmdFileNameAna(int argc, char *p);
// Opens the path's drive for the calling file user, makes it the default drive with its root
// as the current directory, and with chdir also changes into the path. 0 done; 1 failed, the
// drive is not left open.
int cmdPrologue(char *p, int chdir);
// Closes the path's drive again.
void cmdEpilogue(char *p);

struct FileErrCode {
    int32_t code;
    const char *text;
};
// Ends with a record whose code is 0.
extern const FileErrCode fileErrCodeTbl[];
// Prints the text of every table record with this code.
void fileErrCodeDisp(int code);

#endif
