#include "batch/batch.h"
#include "batch/bpath.h"
#include "monitor/mftool.h"
#include "nu_file.h"

namespace {

// The pattern may hold wildcards; the file system deletes every plain file it matches.
void deleteFile(const char *path)
{
    STATUS status = NU_Delete(path);
    if (status != NU_SUCCESS) fileErrCodeDisp(status);
}

}  // namespace

int batchCmdDel(int argc, char **argv) { return batchPathCommand(argc, argv, "batchCmdDel", deleteFile); }
