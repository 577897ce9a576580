/*
 * Removes one directory through batchPathCommand; the file system's status is not reported.
 */
#include "batch/batch.h"
#include "batch/bpath.h"
#include "nu_file.h"

namespace {

void removeDir(const char *path) { NU_Remove_Dir(path); }

}  // namespace

int batchCmdRmdir(int argc, char **argv) { return batchPathCommand(argc, argv, "batchCmdRmdir", removeDir); }
