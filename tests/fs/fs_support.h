// Helpers of the file-system tests: images from our formatter or mkfs.fat, the real FAT
// tools as outside checkers, a mounted card drive, and whole-file reads and writes.
#ifndef TARN_TESTS_FS_SUPPORT_H
#define TARN_TESTS_FS_SUPPORT_H

#include <cstdint>
#include <string>

#include "nu_file.h"

namespace fstest {

// A fresh folder for this test process.
std::string scratch();
// Runs a shell command; answers its output (stdout and stderr) and sets status.
std::string sh(const std::string &command, int *status = nullptr);
// mtools on an image: "mdir", "-/ ::" ... with the checks that need a config switched off.
std::string mtools(const std::string &tool, const std::string &image, const std::string &args,
                   int *status = nullptr);
// An image made by mkfs.fat (bits 12, 16 or 32) or by our formatter.
std::string mkfs_image(int bits, uint32_t kib, const std::string &name);
std::string our_image(int bits, uint64_t bytes, const std::string &name, uint32_t spc = 0);
// fsck.fat -n: true when it reports nothing to repair; report gets its output.
bool fsck_clean(const std::string &image, std::string *report = nullptr);
std::string file_bytes(const std::string &host_path);
std::string file_range(const std::string &host_path, uint64_t offset, size_t length);
void put_file(const std::string &host_path, const std::string &data);
// Makes an existing file of the same size equal to data again, rewriting only the blocks
// that differ (cheap for a large image after a short operation).
void restore_file(const std::string &host_path, const std::string &data);

// Mounts an image as a drive for the default user; unmounts and forgets at the end.
struct Drive {
    Drive(const std::string &image, char letter = 'C', const std::string &device = "sda00");
    ~Drive();
    int status = 0;
};

// Whole files through the NU_ calls; read answers the NU_ error as text "<err N>".
std::string read_all(const std::string &path);
int write_all(const std::string &path, const std::string &data, UINT16 extra_flags = 0);
// A deterministic test pattern.
std::string pattern(size_t bytes, uint32_t seed);

}  // namespace fstest

#endif
