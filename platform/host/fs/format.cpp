// Our FAT formatter: FAT16 or FAT32 over a whole image file, no partition table.
#include "host/media.h"
#include "le.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace host::media {

namespace {

// Sizes are in sectors of 512 bytes; fat_sectors is the length of one FAT copy, and clusters
// counts data clusters only.
struct Layout {
    uint32_t total, spc, reserved, fat_sectors, root_sectors, clusters;
};

// Solves the FAT size for a cluster size: the FAT must cover the clusters it leaves.
Layout solve(uint32_t total, uint32_t spc, uint32_t reserved, uint32_t root_sectors, int bits) {
    // Starts from one FAT sector and only grows. For 65536 sectors, spc 1, 1 reserved and 32 root
    // sectors at 16 bits, one sector leaves 65501 clusters, which need 256; with 256 there are
    // 64991 clusters needing 254, so 256 is kept.
    Layout l{total, spc, reserved, 1, root_sectors, 0};
    // A larger FAT leaves fewer clusters, so growing it until it covers them converges.
    for (;;) {
        uint64_t used = reserved + 2ull * l.fat_sectors + root_sectors;
        // The test keeps the unsigned subtraction from wrapping when the metadata alone fills the
        // volume; zero clusters then fail in fits.
        l.clusters = used < total ? uint32_t((total - used) / spc) : 0;
        // Two is added because FAT entries 0 and 1 are reserved and belong to no cluster. The byte
        // count is rounded up to whole sectors.
        uint32_t need = uint32_t(((uint64_t(l.clusters) + 2) * bits / 8 + 511) / 512);
        if (need <= l.fat_sectors) return l;
        l.fat_sectors = need;
    }
}

bool fits(const Layout &l, int bits) {
    // Readers tell the FAT type from the cluster count, not from the label text, so a FAT16 volume
    // with 65525 clusters or more would be taken for FAT32.
    if (bits == 16) return l.clusters >= 4085 && l.clusters < 65525;
    return l.clusters >= 65525 && l.clusters < 0x0FFFFFF5;
}

bool fail(std::string *why, const std::string &text) {
    if (why) *why = text;
    return false;
}

}  // namespace

