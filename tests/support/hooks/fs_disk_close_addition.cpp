/*
 * Gives tests a disk-close hook that does nothing when called.
 */
#include "nu_file.h"

extern "C" VOID fs_disk_close_addition(INT, const CHAR *) {}
