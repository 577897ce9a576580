#include "dir.h"

#include "le.h"
#include "names.h"
#include "nu_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace fs {

namespace {

const int kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool acceptable_long(const std::u16string &u) {
    if (u.empty()) return false;
    for (char16_t c : u)
        if (c < 0x20 || c == '/' || c == '\\') return false;
    return !(u == u"." || u == u"..");
}

}  // namespace

uint32_t entry_cluster(const uint8_t raw[32], FatType type) {
    uint32_t c = ld16(raw + 26);
    if (type == FatType::Fat32) c |= uint32_t(ld16(raw + 20)) << 16;
    return c;
}

void set_entry_cluster(uint8_t raw[32], uint32_t c) {
    st16(raw + 26, uint16_t(c));
    st16(raw + 20, uint16_t(c >> 16));
}

uint32_t entry_size(const uint8_t raw[32]) { return ld32(raw + 28); }

int Dir::open(Volume *v, uint32_t cluster) {
    v_ = v;
    cluster_ = cluster;
    chain_.clear();
    fixed_ = cluster == 0 && v->geometry().type != FatType::Fat32;
    if (fixed_) return 0;
    if (cluster == 0) return NUF_IO_ERROR;
    // A chain longer than any directory may be: only what a directory can hold is used.
    uint32_t max = std::max<uint32_t>(1, kMaxDirSlots * 32 / v->cluster_bytes());
    return v->chain(cluster, chain_, max);
}

bool Dir::is_root() const {
    return fixed_ || (v_->geometry().type == FatType::Fat32 && cluster_ == v_->geometry().root_cluster);
}

uint32_t Dir::slots() const {
    if (fixed_) return v_->geometry().root_entries;
    return uint32_t(std::min<uint64_t>(uint64_t(chain_.size()) * v_->cluster_bytes() / 32, kMaxDirSlots));
}

int Dir::locate(uint32_t slot, uint32_t &lba, uint32_t &offset) const {
    if (slot >= slots()) return NUF_FORMAT;
    uint32_t byte = slot * 32;
    if (fixed_) {
        lba = v_->geometry().root_lba + byte / kSectorSize;
    } else {
        uint32_t cb = v_->cluster_bytes();
        lba = v_->cluster_lba(chain_[byte / cb]) + (byte % cb) / kSectorSize;
    }
    offset = byte % kSectorSize;
    return 0;
}

const uint8_t *Dir::slot_ptr(uint32_t slot) const {
    uint32_t lba, off;
    if (locate(slot, lba, off) != 0) return nullptr;
    const uint8_t *s = v_->view(lba, 1);
    return s ? s + off : nullptr;
}

int Dir::read_slot(uint32_t slot, uint8_t raw[32]) const {
    const uint8_t *p = slot_ptr(slot);
    if (!p) return NUF_IO_ERROR;
    std::memcpy(raw, p, 32);
    return 0;
}

int Dir::next(uint32_t &pos, Entry &e) const {
    std::u16string parts[20];
    int expected = 0;   // long-name slots still to come (0: none in progress)
    int count = 0;
    uint8_t sum = 0;
    uint32_t set_start = 0;
    bool complete = false;
    for (uint32_t i = pos, n = slots(); i < n; i++) {
        const uint8_t *s = slot_ptr(i);
        if (!s) return NUF_IO_ERROR;
        if (s[0] == 0x00) {
            pos = n;
            return 0;
        }
        if (s[0] == 0xE5) {
            expected = 0;
            complete = false;
            continue;
        }
        if ((s[11] & 0x3F) == kAttrLongName) {
            int ord = s[0] & 0x1F;
            if (s[0] & 0x40) {
                expected = ord;
                count = ord;
                sum = s[13];
                set_start = i;
                complete = false;
                if (ord < 1 || ord > 20) {
                    expected = 0;
                    continue;
                }
            } else if (expected == 0 || ord != expected || s[13] != sum) {
                expected = 0;
                complete = false;
                continue;
            }
            std::u16string part;
            for (int k = 0; k < 13; k++) part.push_back(char16_t(ld16(s + kLfnOffsets[k])));
            parts[ord - 1] = part;
            expected--;
            complete = expected == 0;
            continue;
        }
        // A short entry.
        std::memcpy(e.raw, s, 32);
        e.slot = i;
        e.first_slot = i;
        e.has_long = false;
        e.name.clear();
        if (complete && lfn_checksum(s) == sum) {
            std::u16string u;
            for (int k = 0; k < count; k++) u += parts[k];
            size_t z = u.find(char16_t(0));
            if (z != std::u16string::npos) u.resize(z);
            if (acceptable_long(u)) {
                std::string name = utf8_from_ucs2(u);
                if (name.size() <= FS_MAX_LONG_NAME) {
                    e.name = name;
                    e.has_long = true;
                    e.first_slot = set_start;
                }
            }
        }
        if (!e.has_long) {
            if (e.is_volume()) {
                std::string label(reinterpret_cast<const char *>(s), 11);
                while (!label.empty() && label.back() == ' ') label.pop_back();
                e.name = label;
            } else if (s[0] == '.') {
                e.name = (s[1] == '.') ? ".." : ".";
            } else {
                e.name = short_display(s, s[12]);
            }
        }
        pos = i + 1;
        return 1;
    }
    pos = slots();
    return 0;
}

