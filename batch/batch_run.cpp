// The run with its file-user registration and closing banner. A unit of its own, so that a
// program may link its own `batch` beside the interpreter (the monitor's BATCH needs only
// batchImpl).
#include <stdio.h>

#include "batch/batch.h"
#include "nu_file.h"

int batch(const char *path)
{
    bool registered = false;
    if (NU_Check_File_User() != NU_SUCCESS) {
        if (NU_Become_File_User() != NU_SUCCESS) {
            puts("*** batch : NU_Become_File_User error ***");
            return 1;
        }
        registered = true;
    }
    int r = batchImpl(path);
    printf("\n\n_/_/_/ BATCH [%s] process complete _/_/_/\n\n", path);
    if (registered) NU_Release_File_User();
    return r;
}
