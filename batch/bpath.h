// What the batch file commands share: the path rule and the frame of the one-path commands.
#ifndef TARN_BATCH_BPATH_H
#define TARN_BATCH_BPATH_H

#include <stddef.h>

// Every path of the file commands lives in a buffer of this size (63 characters and the NUL).
constexpr size_t kBatchPathSize = 64;

// The batch path rule, into out (kBatchPathSize bytes): "A:\", "C:\", "D:\" and "E:\" paths stay
// as they are, everything else gets "C:\" in front; a destination also turns "X:rest" into
// "X:\rest" for those four drives. 0 done; 1 when the result would not fit (out untouched).
int batchPath(const char *arg, char *out, bool destination);

// MKDIR, RMDIR and DEL: exactly one path, its drive opened around work. name is the handler's
// name for the failure lines.
int batchPathCommand(int argc, char **argv, const char *name, void (*work)(const char *path));

#endif