int Dir::find(const std::string &name, Entry &e, bool labels) const {
    uint32_t pos = 0;
    while (true) {
        int r = next(pos, e);
        if (r <= 0) return r;
        if (e.is_volume() != labels) continue;
        if (same_name(e.name, name) || same_name(short_display(e.raw, 0), name)) return 1;
    }
}

int Dir::empty(bool &is_empty) const {
    uint32_t pos = 0;
    Entry e;
    is_empty = true;
    while (true) {
        int r = next(pos, e);
        if (r < 0) return r;
        if (r == 0) return 0;
        if (e.name != "." && e.name != "..") {
            is_empty = false;
            return 0;
        }
    }
}

int Dir::write_slots(uint32_t first, const std::vector<uint8_t> &data, bool short_first) {
    // Group the slots by sector; the sector holding the last slot (the short entry) goes
    // first or last.
    uint32_t count = uint32_t(data.size() / 32);
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> sectors;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t lba, off;
        int r = locate(first + k, lba, off);
        if (r != 0) return r;
        if (sectors.empty() || sectors.back().first != lba) sectors.push_back({lba, {}});
        sectors.back().second.push_back(k);
    }
    if (short_first) std::reverse(sectors.begin(), sectors.end());
    for (auto &[lba, ks] : sectors) {
        uint8_t buf[kSectorSize];
        int r = v_->read(lba, 1, buf);
        if (r != 0) return r;
        for (uint32_t k : ks) {
            uint32_t l = 0, off = 0;
            locate(first + k, l, off);
            std::memcpy(buf + off, &data[size_t(k) * 32], 32);
        }
        r = v_->write(lba, 1, buf);
        if (r != 0) return r;
    }
    return 0;
}

int Dir::grow() {
    if (fixed_) return NUF_NOSPC;
    if (uint64_t(chain_.size() + 1) * v_->cluster_bytes() / 32 > kMaxDirSlots) return NUF_NOSPC;
    std::vector<uint32_t> got;
    if (v_->allocate(1, got, chain_.back()) != 1) return NUF_NOSPC;
    std::vector<uint8_t> zero(v_->cluster_bytes(), 0);
    int r = v_->write(v_->cluster_lba(got[0]), v_->geometry().sectors_per_cluster, zero.data());
    // The new cluster's end mark is on the disk before the link to it.
    if (r == 0) r = v_->flush_fat();
    if (r != 0) return r;
    v_->set(chain_.back(), got[0]);
    r = v_->flush_fat();
    if (r != 0) return r;
    chain_.push_back(got[0]);
    return 0;
}

