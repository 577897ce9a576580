// Called by the file system when it has removed a USB disk.
// One platform hook per file, so that a test may supply its own.
#include "board/tarn.h"

extern "C" void usbLampOff(void) { tarn::lampOff(tarn::LAMP4); }