// The layout is settled before the file is opened, so a refused size leaves an existing image
// untouched. A failure while writing leaves a partial file behind.
bool format_image(const std::string &path, const FormatOptions &o, std::string *why) {
    if (o.fat_bits != 16 && o.fat_bits != 32) return fail(why, "FAT16 or FAT32 only");
    if (o.bytes / 512 > 0xFFFFFFFFull) return fail(why, "image too large");
    uint32_t total = uint32_t(o.bytes / 512);
    uint32_t reserved = o.fat_bits == 32 ? 32 : 1;
    uint32_t root_sectors = o.fat_bits == 32 ? 0 : 32;  // 512 entries
    Layout l{};
    bool ok = false;
    if (o.sectors_per_cluster) {
        l = solve(total, o.sectors_per_cluster, reserved, root_sectors, o.fat_bits);
        ok = fits(l, o.fat_bits);
    } else if (o.fat_bits == 16) {
        // Takes the smallest cluster that fits. At 131072 sectors, spc 1 gives 130015 clusters,
        // too many for FAT16; spc 2 gives 65263 and ends the search.
        for (uint32_t spc = 1; spc <= 128 && !ok; spc *= 2) {
            l = solve(total, spc, reserved, root_sectors, 16);
            ok = fits(l, 16);
        }
    } else {
        // Goes the other way, from 4 KiB clusters downwards, since a small volume needs smaller
        // clusters to reach the FAT32 minimum. At spc 1 the halving gives 0 and ends the loop.
        for (uint32_t spc = 8; spc >= 1 && !ok; spc /= 2) {
            l = solve(total, spc, reserved, root_sectors, 32);
            ok = fits(l, 32);
        }
    }
    if (!ok) return fail(why, "no FAT" + std::to_string(o.fat_bits) + " layout for that size");

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(why, path + ": " + std::strerror(errno));
    bool good = ftruncate(fd, off_t(o.bytes)) == 0;
    auto put = [&](uint64_t lba, const std::vector<uint8_t> &data) {
        // The first failure clears good, and later calls then write nothing; the result is looked
        // at once, after the close.
        if (good && pwrite(fd, data.data(), data.size(), off_t(lba * 512)) != ssize_t(data.size())) good = false;
    };
    std::vector<uint8_t> bs(512, 0);
    uint8_t *b = bs.data();
    b[0] = 0xEB;
    b[1] = o.fat_bits == 32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "TARNFMT ", 8);
    fs::st16(b + 11, 512);
    b[13] = uint8_t(l.spc);
    fs::st16(b + 14, uint16_t(reserved));
    b[16] = 2;
    // A sector holds 16 entries of 32 bytes, so 32 sectors give 512. On FAT32 this is 0, as the
    // root is an ordinary cluster chain.
    fs::st16(b + 17, uint16_t(root_sectors * 16));
    // The 16-bit field holds totals up to 65535; the field not used stays zero, which sends
    // readers to the other one.
    if (total < 65536 && o.fat_bits == 16) fs::st16(b + 19, uint16_t(total));
    else fs::st32(b + 32, total);
    b[21] = 0xF8;
    fs::st16(b + 24, 32);
    fs::st16(b + 26, 64);
    std::string label = o.label.empty() ? "NO NAME" : o.label;
    // Pads a short label with spaces and cuts a long one to the 11 bytes of the field.
    label.resize(11, ' ');
    // FAT32 puts its own fields at offsets 36 to 63, which moves this common block up to 64.
    uint8_t *ext = b + (o.fat_bits == 32 ? 64 : 36);
    if (o.fat_bits == 16) {
        fs::st16(b + 22, uint16_t(l.fat_sectors));
    } else {
        fs::st32(b + 36, l.fat_sectors);
        fs::st32(b + 44, 2);  // root cluster
        fs::st16(b + 48, 1);  // FSInfo
        fs::st16(b + 50, 6);  // backup boot sector
    }
    ext[0] = 0x80;
    ext[2] = 0x29;
    fs::st32(ext + 3, o.serial);
    std::memcpy(ext + 7, label.data(), 11);
    std::memcpy(ext + 18, o.fat_bits == 32 ? "FAT32   " : "FAT16   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    put(0, bs);

    // Metadata regions start zeroed: the file was truncated to nothing first.
    std::vector<uint8_t> fat(512, 0);
    if (o.fat_bits == 16) {
        // The low byte of entry 0 repeats the media byte 0xF8 set in the boot sector.
        fs::st16(&fat[0], 0xFFF8);
        fs::st16(&fat[2], 0xFFFF);
    } else {
        fs::st32(&fat[0], 0x0FFFFFF8);
        fs::st32(&fat[4], 0x0FFFFFFF);
        fs::st32(&fat[8], 0x0FFFFFFF);  // the root directory's cluster
    }
    put(reserved, fat);
    // The second FAT copy, matching the count of 2 in the boot sector. Only the first sector of
    // each is written; the zeros after it mean free clusters.
    put(uint64_t(reserved) + l.fat_sectors, fat);
    if (o.fat_bits == 32) {
        std::vector<uint8_t> fi(512, 0);
        fs::st32(&fi[0], 0x41615252);
        fs::st32(&fi[484], 0x61417272);
        // One cluster is already taken by the root directory, so the free count is one less and
        // the search for free clusters starts at 3.
        fs::st32(&fi[488], l.clusters - 1);
        fs::st32(&fi[492], 3);
        fi[510] = 0x55;
        fi[511] = 0xAA;
        put(1, fi);
        // The backup must lie where the boot sector's offset 50 says, at sector 6, with the FSInfo
        // copy right after it.
        put(6, bs);
        put(7, fi);
    }
    if (!o.label.empty()) {
        std::vector<uint8_t> root(512, 0);
        std::memcpy(&root[0], label.data(), 11);
        root[11] = 0x08;
        // Stamped as the card stamps files: at its clock's start.
        for (int at : {16, 18, 24}) fs::st16(&root[at], kCardClockStart.date);
        // FAT32 has no fixed root sectors, so its data area, starting with cluster 2, begins where
        // FAT16 has its root directory. One formula serves both.
        uint64_t root_lba = uint64_t(reserved) + 2ull * l.fat_sectors;  // fixed root or cluster 2
        put(root_lba, root);
    }
    if (::close(fd) != 0) good = false;
    if (!good) return fail(why, path + ": write failed");
    return true;
}

}  // namespace host::media