int Dir::build_set(const std::string &name, const uint8_t tmpl[32], uint32_t keep_slot, std::vector<uint8_t> &data,
                   Entry &out) const {
    std::u16string u;
    if (!valid_long_name(name, &u)) return NUF_INVNAME;
    uint8_t sn[11];
    uint8_t case_flags = 0;
    bool need_long = !short_form(name, sn, &case_flags);
    // Every short name in use (but that of the entry being renamed in place).
    std::set<std::string> used;
    {
        uint32_t pos = 0;
        Entry e;
        while (true) {
            int r = next(pos, e);
            if (r < 0) return r;
            if (r == 0) break;
            if (e.slot != keep_slot) used.insert(std::string(reinterpret_cast<const char *>(e.raw), 11));
        }
    }
    if (!need_long && used.count(std::string(reinterpret_cast<const char *>(sn), 11))) need_long = true;
    if (need_long) {
        uint8_t basis[11];
        bool lossy = short_basis(name, basis);
        unsigned n = lossy || used.count(std::string(reinterpret_cast<const char *>(basis), 11)) ? 1 : 0;
        if (n == 0) std::memcpy(sn, basis, 11);
        for (; n > 0 && n < 1000000; n++) {
            apply_tail(basis, n, sn);
            if (!used.count(std::string(reinterpret_cast<const char *>(sn), 11))) break;
        }
        if (n == 1000000) return NUF_NOSPC;
        case_flags = 0;
    }
    uint32_t lfn_slots = need_long ? uint32_t((u.size() + 12) / 13) : 0;
    data.assign(size_t(lfn_slots + 1) * 32, 0);
    uint8_t *sh = &data[size_t(lfn_slots) * 32];
    std::memcpy(sh, tmpl, 32);
    std::memcpy(sh, sn, 11);
    sh[12] = case_flags;
    uint8_t sum = lfn_checksum(sn);
    for (uint32_t k = 0; k < lfn_slots; k++) {
        uint32_t ord = lfn_slots - k;  // the first slot holds the last part
        uint8_t *l = &data[size_t(k) * 32];
        l[0] = uint8_t(ord | (k == 0 ? 0x40 : 0));
        l[11] = kAttrLongName;
        l[13] = sum;
        for (int c = 0; c < 13; c++) {
            size_t idx = size_t(ord - 1) * 13 + size_t(c);
            uint16_t ch = idx < u.size() ? uint16_t(u[idx]) : idx == u.size() ? 0x0000 : 0xFFFF;
            st16(l + kLfnOffsets[c], ch);
        }
    }
    std::memcpy(out.raw, sh, 32);
    out.has_long = need_long;
    out.name = need_long ? name : short_display(sn, case_flags);
    return 0;
}

int Dir::end_of(uint32_t &end) const {
    for (uint32_t i = 0, n = slots(); i < n; i++) {
        const uint8_t *s = slot_ptr(i);
        if (!s) return NUF_IO_ERROR;
        if (s[0] == 0x00) {
            end = i;
            return 0;
        }
    }
    end = slots();
    return 0;
}

int Dir::find_window(uint32_t need, uint32_t end, bool one_sector, uint32_t &w) const {
    const uint32_t per = kSectorSize / 32;
    uint32_t run = 0;
    for (uint32_t i = 0, n = slots(); i < n; i++) {
        bool free = i >= end;
        if (!free) {
            const uint8_t *s = slot_ptr(i);
            if (!s) return NUF_IO_ERROR;
            free = s[0] == 0xE5;
        }
        if (one_sector && i % per == 0) run = 0;
        run = free ? run + 1 : 0;
        if (run == need) {
            w = i + 1 - need;
            return 1;
        }
    }
    return 0;
}

int Dir::create(const std::string &name, const uint8_t tmpl[32], Entry &out) {
    std::vector<uint8_t> data;
    int r = build_set(name, tmpl, kMaxDirSlots, data, out);
    if (r != 0) return r;
    const uint32_t per = kSectorSize / 32;
    uint32_t need = uint32_t(data.size() / 32);
    // A set within one sector lands in one write, so a cut never leaves part of its long
    // name (which fsck.fat reports). The directory grows for such a place; only where it
    // cannot does a set go over two sectors.
    bool one_sector = need <= per;
    uint32_t end = 0, w = 0;
    for (int attempt = 0;; attempt++) {
        r = end_of(end);
        if (r == 0) r = find_window(need, end, one_sector, w);
        if (r < 0) return r;
        if (r == 1) break;
        if (attempt == 2) return NUF_NOSPC;
        r = grow();
        if (r == NUF_NOSPC && one_sector) {
            one_sector = false;
            continue;
        }
        if (r != 0) return r;
    }
    const uint32_t last = w + need - 1, after = last + 1;
    // A set that reaches past the directory's end mark: the slot after it must still read
    // as the end.
    if (after > end && after < slots()) {
        const uint8_t *p = slot_ptr(after);
        if (!p) return NUF_IO_ERROR;
        if (p[0] != 0x00) {
            if (after / per == last / per) {
                data.resize(data.size() + 32, 0);
            } else {
                r = write_slots(after, std::vector<uint8_t>(32, 0), false);
                if (r != 0) return r;
            }
        }
    }
    r = write_slots(w, data, true);
    if (r != 0) return r;
    // A set at the start of a sector after the end mark: the end mark and the slots after
    // it before the set become deleted ones, and the set is in the directory.
    if (w > end) {
        std::vector<uint8_t> gap(size_t(w - end) * 32, 0);
        for (size_t k = 0; k < gap.size(); k += 32) gap[k] = 0xE5;
        r = write_slots(end, gap, false);
        if (r != 0) return r;
    }
    out.slot = last;
    out.first_slot = w;
    return 0;
}

