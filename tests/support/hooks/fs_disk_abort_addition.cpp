/*
 * Gives tests a disk-abort hook that does nothing when called.
 */
#include "nu_file.h"

extern "C" VOID fs_disk_abort_addition(INT, const CHAR *) {}
