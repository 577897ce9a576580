/*
 * Loads the image file named on the command line and starts it if it is executable; a load that
 * fails ends in a printed message.
 */
#include "monitor/mrun.h"

#include <stdio.h>

#include "boot/qevfile.h"

// Answers 1 for a wrong word count, otherwise the load's result; a loaded file that is not
// executable still answers IMAGE_LOADED.
int bootCmdRun(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage)\n%s file-name\n", argv[0]);
        return 1;
    }
    vexoFile image;
    int r = image.load(argv[1]);
    switch (r) {
    case IMAGE_LOADED:
        if (image.isExecutable()) {
            image.run();
        } else {
            printf("File [%s] is not an executable file\n", argv[1]);
        }
        break;
    case IMAGE_NOT_FOUND: printf("File [%s] not found\n", argv[1]); break;
    case IMAGE_READ_ERROR: puts("Read error"); break;
    case IMAGE_INVALID_HEADER: puts("Invalid header"); break;
    case IMAGE_IO_ERROR: puts("I/O error"); break;
    case IMAGE_ADDRESS_ERROR: puts("Address error"); break;
    case IMAGE_SIZE_ERROR: puts("Size error"); break;
    default: printf("Unknown error [%d]\n", r); break;
    }
    return r;
}
