// Path helpers shared by the loader, the monitor's file commands and the batch interpreter,
// the display of file-system error codes, and the monitor's file and disk commands.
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

// ---- the monitor's file and disk commands ---------------------------------------------
// Each takes the words of the typed line (word 0 the command name, upper-cased); the monitor
// ignores the answer.

// File commands.
int cmdDel(int argc, char **argv);
int cmdMkdir(int argc, char **argv);
int cmdRmdir(int argc, char **argv);
int cmdDir(int argc, char **argv);
int cmdType(int argc, char **argv);
int cmdCopy(int argc, char **argv);
int cmdFdump(int argc, char **argv);
int cmdRename(int argc, char **argv);
int cmdAttrib(int argc, char **argv);
int cmdCmp(int argc, char **argv);
// Descriptor and drive commands: what they open stays open across lines.
int cmdOpenDisk(int argc, char **argv);
int cmdCloseDisk(int argc, char **argv);
int cmdFileOpen(int argc, char **argv);
int cmdFileClose(int argc, char **argv);
int cmdFileWrite(int argc, char **argv);
int cmdFileRead(int argc, char **argv);

// The paged dump of a buffer: rows of 16 bytes, offsets from 0, a "--- more ---" pause every
// 512 bytes that carriage return or blank passes and any other key ends.
void Dump(const unsigned char *data, unsigned length);
// Each byte as "%02X ".
void hDump(const unsigned char *data, unsigned count);
// Each byte 0x20-0x7E as itself, any other as ".".
void cDump(const unsigned char *data, unsigned count);

#endif
