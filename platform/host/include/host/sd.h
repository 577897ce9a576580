// The SD stack's view of the card in the slot: what it read from the card's identification
// and capability registers when it identified it. Host code only.
#ifndef TARN_HOST_SD_H
#define TARN_HOST_SD_H

#include <string>

namespace host::sd {

// The card in the slot is the disk image at path: its size gives the capacity, and the
// rest of the record is that of the simulated card's part. An empty path: no card.
bool insert_card(const std::string &image_path, std::string *why = nullptr);
void remove_card();

}  // namespace host::sd

#endif
