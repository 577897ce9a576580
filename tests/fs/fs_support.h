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
// What fsck.fat -n may report after a power cut: lost clusters, FAT copies or a free count
// that lag behind, and the cut operation's own file (own, as fsck names it; empty for none)
// holding more clusters than its size needs (the FAT linked them before the entry took the
// size). bad gets the first line beyond that.
bool fsck_after_cut_ok(const std::string &report, const std::string &own, std::string *bad);
std::string file_bytes(const std::string &host_path);
std::string file_range(const std::string &host_path, uint64_t offset, size_t length);
void put_file(const std::string &host_path, const std::string &data);
// The file holds exactly data (cheap for a large image).
bool file_is(const std::string &host_path, const std::string &data);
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

// An image's layout as its boot sector gives it (at LBA 0, no partition table), for tests
// that damage chosen fields of a volume made by the real tools.
struct Layout {
    int bits = 0;
    uint32_t spc = 0, reserved = 0, fats = 0, fat_sectors = 0, root_lba = 0, data_lba = 0, clusters = 0;
    uint64_t cluster_offset(uint32_t c) const { return (data_lba + uint64_t(c - 2) * spc) * 512; }
};
Layout layout_of(const std::string &image);
// The byte offset of the short entry named name11 (11 bytes, blank-padded), the first one
// found at a slot boundary in the image; npos when there is none.
size_t entry_at(const std::string &image, const char *name11);
uint32_t first_cluster(const std::string &image, size_t entry);
void set_first_cluster(std::string &image, size_t entry, uint32_t cluster);
// FAT entries, in every copy.
uint32_t fat_entry(const std::string &image, const Layout &l, uint32_t cluster);
void set_fat_entry(std::string &image, const Layout &l, uint32_t cluster, uint32_t value);
// Copies data into the image at path (mcopy; '/' separated, folders made as needed).
void mt_put(const std::string &image, const std::string &path, const std::string &data);
// A sparse 40 GiB FAT32 image by our formatter whose boot sector then says one FAT of
// 36 GiB: the clusters after it need 4 MiB of FAT.
std::string oversized_fat_image(const std::string &name);
// A card volume as the real tools make it: C:\MAIN.BIN (main), C:\KEEP.TXT and
// C:\DATA\LOG.TXT.
std::string tools_card(int bits, const std::string &name, const std::string &main);

}  // namespace fstest

#endif
