/*
 * Turns a command's argument into a full path and runs the one-path commands on it.
 * batchPathCommand has batchPath build the path, then opens its drive, calls work and closes the
 * drive again. Failures on the way are printed, and the result is 0 in any case.
 */
#include "batch/bpath.h"

#include <stdio.h>
#include <string.h>

#include "batch/batch.h"

namespace {

bool batchDrive(char c) { return c == 'A' || c == 'C' || c == 'D' || c == 'E'; }

}  // namespace

int batchPath(const char *arg, char *out, bool destination)
{
    char prefix[4] = {'C', ':', '\\', '\0'};
    const char *rest = arg;
    if (batchDrive(arg[0]) && arg[1] == ':') {
        if (arg[2] == '\\') {
            prefix[0] = '\0';
        } else if (destination) {
            // "A:X.TXT" names the root of A:.
            prefix[0] = arg[0];
            rest = arg + 2;
        }
    }
    size_t prefixLength = strlen(prefix), restLength = strlen(rest);
    // Tested before out is touched; at most 63 characters pass, and the memset then supplies the
    // closing NUL.
    if (prefixLength + restLength >= kBatchPathSize) return 1;
    memset(out, 0, kBatchPathSize);
    memcpy(out, prefix, prefixLength);
    memcpy(out + prefixLength, rest, restLength);
    return 0;
}

int batchPathCommand(int argc, char **argv, const char *name, void (*work)(const char *path))
{
    if (argc != 2) return 0;
    char path[kBatchPathSize];
    if (batchPath(argv[1], path, false) != 0) {
        printf("*** %s : path too long - %s ***\n", name, argv[1]);
        return 0;
    }
    if (batchCmdPrologue(path) != 0) {
        printf("*** %s : batchCmdPrologue error ***\n", name);
        return 0;
    }
    work(path);
    batchCmdEpilogue(path);
    return 0;
}
