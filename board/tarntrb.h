// The board-information record in the SPI flash.
#ifndef TARN_BOARD_TARNTRB_H
#define TARN_BOARD_TARNTRB_H

#include <stdint.h>

class tarnTrb {
public:
    tarnTrb();
    virtual ~tarnTrb();

    static uint32_t initDone;
    // True once the record has been set up; nothing sets it in this system.
    bool initiate();
};

extern tarnTrb tarnTRB;

#endif
