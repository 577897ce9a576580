// The batch interpreter: runs a file of commands from a drive on the calling task.
#ifndef TARN_BATCH_BATCH_H
#define TARN_BATCH_BATCH_H

// 0 when the run read the file to its end, 1 otherwise.
int batch(const char *path);

#endif
