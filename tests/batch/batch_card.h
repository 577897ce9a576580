// Batch code in a task on the simulated card, with an SD image as C: (none when empty) and a
// USB stick as A: (none when empty); the scratch folder of the batch tests.
#ifndef TARN_TESTS_BATCH_CARD_H
#define TARN_TESTS_BATCH_CARD_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/card.h"

namespace batch_test {

// This test's scratch folder, removed when the test's process ends.
std::string scratch();
// A freshly formatted image (our formatter) in the scratch folder.
std::string freshImage(const std::string &name, uint64_t bytes = 64ull << 20, int fatBits = 32);

// A file's bytes read through the file system, from inside a card task; "<missing>" when it
// does not open.
std::string cardFile(const std::string &path);

// Answers whether body returned within the limit of virtual time.
bool runInCardTask(const std::string &sd, const std::string &usb, std::function<void()> body,
                   host::Nanoseconds limit = 600 * host::kSecond);

}  // namespace batch_test

#endif
