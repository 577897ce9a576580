// The batch interpreter: runs a file of commands from a drive on the calling task, line by
// line. Its language: ECHO, and the file commands COPY, DEL, MKDIR and RMDIR.
#ifndef TARN_BATCH_BATCH_H
#define TARN_BATCH_BATCH_H

// A record of the batch command table; the layout of the monitor's command records.
struct batchCommandInfo {
    const char *name;
    const char *help;
    int (*handler)(int argc, char **argv);
};

// The command table, ended by a record whose name is null.
extern const batchCommandInfo batchCommands[];

// Runs the file as a file user and prints the closing banner. 0 when the run read the file to
// its end, 1 otherwise.
int batch(const char *path);
// The run itself, on the caller's file-user registration: 0 when the file was read to its end,
// 1 when the run failed to start or ended early.
int batchImpl(const char *path);
// The monitor's BATCH: runs A:\BATCHUC.TXT. Both arguments are ignored.
int cmdBatch(int argc, char **argv);

// One line of the running batch file into buf: the number of characters stored (a last line
// without a line end counts as a line), 0 for an empty line or at the end of the file, -1 when
// the line does not fit (size - 1 characters at most), -2 when it holds a NUL byte.
int batchGets(char *buf, unsigned size);
// Steps the batch file back by one byte.
void batchGetcBack();

int batchCmdEcho(int argc, char **argv);

// The drive of a path ("X:" and a NUL into drive, 3 bytes): 0 when the path starts with a letter
// and ':', 1 otherwise (drive untouched).
int get_drive_name(char *path, char *drive);
// Open and close the drive of a file command's path, leaving the batch file's own drive alone.
// The prologue answers 0, or -1 when the drive does not open.
int batchCmdPrologue(char *path);
void batchCmdEpilogue(char *path);

// 8.3 wildcard match of a name against a pattern ('*', '?'), both at most 12 characters:
// 0 for a match, 1 otherwise.
int isFileNameMatch(char *pattern, char *name);

// The file commands.
int batchCmdMkdir(int argc, char **argv);
int batchCmdRmdir(int argc, char **argv);
int batchCmdDel(int argc, char **argv);
int batchCmdCopy(int argc, char **argv);

#endif
