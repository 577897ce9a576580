// The system's answers to the kernel's and the console's hooks.
#include "runtime/nu_debug.h"

#include "board/tarn.h"
#include "nucleus.h"

// First call of every run of the kernel's timer HISR; nothing to do on this card.
extern "C" VOID watchdoc_counter_update(VOID) {}

// This is the second boot: the static-object start-up skips systemdataInitiate.
extern "C" INT nucleusIsSecondboot(VOID) { return 1; }

extern "C" void nucleusComEnable(void) { tarn::comSoftwareEnable(1); }

extern "C" void nucleusPuts(const char *text) { tarn::comPuts(text); }
