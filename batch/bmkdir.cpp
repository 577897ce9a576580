#include "batch/batch.h"
#include "batch/bpath.h"
#include "nu_file.h"

namespace {

// A directory that is there already is no failure worth a line.
void makeDir(const char *path) { NU_Make_Dir(path); }

}  // namespace

int batchCmdMkdir(int argc, char **argv) { return batchPathCommand(argc, argv, "batchCmdMkdir", makeDir); }
