// The disk lamp, lit for the duration of every read and write transfer.
// One platform hook per file, so that a test may supply its own.
#include "board/tarn.h"
#include "nu_file.h"

extern "C" VOID access_lamp(INT on)
{
    if (on != 0) {
        tarn::lampOn(tarn::LAMP_FDISK);
    } else {
        tarn::lampOff(tarn::LAMP_FDISK);
    }
}
