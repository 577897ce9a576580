// The monitor's file commands on a simulated card: a task "boot" that is a file user, with
// an SD image as C: and a USB-stick image as A:, running handlers on the words of a line and
// answering what they printed.
#ifndef TARN_TESTS_MFILE_CARD_H
#define TARN_TESTS_MFILE_CARD_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/card.h"

namespace mfile_test {

using Handler = int (*)(int, char **);

// A fresh image of our formatter in this test's scratch folder.
std::string image(const std::string &name, uint64_t bytes = 16ull << 20, int fatBits = 16);

// Runs body in the task; usb empty: no stick. Answers whether body returned in time.
bool onCard(const std::string &sd, const std::string &usb, std::function<void()> body,
            host::Nanoseconds limit = 120 * host::kSecond);

// In the task: the handler with the words of line as the command loop passes them (blanks
// separate, word 0 upper-cased); answers the console text it sent.
std::string run(Handler handler, const std::string &line);
// In the task: whole files through the file system (each opens and closes its drive).
void put(const std::string &path, const std::string &bytes);
std::string get(const std::string &path);  // "<missing>" when it cannot be opened
// In the task: how many drives this user holds open (an open disk handle's count).
int openCount(char drive);

// A deterministic test pattern.
std::string pattern(size_t bytes, uint32_t seed = 1);

}  // namespace mfile_test

#endif
