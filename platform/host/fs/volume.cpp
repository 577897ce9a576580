#include "volume.h"

#include "le.h"
#include "nu_file.h"

#include <algorithm>
#include <cstring>

namespace fs {

namespace {

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// The type byte merely selects a partition to try; parse takes the FAT width from the cluster
// count.
bool fat_partition_type(uint8_t t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

}  // namespace

int Volume::parse(const uint8_t *bs, uint64_t base, uint64_t limit) {
    if (bs[510] != 0x55 || bs[511] != 0xAA) return NUF_FORMAT;
    if (bs[0] != 0xEB && bs[0] != 0xE9) return NUF_FORMAT;
    if (ld16(bs + 11) != kSectorSize) return NUF_FORMAT;
    Geometry g;
    g.base = base;
    g.sectors_per_cluster = bs[13];
    g.reserved = ld16(bs + 14);
    g.fats = bs[16];
    g.root_entries = ld16(bs + 17);
    uint32_t total16 = ld16(bs + 19);
    uint32_t fat16 = ld16(bs + 22);
    g.total_sectors = total16 ? total16 : ld32(bs + 32);
    g.fat_sectors = fat16 ? fat16 : ld32(bs + 36);
    if (!power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) return NUF_FORMAT;
    if (g.reserved == 0 || g.fats == 0 || g.fats > 4 || g.fat_sectors == 0) return NUF_FORMAT;
    if (g.total_sectors > limit) refused_end_ = base + g.total_sectors;
    if (g.total_sectors == 0 || g.total_sectors > limit) return NUF_FORMAT;
    if (g.root_entries % 16) return NUF_FORMAT;
    g.root_sectors = g.root_entries / 16;
    uint64_t meta = uint64_t(g.reserved) + uint64_t(g.fats) * g.fat_sectors + g.root_sectors;
    if (meta >= g.total_sectors) return NUF_FORMAT;
    g.root_lba = uint32_t(g.reserved + g.fats * g.fat_sectors);
    g.data_lba = uint32_t(meta);
    g.clusters = (g.total_sectors - g.data_lba) / g.sectors_per_cluster;
    if (g.clusters == 0) return NUF_FORMAT;
    if (g.clusters < 4085) g.type = FatType::Fat12;
    else if (g.clusters < 65525) g.type = FatType::Fat16;
    else g.type = FatType::Fat32;
    // A cluster count contradicts the fields its type uses: FAT32 has no fixed root and
    // its FAT size in the 32-bit field; FAT12/16 have both in the 16-bit ones. FAT32's
    // cluster numbers end below the reserved values.
    if (g.type == FatType::Fat32) {
        if (fat16 != 0 || g.root_entries != 0 || g.clusters > 0x0FFFFFF5) return NUF_FORMAT;
        g.root_cluster = ld32(bs + 44);
        g.fsinfo_sector = ld16(bs + 48);
        if (g.fsinfo_sector == 0 || g.fsinfo_sector == 0xFFFF || g.fsinfo_sector >= g.reserved)
            g.fsinfo_sector = 0;
    } else if (g.root_entries == 0 || fat16 == 0) {
        return NUF_FORMAT;
    }
    // The FAT must cover every cluster; a larger one is read only as far as they go.
    uint64_t need_bits = uint64_t(g.clusters + 2) * unsigned(g.type);
    if (uint64_t(g.fat_sectors) * kSectorSize * 8 < need_bits) return NUF_FORMAT;
    if (g.type == FatType::Fat32 && (g.root_cluster < 2 || g.root_cluster >= g.clusters + 2)) return NUF_FORMAT;
    g_ = g;
    return 0;
}

int Volume::mount(Device *dev) {
    dev_ = dev;
    refused_end_ = 0;
    seen_ = nullptr;
    const uint8_t *s0 = dev->view(0, 1);
    if (!s0) return NUF_IO_ERROR;
    int r = parse(s0, 0, dev->sector_count());
    if (r != 0 && s0[510] == 0x55 && s0[511] == 0xAA) {
        // A partition table: take its one FAT partition.
        for (int i = 0; i < 4 && r != 0; i++) {
            const uint8_t *e = s0 + 446 + 16 * i;
            uint32_t start = ld32(e + 8);
            uint32_t length = ld32(e + 12);
            if (!fat_partition_type(e[4]) || start == 0 || start >= dev->sector_count()) continue;
            // The volume stays inside its partition and the image.
            uint64_t limit = std::min<uint64_t>(length, dev->sector_count() - start);
            const uint8_t *bs = dev->view(start, 1);
            if (bs) r = parse(bs, start, limit);
        }
    }
    if (r != 0) return r;
    changed_.clear();
    clean_.clear();
    lost_change_ = false;
    counted_ = false;
    hint_ = 2;
    fsinfo_signed_ = false;
    fsinfo_ = OnDisk::Unknown;
    if (g_.fsinfo_sector) {
        const uint8_t *fi = view(g_.fsinfo_sector, 1);
        if (fi && ld32(fi) == 0x41615252 && ld32(fi + 484) == 0x61417272) {
            // The count is a hint at best; only its agreement with the table counts.
            fsinfo_signed_ = true;
            fsinfo_count_ = ld32(fi + 488);
            uint32_t h = ld32(fi + 492);
            if (valid_cluster(h)) hint_ = h;
        }
    }
    return 0;
}

Volume::Changed *Volume::changed_of(uint32_t s) {
    for (Changed &c : changed_)
        if (c.sector == s) return &c;
    return nullptr;
}

Volume::Changed *Volume::clean_of(uint32_t s) {
    if (dev_->removed()) return nullptr;
    for (Changed &c : clean_)
        if (c.sector == s) return &c;
    return nullptr;
}

const uint8_t *Volume::fat_sector(uint32_t s) const {
    // A device's sector is seen again only while the device is there, as view() would.
    if (seen_ && seen_sector_ == s && !(seen_on_device_ && dev_->removed())) return seen_;
    const Changed *c = const_cast<Volume *>(this)->changed_of(s);
    const uint8_t *p = c ? c->data->data() : view(g_.reserved + s, 1);
    if (p) {
        seen_ = p;
        seen_sector_ = s;
        seen_on_device_ = !c;
    }
    return p;
}

uint8_t *Volume::changed_sector(uint32_t s) {
    if (Changed *c = changed_of(s)) return c->data->data();
    std::unique_ptr<Sector> data;
    if (Changed *clean = clean_of(s)) {
        data = std::move(clean->data);
        clean_.erase(clean_.begin() + (clean - clean_.data()));
    } else {
        const uint8_t *disk = view(g_.reserved + s, 1);
        if (!disk) return nullptr;
        // A buffer a flush let go, if there is one.
        if (spare_.empty()) {
            data = std::make_unique<Sector>();
        } else {
            data = std::move(spare_.back());
            spare_.pop_back();
        }
        std::memcpy(data->data(), disk, kSectorSize);
    }
    seen_ = nullptr;  // the sector is read from its changed copy from now on
    auto at = std::find_if(changed_.begin(), changed_.end(), [s](const Changed &c) { return c.sector > s; });
    return changed_.insert(at, Changed{s, std::move(data)})->data->data();
}

void Volume::count() const {
    if (counted_) return;
    free_ = usable_free_ = 0;
    uint32_t end = g_.clusters + 2;
    if (g_.type == FatType::Fat12) {
        for (uint32_t c = 2; c < end; c++) {
            if (raw(c) != 0) continue;
            free_++;
            if (!straddles(c)) usable_free_++;
        }
    } else {
        // Sector by sector: a large volume's FAT is counted once at its first change. An
        // unreadable sector's entries read as not free, as raw() has them.
        bool wide = g_.type == FatType::Fat32;
        uint32_t per = wide ? kSectorSize / 4 : kSectorSize / 2;
        for (uint32_t c = 2; c < end;) {
            uint32_t last = std::min(end, (c / per + 1) * per);
            if (const uint8_t *p = fat_sector(c / per)) {
                // The sector's entries from c's on, without a branch an entry.
                uint32_t from = c % per, to = from + (last - c), n = 0;
                if (wide) {
                    for (uint32_t i = from; i < to; i++) n += (ld32(p + 4 * i) & 0x0FFFFFFF) == 0;
                } else {
                    for (uint32_t i = from; i < to; i++) n += ld16(p + 2 * i) == 0;
                }
                free_ += n;
            }
            c = last;
        }
        usable_free_ = free_;  // only a FAT12 entry straddles two sectors
    }
    counted_ = true;
}

uint32_t Volume::free_clusters() const {
    count();
    return free_;
}

uint32_t Volume::usable_free_clusters() const {
    count();
    return usable_free_;
}

int Volume::read(uint32_t lba, uint32_t count, uint8_t *out) {
    // Written as a subtraction because lba + count could wrap around.
    if (lba > g_.total_sectors || count > g_.total_sectors - lba) return NUF_FORMAT;
    return dev_->read(g_.base + lba, count, out) ? 0 : NUF_IO_ERROR;
}

const uint8_t *Volume::view(uint32_t lba, uint32_t count) const {
    if (lba > g_.total_sectors || count > g_.total_sectors - lba) return nullptr;
    return dev_->view(g_.base + lba, count);
}

int Volume::fetch_into(uint32_t lba, uint32_t count, uint32_t skip, uint32_t bytes, uint8_t *out) {
    if (lba > g_.total_sectors || count > g_.total_sectors - lba) return NUF_IO_ERROR;
    return dev_->fetch_into(g_.base + lba, count, skip, bytes, out) ? 0 : NUF_IO_ERROR;
}

bool Volume::in_fat(uint32_t lba, uint32_t count) const {
    return lba < g_.reserved + g_.fats * g_.fat_sectors && uint64_t(lba) + count > g_.reserved;
}

int Volume::write(uint32_t lba, uint32_t count, const uint8_t *in) {
    // Only a flush writes the FAT: anything else there leaves no clean copy standing.
    if (in_fat(lba, count)) clean_.clear();
    return write_sectors(lba, count, in);
}

int Volume::write_sectors(uint32_t lba, uint32_t count, const uint8_t *in) {
    if (lba > g_.total_sectors || count > g_.total_sectors - lba) return NUF_FORMAT;
    return dev_->write(g_.base + lba, count, in) ? 0 : NUF_IO_ERROR;
}

int Volume::patch(uint32_t lba, uint32_t offset, const uint8_t *in, uint32_t n) {
    if (lba >= g_.total_sectors) return NUF_FORMAT;
    if (in_fat(lba, 1)) clean_.clear();
    return dev_->patch(g_.base + lba, offset, in, n) ? 0 : NUF_IO_ERROR;
}

// Does not check c: next and set do so beforehand, count and allocate stay within range.
uint32_t Volume::raw(uint32_t c) const {
    switch (g_.type) {
    case FatType::Fat12: {
        // An entry may straddle two FAT sectors.
        size_t off = c + c / 2;
        const uint8_t *lo = fat_sector(uint32_t(off / kSectorSize));
        const uint8_t *hi = fat_sector(uint32_t((off + 1) / kSectorSize));
        if (!lo || !hi) return kUnreadable;
        uint16_t v = uint16_t(lo[off % kSectorSize] | (hi[(off + 1) % kSectorSize] << 8));
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    case FatType::Fat16: {
        const uint8_t *p = fat_sector(c / (kSectorSize / 2));
        return p ? ld16(p + size_t(c) * 2 % kSectorSize) : kUnreadable;
    }
    case FatType::Fat32: {
        const uint8_t *p = fat_sector(c / (kSectorSize / 4));
        // The top four bits are reserved and no part of the cluster number.
        return p ? ld32(p + size_t(c) * 4 % kSectorSize) & 0x0FFFFFFF : kUnreadable;
    }
    }
    return kUnreadable;
}

uint32_t Volume::end_mark() const {
    switch (g_.type) {
    case FatType::Fat12: return 0xFFF;
    case FatType::Fat16: return 0xFFFF;
    case FatType::Fat32: return 0x0FFFFFFF;
    }
    return 0;
}

// Answers the next cluster, 0 for a free entry, kEnd at the end of a chain, or kBad for an
// unreadable entry or a value that is no cluster here.
uint32_t Volume::next(uint32_t c) const {
    if (!valid_cluster(c)) return kBad;
    uint32_t v = raw(c);
    if (v == 0) return 0;
    if (v == kUnreadable) return kBad;
    uint32_t eoc_min = g_.type == FatType::Fat12 ? 0xFF8 : g_.type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
    // Tested before the range, because end marks are not valid cluster numbers either.
    if (v >= eoc_min) return kEnd;
    if (!valid_cluster(v)) return kBad;
    return v;
}

void Volume::set(uint32_t c, uint32_t value) {
    if (!valid_cluster(c)) return;
    if (value == kEnd) value = end_mark();
    uint32_t before = 0, after = 0;
    switch (g_.type) {
    case FatType::Fat12: {
        before = raw(c);
        size_t off = c + c / 2;
        uint8_t *lo = changed_sector(uint32_t(off / kSectorSize));
        uint8_t *hi = changed_sector(uint32_t((off + 1) / kSectorSize));
        if (!lo || !hi) {
            lost_change_ = true;
            return;
        }
        uint8_t &b0 = lo[off % kSectorSize], &b1 = hi[(off + 1) % kSectorSize];
        uint16_t v = uint16_t(b0 | (b1 << 8));
        v = (c & 1) ? uint16_t((v & 0x000F) | ((value & 0xFFF) << 4)) : uint16_t((v & 0xF000) | (value & 0xFFF));
        b0 = uint8_t(v);
        b1 = uint8_t(v >> 8);
        after = raw(c);
        break;
    }
    // The sector's entry before and after, as raw() reads it (the changed copy).
    case FatType::Fat16: {
        uint8_t *p = changed_sector(c / (kSectorSize / 2));
        if (!p) {
            lost_change_ = true;
            return;
        }
        p += size_t(c) * 2 % kSectorSize;
        before = ld16(p);
        st16(p, uint16_t(value));
        after = ld16(p);
        break;
    }
    case FatType::Fat32: {
        uint8_t *p = changed_sector(c / (kSectorSize / 4));
        if (!p) {
            lost_change_ = true;
            return;
        }
        p += size_t(c) * 4 % kSectorSize;
        uint32_t old = ld32(p);
        st32(p, (old & 0xF0000000) | (value & 0x0FFFFFFF));
        before = old & 0x0FFFFFFF;
        after = value & 0x0FFFFFFF;
        break;
    }
    }
    if (!counted_) return;
    int change = before == 0 && after != 0 ? -1 : before != 0 && after == 0 ? 1 : 0;
    free_ += uint32_t(change);
    if (!straddles(c)) usable_free_ += uint32_t(change);
}

// Walks the whole chain but stores at most keep clusters, while length gets the full count. A
// first cluster of 0 is an empty chain. On an error out may hold the part already walked, and
// length stays 0.
int Volume::chain(uint32_t first, std::vector<uint32_t> &out, uint32_t keep, uint32_t *length) const {
    out.clear();
    if (length) *length = 0;
    if (first == 0) return 0;
    // A cycle shows as a return to the cluster noted at the last power of two (Brent); no
    // sound chain is longer than the volume.
    uint32_t count = 0, mark = first, next_mark = 1;
    for (uint32_t c = first;;) {
        if (!valid_cluster(c)) return NUF_IO_ERROR;
        count++;
        if (out.size() < keep) out.push_back(c);
        uint32_t n = next(c);
        if (n == kEnd) break;
        // With a loop 5, 6, 7, 5 the mark moves to 6, 7 and then 6 again, and the seventh step
        // returns to it. The count limit also stops the walk.
        if (n == 0 || n == kBad || n == mark || count >= g_.clusters) return NUF_IO_ERROR;
        if (count == next_mark) {
            mark = n;
            next_mark *= 2;
        }
        c = n;
    }
    if (length) *length = count;
    return 0;
}

uint32_t Volume::allocate(uint32_t count, std::vector<uint32_t> &out, uint32_t near) {
    out.clear();
    if (count == 0) return 0;
    uint32_t start = valid_cluster(near) ? near : hint_;
    uint32_t c = start;
    for (uint32_t scanned = 0; scanned < g_.clusters && out.size() < count; scanned++) {
        if (raw(c) == 0 && !straddles(c)) out.push_back(c);
        c = c + 1 < g_.clusters + 2 ? c + 1 : 2;
    }
    // Chained in the order found (the scan visits each cluster once, and an entry's change
    // leaves every other entry as it was): each entry is set once.
    for (size_t i = 0; i < out.size(); i++) set(out[i], i + 1 < out.size() ? out[i + 1] : kEnd);
    if (!out.empty()) hint_ = out.back();
    return uint32_t(out.size());
}

// Clusters before from keep their entries, so the one at from - 1 still points at a freed cluster
// until the caller ends the chain there.
void Volume::release(const std::vector<uint32_t> &clusters, size_t from) {
    for (size_t i = from; i < clusters.size(); i++) set(clusters[i], 0);
}

int Volume::write_fsinfo(uint32_t free_count) {
    const uint8_t *s = view(g_.fsinfo_sector, 1);
    if (!s) return NUF_IO_ERROR;
    if (ld32(s) != 0x41615252 || ld32(s + 484) != 0x61417272) return 0;  // leave a foreign sector alone
    uint8_t fields[8];
    st32(fields, free_count);
    st32(fields + 4, hint_);
    // Patches the count and the hint alone, leaving the rest of the sector as it is.
    return patch(g_.fsinfo_sector, 488, fields, 8);
}

// The first call may scan the whole FAT to compare the count read at mount; the answer is then
// kept, and flush_fat and end_change update it.
bool Volume::fsinfo_valid_on_disk() const {
    if (fsinfo_ == OnDisk::Unknown)
        fsinfo_ = fsinfo_signed_ && fsinfo_count_ == free_clusters() ? OnDisk::Valid : OnDisk::Invalid;
    return fsinfo_ == OnDisk::Valid;
}

// lo and hi differ only for a FAT12 entry across a boundary, such as 341 in sectors 0 and 1.
void Volume::entry_sectors(uint32_t c, uint32_t &lo, uint32_t &hi) const {
    switch (g_.type) {
    case FatType::Fat12:
        lo = (c + c / 2) / kSectorSize;
        hi = (c + c / 2 + 1) / kSectorSize;
        return;
    case FatType::Fat16: lo = hi = c / (kSectorSize / 2); return;
    case FatType::Fat32: lo = hi = c / (kSectorSize / 4); return;
    }
}

int Volume::flush_fat(uint32_t last) {
    if (lost_change_) return NUF_IO_ERROR;
    if (changed_.empty()) return 0;
    if (g_.fsinfo_sector && fsinfo_valid_on_disk()) {
        fsinfo_ = OnDisk::Invalid;
        int r = write_fsinfo(0xFFFFFFFF);
        if (r != 0) return r;
    }
    uint32_t lo = UINT32_MAX, hi = UINT32_MAX;
    if (valid_cluster(last)) entry_sectors(last, lo, hi);
    int r = 0;
    for (bool late : {false, true}) {
        for (Changed &c : changed_) {
            if (!c.data || (c.sector == lo || c.sector == hi) != late) continue;
            for (uint32_t copy = 0; copy < g_.fats && r == 0; copy++)
                r = write_sectors(g_.reserved + copy * g_.fat_sectors + c.sector, 1, c.data->data());
            if (r != 0) break;
            // On the disk now: kept as it is there.
            if (seen_ == c.data->data()) seen_ = nullptr;
            if (clean_.size() == kCleanKept) {
                spare_.push_back(std::move(clean_.front().data));
                clean_.erase(clean_.begin());
            }
            clean_.push_back(Changed{c.sector, std::move(c.data)});
        }
        if (r != 0) break;
    }
    // What could not be written stays changed.
    changed_.erase(std::remove_if(changed_.begin(), changed_.end(), [](const Changed &c) { return !c.data; }),
                   changed_.end());
    return r;
}

// The FAT goes first, so the FSInfo sector states a count only once the table it describes is on
// the disk.
int Volume::end_change() {
    int r = flush_fat();
    if (r != 0) return r;
    if (g_.fsinfo_sector && !fsinfo_valid_on_disk()) {
        r = write_fsinfo(free_clusters());
        if (r != 0) return r;
        fsinfo_ = OnDisk::Valid;
    }
    return 0;
}

}  // namespace fs
