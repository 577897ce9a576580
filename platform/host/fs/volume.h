// One FAT12/16/32 volume on a device: the boot sector's geometry, the file allocation table
// (read from the first copy on the device as it is needed; changed sectors are held in
// memory until a flush writes them to every copy), cluster chains and the FSInfo hint.
// Every structure read from the disk is checked before it is used, so a damaged volume
// answers errors instead of sending the engine off the volume.
#ifndef TARN_FS_VOLUME_H
#define TARN_FS_VOLUME_H

#include "device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace fs {

enum class FatType { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

struct Geometry {
    FatType type = FatType::Fat16;
    uint64_t base = 0;             // the boot sector's LBA on the device (partition start)
    uint32_t total_sectors = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved = 0;
    uint32_t fats = 0;
    uint32_t fat_sectors = 0;
    uint32_t root_entries = 0;     // fixed root (FAT12/16)
    uint32_t root_lba = 0;         // volume-relative
    uint32_t root_sectors = 0;
    uint32_t root_cluster = 0;     // FAT32
    uint32_t fsinfo_sector = 0;    // FAT32, 0 = none
    uint32_t data_lba = 0;         // volume-relative
    uint32_t clusters = 0;         // data clusters: numbers 2 .. clusters + 1
};

class Volume {
public:
    // Reads and checks the boot sector (at LBA 0, or in the single FAT partition of an MBR):
    // geometry that does not fit the image or contradicts itself answers NUF_FORMAT.
    int mount(Device *dev);
    // After a refused mount: where a boot sector's volume would have ended (in device
    // sectors) when it claimed more room than it has; 0 when none did.
    uint64_t refused_end() const { return refused_end_; }
    const Geometry &geometry() const { return g_; }
    Device *device() const { return dev_; }
    uint32_t cluster_bytes() const { return g_.sectors_per_cluster * kSectorSize; }
    // Counted over the FAT when first asked.
    uint32_t free_clusters() const;
    // The free clusters allocate() hands out: on FAT12 not those whose entry straddles two
    // FAT sectors (a cut between the two sector writes would leave half an entry).
    uint32_t usable_free_clusters() const;
    bool straddles(uint32_t c) const {
        return g_.type == FatType::Fat12 && (c + c / 2) % kSectorSize == kSectorSize - 1;
    }
    bool valid_cluster(uint32_t c) const { return c >= 2 && c < g_.clusters + 2; }

    // Sector I/O relative to the volume start, kept inside the volume.
    int read(uint32_t lba, uint32_t count, uint8_t *out);
    const uint8_t *view(uint32_t lba, uint32_t count) const;
    // File data read into out: bytes [skip, skip + bytes) of the sectors, a transfer of the
    // medium (see Device::fetch).
    int fetch_into(uint32_t lba, uint32_t count, uint32_t skip, uint32_t bytes, uint8_t *out);
    int write(uint32_t lba, uint32_t count, const uint8_t *in);
    // One sector write that changes only n bytes at offset.
    int patch(uint32_t lba, uint32_t offset, const uint8_t *in, uint32_t n);
    uint32_t cluster_lba(uint32_t c) const { return g_.data_lba + (c - 2) * g_.sectors_per_cluster; }

    // FAT entries. next() answers 0 for free, kEnd for the end of a chain, kBad for anything
    // that cannot be followed (bad cluster mark, reserved or out-of-range values, a FAT
    // sector the device no longer gives). raw() answers kUnreadable for the last.
    static constexpr uint32_t kEnd = 0xFFFFFFFF;
    static constexpr uint32_t kBad = 0xFFFFFFFE;
    static constexpr uint32_t kUnreadable = 0xFFFFFFFF;
    uint32_t next(uint32_t c) const;
    uint32_t raw(uint32_t c) const;
    void set(uint32_t c, uint32_t value);  // value kEnd writes the end-of-chain mark
    uint32_t end_mark() const;

    // The chain from first, checked: every cluster in range and in use, no cycle, ended by
    // the end mark. out gets its first keep clusters and length (when asked) the whole
    // length. Answers 0, or NUF_IO_ERROR for damage.
    int chain(uint32_t first, std::vector<uint32_t> &out, uint32_t keep = UINT32_MAX,
              uint32_t *length = nullptr) const;
    // Allocates count usable free clusters as one chain ending in the end mark, in memory
    // only; answers how many it got (fewer when the disk is full).
    uint32_t allocate(uint32_t count, std::vector<uint32_t> &out, uint32_t near = 0);
    // Frees these clusters (memory only): a chain already checked, never followed here.
    void release(const std::vector<uint32_t> &clusters, size_t from = 0);

    // Writes the changed FAT sectors to every copy, in ascending order but for the sector
    // holding the entry of last (a link to clusters just chained), which goes after them;
    // NUF_IO_ERROR when a change could not be made (its FAT sector was unreadable). Before
    // the first FAT write of an operation the FSInfo count is marked unknown on the disk.
    int flush_fat(uint32_t last = 0);
    // After the operation's last directory write: the FSInfo count correct again.
    int end_change();

private:
    using Sector = std::array<uint8_t, kSectorSize>;
    int parse(const uint8_t *bs, uint64_t base, uint64_t limit);
    bool in_fat(uint32_t lba, uint32_t count) const;
    int write_sectors(uint32_t lba, uint32_t count, const uint8_t *in);
    int write_fsinfo(uint32_t free_count);
    // FAT sector s (0: the FAT's first): as changed in memory, else as on the device; null
    // when unreadable. changed_sector() makes it a changed one first.
    const uint8_t *fat_sector(uint32_t s) const;
    uint8_t *changed_sector(uint32_t s);
    void count() const;
    // The FAT sectors holding c's entry (two for a FAT12 entry that straddles).
    void entry_sectors(uint32_t c, uint32_t &lo, uint32_t &hi) const;
    bool fsinfo_valid_on_disk() const;
    Device *dev_ = nullptr;
    Geometry g_;
    uint64_t refused_end_ = 0;
    // The changed FAT sectors in ascending order (an operation changes one or two), and
    // buffers a flush let go for the next ones.
    struct Changed {
        uint32_t sector;
        std::unique_ptr<Sector> data;  // null once written (while a flush runs)
    };
    Changed *changed_of(uint32_t s);
    std::vector<Changed> changed_;
    std::vector<std::unique_ptr<Sector>> spare_;
    // The sectors a flush wrote last, as the device now holds them (oldest first): an append
    // changes the same sector again with its next write, which then needs no copy of it.
    // Looked at only while the device is there, as a view of it would be.
    static constexpr size_t kCleanKept = 2;
    std::vector<Changed> clean_;
    Changed *clean_of(uint32_t s);
    // The FAT sector fat_sector() answered last (a chain's entries lie side by side), and
    // whether it is the device's (null: none).
    mutable const uint8_t *seen_ = nullptr;
    mutable uint32_t seen_sector_ = 0;
    mutable bool seen_on_device_ = false;
    bool lost_change_ = false;
    mutable bool counted_ = false;
    mutable uint32_t free_ = 0;
    mutable uint32_t usable_free_ = 0;
    uint32_t hint_ = 2;
    // The FSInfo free count as read at mount (signed_: the sector carries its signatures);
    // whether it agrees with the FAT is known once the FAT has been counted.
    bool fsinfo_signed_ = false;
    uint32_t fsinfo_count_ = 0;
    enum class OnDisk { Unknown, Valid, Invalid };
    mutable OnDisk fsinfo_ = OnDisk::Unknown;
};

}  // namespace fs

#endif
