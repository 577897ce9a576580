// Directories: the 32-byte slots of the fixed root or of a cluster chain, entries with
// their long names, lookup, and creating, rewriting and removing entry sets. Writes go
// sector by sector in an order that keeps the directory sound if the power goes between
// two of them: a new set lands in one sector (else its short entry first: a short entry
// without its long name is a sound entry), a removed set's long-name slots go first.
#ifndef TARN_FS_DIR_H
#define TARN_FS_DIR_H

#include "volume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fs {

constexpr uint32_t kMaxDirSlots = 65536;
constexpr uint8_t kAttrLongName = 0x0F;

struct Entry {
    uint8_t raw[32] = {};     // the short entry
    std::string name;         // long name, or the short name as displayed
    bool has_long = false;
    uint32_t slot = 0;        // the short entry's slot
    uint32_t first_slot = 0;  // the set's first slot
    uint8_t attr() const { return raw[11]; }
    bool is_dir() const { return raw[11] & 0x10; }
    bool is_volume() const { return (raw[11] & 0x08) && !(raw[11] & 0x10); }
    bool is_dot() const { return raw[0] == '.'; }
};

uint32_t entry_cluster(const uint8_t raw[32], FatType type);
void set_entry_cluster(uint8_t raw[32], uint32_t c);
uint32_t entry_size(const uint8_t raw[32]);

class Dir {
public:
    // cluster 0 on FAT12/16 is the fixed root; on FAT32 pass the root cluster.
    int open(Volume *v, uint32_t cluster);
    uint32_t cluster() const { return cluster_; }
    const std::vector<uint32_t> &clusters() const { return chain_; }
    bool is_root() const;
    uint32_t slots() const;

    // Next entry (not deleted, not a long-name slot) at or after pos: 1 and pos past it,
    // 0 at the end of the directory, or a NUF_ code.
    int next(uint32_t &pos, Entry &e) const;
    // By name (long or short, either case): 1 found, 0 not, or a NUF_ code. Skips volume
    // labels unless asked.
    int find(const std::string &name, Entry &e, bool labels = false) const;
    // True when only ".", ".." and deleted slots are in it.
    int empty(bool &is_empty) const;

    // Creates the entry set of name around the short entry tmpl (name bytes are chosen
    // here), within one sector; the directory grows by a cluster when it has no room.
    int create(const std::string &name, const uint8_t tmpl[32], Entry &out);
    // Gives e a new name in one sector write, the new set in the sector of e's short entry
    // (on e's slots or free ones there): 0 done, 1 not possible that way, or a NUF_ code.
    int rename_in_place(const Entry &e, const std::string &name, Entry &out);
    // Rewrites the short entry of e with raw (one sector).
    int update(const Entry &e, const uint8_t raw[32]);
    // A set over two sectors (one another tool made) goes in two writes, whichever comes
    // first: a cut between leaves part of its long name, which fsck.fat reports.
    int remove(const Entry &e);
    // Reads the current short entry of a slot.
    int read_slot(uint32_t slot, uint8_t raw[32]) const;
    // The sector (volume-relative) and byte offset of a slot.
    int locate(uint32_t slot, uint32_t &lba, uint32_t &offset) const;

private:
    const uint8_t *slot_ptr(uint32_t slot) const;
    // The slots of name's entry set around tmpl; keep_slot's short name counts as free.
    int build_set(const std::string &name, const uint8_t tmpl[32], uint32_t keep_slot,
                  std::vector<uint8_t> &data, Entry &out) const;
    int write_slots(uint32_t first, const std::vector<uint8_t> &data, bool short_first);
    // The directory's end mark (the first slot whose first byte is 0), or slots().
    int end_of(uint32_t &end) const;
    // The first run of need free slots (deleted ones, or any from end on), in one sector
    // when asked: 1 and its first slot in w, 0 none, or a NUF_ code.
    int find_window(uint32_t need, uint32_t end, bool one_sector, uint32_t &w) const;
    int grow();
    Volume *v_ = nullptr;
    uint32_t cluster_ = 0;
    bool fixed_ = false;
    std::vector<uint32_t> chain_;
};

}  // namespace fs

#endif
