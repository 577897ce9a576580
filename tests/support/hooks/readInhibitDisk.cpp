/*
 * Answers 0 to every query, so tests run without read inhibition.
 */
#include "nu_file.h"

extern "C" INT readInhibitDisk(VOID) { return 0; }
