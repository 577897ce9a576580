// Taking back a refused disk open: the file system's close, without the close addition.
#ifndef TARN_RUNTIME_FS_POWER_UNDO_H
#define TARN_RUNTIME_FS_POWER_UNDO_H

#include "nu_file.h"

void fsPowerUndoOpen(const CHAR *path);
// True inside fsPowerUndoOpen for the calling task.
bool fsPowerUndoing();

#endif
