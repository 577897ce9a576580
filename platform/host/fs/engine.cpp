#include "engine.h"

#include "le.h"
#include "names.h"
#include "nu_file.h"

#include <algorithm>
#include <cstring>

namespace fs {

namespace {
bool g_have_stamp = false;
FS_DATESTAMP g_stamp{};
}  // namespace

void hold_stamp(const FS_DATESTAMP *ds) {
    g_have_stamp = ds != nullptr;
    if (ds) g_stamp = *ds;
}

void stamp_entry(uint8_t raw[32], bool created, bool written) {
    FS_DATESTAMP ds{};
    if (g_have_stamp) ds = g_stamp;
    else pc_getsysdate(&ds);
    if (created) {
        raw[13] = ds.cmsec;
        st16(raw + 14, ds.time);
        st16(raw + 16, ds.date);
    }
    if (written) {
        st16(raw + 22, ds.time);
        st16(raw + 24, ds.date);
    }
    st16(raw + 18, ds.date);
}

int Engine::mount(Device *dev) {
    nodes_.clear();
    return vol_.mount(dev);
}

uint32_t Engine::root_cluster() const {
    return vol_.geometry().type == FatType::Fat32 ? vol_.geometry().root_cluster : 0;
}

int Engine::open_dir(const Path &path, Dir &d) {
    int r = d.open(&vol_, root_cluster());
    if (r != 0) return r;
    for (const std::string &name : path) {
        Entry e;
        r = d.find(name, e);
        if (r < 0) return r;
        if (r == 0) return NUF_NOFILE;
        if (!e.is_dir()) return NUF_NOT_DIR;
        r = open_subdir(e, d);
        if (r != 0) return r;
    }
    return 0;
}

int Engine::open_subdir(const Entry &e, Dir &d) {
    uint32_t c = entry_cluster(e.raw, vol_.geometry().type);
    if (!vol_.valid_cluster(c)) return NUF_IO_ERROR;
    return d.open(&vol_, c);
}

int Engine::lookup(const Path &path, Dir &parent, Entry &e) {
    if (path.empty()) return NUF_BADPARM;
    int r = open_dir(Path(path.begin(), path.end() - 1), parent);
    if (r != 0) return r;
    return parent.find(path.back(), e);
}

int Engine::create_file(Dir &parent, const std::string &name, uint8_t attr, Entry &out) {
    uint8_t raw[32] = {};
    raw[11] = attr;
    stamp_entry(raw, true, true);
    int r = parent.create(name, raw, out);
    return r ? r : vol_.end_change();
}

Node *Engine::open_node(const Dir &parent, const Entry &e, int &status) {
    auto key = std::make_pair(parent.cluster(), e.slot);
    auto it = nodes_.find(key);
    if (it != nodes_.end()) {
        it->second->refs++;
        status = 0;
        return it->second.get();
    }
    auto n = std::make_unique<Node>();
    n->dir_cluster = parent.cluster();
    n->slot = e.slot;
    n->first = entry_cluster(e.raw, vol_.geometry().type);
    n->size = entry_size(e.raw);
    n->attr = e.attr();
    n->damaged = file_clusters(e.raw, n->chain) != 0;
    // Nothing moves an open file's entry (a rename or delete of it is refused).
    if (parent.locate(e.slot, n->entry_lba, n->entry_offset) != 0) n->damaged = true;
    n->refs = 1;
    status = 0;
    Node *p = n.get();
    nodes_[key] = std::move(n);
    return p;
}

// A chain that loops, leaves the volume, meets a free or marked cluster or ends before the
// size is damage: nothing of the file is read, written or freed. One that runs on past the
// size (what a power cut during an append leaves, or a link into another file's chain) is
// the file's only as far as the size goes; the rest is never read, written or freed.
int Engine::file_clusters(const uint8_t raw[32], std::vector<uint32_t> &out) const {
    uint64_t need = (uint64_t(entry_size(raw)) + vol_.cluster_bytes() - 1) / vol_.cluster_bytes();
    uint32_t length = 0;
    int r = vol_.chain(entry_cluster(raw, vol_.geometry().type), out, uint32_t(std::min<uint64_t>(need, UINT32_MAX)), &length);
    if (r == 0 && length < need) r = NUF_IO_ERROR;
    return r;
}

void Engine::close_node(Node *n) {
    if (--n->refs > 0) return;
    nodes_.erase(std::make_pair(n->dir_cluster, n->slot));
}

bool Engine::is_open(uint32_t dir_cluster, uint32_t slot) const {
    return nodes_.count(std::make_pair(dir_cluster, slot)) != 0;
}

int64_t Engine::read(Node *n, uint32_t pos, uint8_t *buf, uint32_t count) {
    if (n->damaged) return NUF_IO_ERROR;
    uint64_t cb = vol_.cluster_bytes();
    uint64_t limit = std::min<uint64_t>(n->size, n->chain.size() * cb);
    if (pos >= limit) return 0;
    uint64_t end = std::min<uint64_t>(limit, uint64_t(pos) + count);
    uint64_t p = pos;
    while (p < end) {
        size_t ci = size_t(p / cb);
        // Extend over clusters that follow each other on the disk.
        size_t cj = ci;
        while ((cj + 1) * cb < end && cj + 1 < n->chain.size() && n->chain[cj + 1] == n->chain[cj] + 1) cj++;
        uint64_t run_end = std::min<uint64_t>(end, (cj + 1) * cb);
        uint64_t off = p - ci * cb;
        uint32_t lba = vol_.cluster_lba(n->chain[ci]) + uint32_t(off / kSectorSize);
        uint64_t bytes = run_end - p;
        uint32_t sectors = uint32_t((off % kSectorSize + bytes + kSectorSize - 1) / kSectorSize);
        if (vol_.fetch_into(lba, sectors, uint32_t(off % kSectorSize), uint32_t(bytes), buf + (p - pos)) != 0)
            return NUF_IO_ERROR;
        p = run_end;
    }
    return int64_t(end - pos);
}

int Engine::write_data(Node *n, uint32_t pos, const uint8_t *buf, uint32_t count) {
    uint64_t cb = vol_.cluster_bytes();
    uint64_t end = uint64_t(pos) + count;
    uint64_t p = pos;
    while (p < end) {
        size_t ci = size_t(p / cb);
        size_t cj = ci;
        while ((cj + 1) * cb < end && n->chain[cj + 1] == n->chain[cj] + 1) cj++;
        uint64_t run_end = std::min<uint64_t>(end, (cj + 1) * cb);
        uint64_t off = p - ci * cb;
        uint32_t lba = vol_.cluster_lba(n->chain[ci]) + uint32_t(off / kSectorSize);
        const uint8_t *src = buf + (p - pos);
        uint64_t head = off % kSectorSize;
        uint64_t bytes = run_end - p;
        if (head != 0 || bytes < kSectorSize) {
            // A partial sector: read, patch, write.
            uint8_t s[kSectorSize];
            int r = vol_.read(lba, 1, s);
            if (r != 0) return r;
            uint64_t k = std::min<uint64_t>(bytes, kSectorSize - head);
            std::memcpy(s + head, src, size_t(k));
            r = vol_.write(lba, 1, s);
            if (r != 0) return r;
            p += k;
            continue;
        }
        uint32_t whole = uint32_t(bytes / kSectorSize);
        int r = vol_.write(lba, whole, src);
        if (r != 0) return r;
        p += uint64_t(whole) * kSectorSize;
    }
    return 0;
}

int Engine::write_entry_of(Node *n, bool stamp) {
    const uint8_t *s = vol_.view(n->entry_lba, 1);
    if (!s) return NUF_IO_ERROR;
    const uint8_t *before = s + n->entry_offset;
    uint8_t raw[32];
    std::memcpy(raw, before, 32);
    set_entry_cluster(raw, n->first);
    st32(raw + 28, n->size);
    if (stamp) {
        raw[11] |= ARCHIVE;
        stamp_entry(raw, false, true);
    }
    return std::memcmp(before, raw, 32) == 0 ? 0 : vol_.patch(n->entry_lba, n->entry_offset, raw, 32);
}

// Costs what it writes: the data's sectors, the FAT sectors of the clusters it adds and the
// entry's sector; nothing that grows with the file.
int64_t Engine::write(Node *n, uint32_t pos, const uint8_t *buf, uint32_t count) {
    if (n->damaged) return NUF_IO_ERROR;
    if (pos > n->size) return NUF_BADPARM;
    if (count == 0) return 0;
    uint64_t end = std::min<uint64_t>(uint64_t(pos) + count, 0xFFFFFFFFull);
    uint64_t cb = vol_.cluster_bytes();
    size_t need = size_t((end + cb - 1) / cb);
    size_t have = n->chain.size();
    if (need > have) {
        std::vector<uint32_t> &fresh = fresh_;
        uint32_t got = vol_.allocate(uint32_t(need - have), fresh, have ? n->chain.back() + 1 : 0);
        if (got == 0) return NUF_NOSPC;
        end = std::min<uint64_t>(end, uint64_t(have + got) * cb);
        // The link goes in memory now; flush_fat puts it on the disk after the new clusters'
        // own chain, so that a cut between leaves them lost, never a chain that runs into
        // free clusters.
        if (have) vol_.set(n->chain.back(), fresh.front());
        n->chain.insert(n->chain.end(), fresh.begin(), fresh.end());
    }
    uint32_t written = uint32_t(end - pos);
    uint32_t old_size = n->size, old_first = n->first;
    int r = write_data(n, pos, buf, written);
    if (r == 0 && n->chain.size() > have) r = vol_.flush_fat(have ? n->chain[have - 1] : 0);
    if (r == 0) {
        n->size = std::max<uint32_t>(n->size, uint32_t(end));
        if (!have) n->first = n->chain.front();
        r = write_entry_of(n, true);
    }
    if (r != 0) {
        // The entry still names the old chain: the added clusters go back.
        n->size = old_size;
        n->first = old_first;
        vol_.release(n->chain, have);
        if (have && n->chain.size() > have) vol_.set(n->chain[have - 1], Volume::kEnd);
        n->chain.resize(have);
        return r;
    }
    r = vol_.end_change();
    if (r != 0) return r;
    return written;
}

int Engine::truncate(Node *n, uint32_t length) {
    if (n->damaged) return NUF_IO_ERROR;
    if (length >= n->size) return 0;
    uint64_t cb = vol_.cluster_bytes();
    size_t keep = size_t((uint64_t(length) + cb - 1) / cb);
    bool cut = keep < n->chain.size();
    uint32_t old_size = n->size, old_first = n->first;
    n->size = length;
    if (keep == 0) n->first = 0;
    int r = write_entry_of(n, true);
    if (r != 0) {
        n->size = old_size;
        n->first = old_first;
        return r;
    }
    if (cut) {
        // The new end mark before the clusters after it go free: a cut between leaves them
        // lost, never a chain that runs into free clusters.
        if (keep) {
            vol_.set(n->chain[keep - 1], Volume::kEnd);
            r = vol_.flush_fat();
            if (r != 0) return r;
        }
        vol_.release(n->chain, keep);
        n->chain.resize(keep);
    }
    return vol_.end_change();
}

int Engine::remove_file(Dir &parent, const Entry &e) {
    std::vector<uint32_t> clusters;
    int r = file_clusters(e.raw, clusters);
    return r ? r : remove_entry(parent, e, clusters);
}

int Engine::remove_entry(Dir &parent, const Entry &e, const std::vector<uint32_t> &clusters) {
    int r = parent.remove(e);
    if (r != 0) return r;
    vol_.release(clusters);
    return vol_.end_change();
}

int Engine::make_dir(Dir &parent, const std::string &name) {
    std::vector<uint32_t> got;
    if (vol_.allocate(1, got, parent.cluster()) != 1) return NUF_NOSPC;
    uint8_t raw[32] = {};
    raw[11] = ADIRENT;
    stamp_entry(raw, true, true);
    std::vector<uint8_t> body(vol_.cluster_bytes(), 0);
    std::memcpy(&body[0], raw, 32);
    std::memset(&body[0], ' ', 11);
    body[0] = '.';
    set_entry_cluster(&body[0], got[0]);
    std::memcpy(&body[32], raw, 32);
    std::memset(&body[32], ' ', 11);
    body[32] = body[33] = '.';
    set_entry_cluster(&body[32], parent.is_root() ? 0 : parent.cluster());
    int r = vol_.write(vol_.cluster_lba(got[0]), vol_.geometry().sectors_per_cluster, body.data());
    if (r == 0) r = vol_.flush_fat();
    if (r != 0) return r;
    set_entry_cluster(raw, got[0]);
    Entry out;
    r = parent.create(name, raw, out);
    if (r != 0) {
        vol_.set(got[0], 0);
        vol_.flush_fat();
        return r;
    }
    return vol_.end_change();
}

int Engine::remove_dir(Dir &parent, const Entry &e) {
    Dir d;
    int r = open_subdir(e, d);
    if (r != 0) return r;
    bool empty = false;
    r = d.empty(empty);
    if (r != 0) return r;
    if (!empty) return NUF_NOEMPTY;
    return remove_entry(parent, e, d.clusters());
}

int Engine::rename(Dir &from, const Entry &e, Dir &to, const std::string &name) {
    Dir self;
    int r = e.is_dir() ? open_subdir(e, self) : 0;
    if (r != 0) return r;
    bool same_dir = from.cluster() == to.cluster();
    std::u16string u;
    if (!valid_long_name(name, &u)) return NUF_INVNAME;
    Entry made;
    if (same_dir) {
        // One sector write when the new set fits in the sector of the old short entry.
        r = from.rename_in_place(e, name, made);
        if (r <= 0) return r ? r : vol_.end_change();
    }
    // At no time do two entries hold the same clusters. The new entry lands holding nothing
    // (a directory's as an empty file), the old one goes, a moved directory's ".." names
    // its new parent, and only then does the new entry take the clusters and attributes.
    // A cut in between leaves the old name, an empty new one, or the clusters lost.
    uint32_t first = entry_cluster(e.raw, vol_.geometry().type);
    uint8_t tmpl[32];
    std::memcpy(tmpl, e.raw, 32);
    tmpl[11] &= uint8_t(~ADIRENT);
    set_entry_cluster(tmpl, 0);
    st32(tmpl + 28, 0);
    r = to.create(name, tmpl, made);
    if (r == 0) r = from.remove(e);
    if (r != 0) return r;
    if (e.is_dir() && !same_dir) {
        Entry dotdot;
        uint32_t pos = 0;
        while ((r = self.next(pos, dotdot)) == 1 && dotdot.name != "..") {}
        if (r == 1) {
            set_entry_cluster(dotdot.raw, to.is_root() ? 0 : to.cluster());
            r = self.update(dotdot, dotdot.raw);
        }
        if (r < 0) return r;
    }
    uint8_t raw[32];
    std::memcpy(raw, made.raw, 32);
    raw[11] = e.raw[11];
    set_entry_cluster(raw, first);
    std::memcpy(raw + 28, e.raw + 28, 4);
    r = to.update(made, raw);
    return r ? r : vol_.end_change();
}

int Engine::update_entry(Dir &parent, const Entry &e, const uint8_t raw[32]) {
    int r = parent.update(e, raw);
    return r ? r : vol_.end_change();
}

}  // namespace fs
