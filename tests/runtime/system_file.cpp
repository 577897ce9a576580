// Built as system code: a file written with fopen and fprintf the way the system would.
#include <stdio.h>

#include "system_side.h"

int sys_fprintf_file(const char *path, const char *text, int number)
{
    FILE *file = fopen(path, "w");
    if (file == nullptr)
        return -2;
    int written = fprintf(file, "%s=%d\n", text, number);
    return fclose(file) == 0 ? written : -3;
}
