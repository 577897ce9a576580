// The console gate, asked by the serial middleware before every output byte.
// One platform hook per file, so that a test may supply its own.
#include "board/tarn.h"

extern "C" int monitorSwitch(void) { return tarn::comSwitchMonitor(); }
