/*
 * Gives tests a lamp-on hook that has no effect.
 */
#include "nu_file.h"

extern "C" VOID usbLampOn(VOID) {}
