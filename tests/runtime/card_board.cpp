// The board members the runtime calls, for the card tests: they record what they were asked,
// and a restart resets the card (the boot ends as the reset controller ends it).
#include "card_board.h"

#include "board/tarn.h"
#include "host/card.h"

namespace card_board {
std::string comText;
int shutdowns = 0;
std::vector<unsigned> restarts;
}  // namespace card_board

void tarn::comPuts(const char *text) { card_board::comText += text; }
void tarn::comSoftwareEnable(int) {}
void tarn::shutdown() { ++card_board::shutdowns; }

void tarn::restart(restartValues value)
{
    card_board::restarts.push_back(value);
    host::end_boot(host::Outcome::ResetController);
}
