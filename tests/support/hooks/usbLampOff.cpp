/*
 * Gives tests a lamp-off hook that has no effect.
 */
#include "nu_file.h"

extern "C" VOID usbLampOff(VOID) {}
