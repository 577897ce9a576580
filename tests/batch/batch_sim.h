// Batch runs on the simulated card through tarnsim: USB sticks made by mkfs.fat and filled with
// mtools, an SD card of our own formatter, one tarnsim run with a script, and the files read
// back with mtools. Every run ends with fsck.fat on both images.
#ifndef TARN_TESTS_BATCH_SIM_H
#define TARN_TESTS_BATCH_SIM_H

#include <string>
#include <vector>

#include "batch_card.h"

namespace batch_test {

struct StickFile {
    std::string path;             // card path without the drive ("DIR\\X.TXT"); a trailing '\\' makes a directory
    std::string data = {};
    std::string time = {};        // update time for touch -d ("2019-05-06 07:08:00"); empty: now
    std::string attributes = {};  // for mattrib ("+r +h")
};

// A FAT image made by mkfs.fat holding files (a batch file among them: "BATCHUC.TXT").
std::string stick(const std::string &name, const std::vector<StickFile> &files, int fatBits = 16,
                  unsigned kib = 16384);
// Puts files onto an existing image with mtools.
void put(const std::string &image, const std::vector<StickFile> &files);
// A file's bytes read with mtools, or "<missing>".
std::string get(const std::string &image, const std::string &path);
// The mdir line of a file ("NAME EXT size date time"), blanks folded, or "" when it is missing.
std::string dirLine(const std::string &image, const std::string &path);
// The attribute letters mattrib shows for a file ("A", "R  A" ...), blanks trimmed.
std::string attributes(const std::string &image, const std::string &path);

struct CardRun {
    int status = -1;      // tarnsim's exit status
    std::string console;  // what the card sent (and tarnsim's own lines)
    std::string trace;
};
// One tarnsim run in fast pacing over these images (usb empty: no stick) with a script; by
// default with the load switch set and a Return once the reset prompt is there. checkStick:
// fsck.fat on the stick afterwards too.
CardRun runCard(const std::string &sd, const std::string &usb, std::vector<std::string> script = {},
                const std::string &options = "--load-switch --boots 1", bool checkStick = true);
// The console of the batch run: from behind "Batch Process start!\r\n" to the closing banner.
std::string batchText(const std::string &console);

}  // namespace batch_test

#endif
