// The board-information record.
#include "board/tarntrb.h"

uint32_t tarnTrb::initDone = 0;

// Built by the start-up construction of static objects, before the application entry.
tarnTrb tarnTRB;

tarnTrb::tarnTrb() {}
tarnTrb::~tarnTrb() {}

bool tarnTrb::initiate() { return initDone != 0; }
