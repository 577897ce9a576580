// What the card tests' board members were asked.
#ifndef TARN_TESTS_RUNTIME_CARD_BOARD_H
#define TARN_TESTS_RUNTIME_CARD_BOARD_H

#include <string>
#include <vector>

namespace card_board {
extern std::string comText;
extern int shutdowns;
extern std::vector<unsigned> restarts;
}  // namespace card_board

#endif
