/*
 * Gives tests an access lamp hook that ignores its argument.
 */
#include "nu_file.h"

extern "C" VOID access_lamp(INT) {}
