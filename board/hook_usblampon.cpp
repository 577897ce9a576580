// Called by the file system when it has registered a USB disk.
// One platform hook per file, so that a test may supply its own.
#include "board/tarn.h"

extern "C" void usbLampOn(void) { tarn::lampOn(tarn::LAMP4); }