int Dir::rename_in_place(const Entry &e, const std::string &name, Entry &out) {
    std::vector<uint8_t> data;
    int r = build_set(name, e.raw, e.slot, data, out);
    if (r != 0) return r;
    const uint32_t per = kSectorSize / 32;
    const uint32_t need = uint32_t(data.size() / 32);
    uint32_t end = 0;
    r = end_of(end);
    if (r != 0) return r;
    // The new set goes into the sector of the old short entry, on the old set's slots there
    // and the free ones, in one write. An old set that begins in a sector before loses its
    // slots there in a second write: a cut between leaves only those (an orphaned part of a
    // long name, which fsck.fat deletes when a deleted slot follows it, so the new set does
    // not start the sector then if it can help it), never the file without its entry.
    const uint32_t base = e.slot - e.slot % per;
    const uint32_t top = std::min(base + per, slots());
    const bool split = e.first_slot < base;
    auto usable = [&](uint32_t slot) {
        if (slot >= end || (slot >= e.first_slot && slot <= e.slot)) return true;
        const uint8_t *p = slot_ptr(slot);
        return p && p[0] == 0xE5;
    };
    std::vector<uint32_t> starts;
    for (uint32_t w = base + (split ? 1 : 0); w + need <= top; w++) starts.push_back(w);
    if (split && base + need <= top) starts.push_back(base);
    for (uint32_t w : starts) {
        bool ok = true;
        for (uint32_t k = w; k < w + need && ok; k++) ok = usable(k);
        if (!ok) continue;
        // Past the end mark, the slot after the set must read as the end; one in the next
        // sector that does not would need a write of its own first.
        const uint32_t after = w + need;
        if (after > end && after >= top && after < slots()) {
            const uint8_t *p = slot_ptr(after);
            if (!p || p[0] != 0x00) continue;
        }
        uint32_t lba = 0, off = 0;
        r = locate(base, lba, off);
        uint8_t sector[kSectorSize];
        if (r == 0) r = v_->read(lba, 1, sector);
        if (r != 0) return r;
        for (uint32_t slot = std::max(e.first_slot, base); slot <= e.slot; slot++) sector[(slot - base) * 32] = 0xE5;
        std::memcpy(sector + (w - base) * 32, data.data(), data.size());
        if (after > end && after < top) std::memset(sector + (after - base) * 32, 0, 32);
        r = v_->write(lba, 1, sector);
        if (r != 0) return r;
        out.slot = after - 1;
        out.first_slot = w;
        if (e.first_slot < base) {
            std::vector<uint8_t> gone;
            for (uint32_t slot = e.first_slot; slot < base; slot++) {
                uint8_t raw[32];
                r = read_slot(slot, raw);
                if (r != 0) return r;
                raw[0] = 0xE5;
                gone.insert(gone.end(), raw, raw + 32);
            }
            r = write_slots(e.first_slot, gone, false);
            if (r != 0) return r;
        }
        return 0;
    }
    return 1;  // not in one sector write: the caller takes another road
}

int Dir::update(const Entry &e, const uint8_t raw[32]) {
    return write_slots(e.slot, std::vector<uint8_t>(raw, raw + 32), true);
}

int Dir::remove(const Entry &e) {
    std::vector<uint8_t> data;
    for (uint32_t s = e.first_slot; s <= e.slot; s++) {
        uint8_t raw[32];
        int r = read_slot(s, raw);
        if (r != 0) return r;
        raw[0] = 0xE5;
        data.insert(data.end(), raw, raw + 32);
    }
    return write_slots(e.first_slot, data, false);
}

}  // namespace fs
