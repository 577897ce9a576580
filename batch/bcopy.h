// The batch COPY's helpers that serve beyond it: file times, the directory test and the
// directory listing.
#ifndef TARN_BATCH_BCOPY_H
#define TARN_BATCH_BCOPY_H

// Gives dst the update and creation date and time of src; 0, or the failing file-system code
// (printed).
int copyAttributes(const char *src, const char *dst);
// 1 when the path is a directory; 0 when it is not or its attributes cannot be read.
int isDir(const char *path);

// A listing of one directory at a time: getFileInit opens the directory's drive, changes into
// it and answers 1 with the first 8.3 name in name (13 bytes), 0 when it is empty (drive closed),
// -1 on failure. getFile answers 1 with the next name, -1 at the end (listing ended, drive
// closed).
int getFileInit(const char *dir, char *name);
void getFileInit(const char *dir);
int getFile(const char *dir, char *name);

#endif
