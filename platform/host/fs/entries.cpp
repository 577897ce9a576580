// The calls on names: delete (with wildcards), rename, directories made and removed,
// attributes and time stamps.
#include "api.h"
#include "le.h"
#include "names.h"

#include <cstring>

using namespace fs;
using namespace fs::api;

extern "C" {

// An exact name goes through locate and is judged on its own, while a wildcard scans the parent
// directory and applies its own rules to each match. The exact path refuses directories, volume
// labels and read-only files but lets hidden and system files go; the scan also passes over hidden
// and system ones.
STATUS NU_Delete(const CHAR *pattern) {
    Transfers transfers;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(pattern, slot, p, m);
    if (r != 0) return r;
    if (p.path.empty()) return NUF_ACCES;
    Engine &eng = *m->engine;
    std::string name = p.path.back();
    if (!has_wildcard(name)) {
        Target t;
        // The third argument is what locate answers for the root, which has no entry of its own;
        // NU_Get_Attributes passes 1 there to tell the root apart.
        r = locate(pattern, t, NUF_ACCES);
        if (r != 0) return r;
        if (t.e.is_dir() || t.e.is_volume() || (t.e.attr() & ARDONLY)) return NUF_ACCES;
        // The pair of directory cluster and slot is the key under which Engine keeps its open
        // nodes. Removing an open file would free clusters that a descriptor still reads and
        // writes.
        if (eng.is_open(t.parent.cluster(), t.e.slot)) return NUF_IN_USE;
        return eng.remove_file(t.parent, t.e);
    }
    Dir parent;
    r = eng.open_dir(Path(p.path.begin(), p.path.end() - 1), parent);
    if (r != 0) return r;
    // A file that cannot go (a damaged chain) stays and the others still go; its code is
    // the answer.
    int matched = 0, deleted = 0, failed = 0;
    uint32_t pos = 0;
    Entry e;
    while ((r = parent.next(pos, e)) == 1) {
        // Entries dropped here do not count as matched, so a pattern that meets nothing else ends
        // in NUF_NOFILE.
        if (e.is_dot() || e.is_volume() || !matches(name, e)) continue;
        matched++;
        // The entry is already counted, so a pattern that meets only a read-only file answers
        // NUF_ACCES rather than NUF_NOFILE.
        if (e.attr() & (ADIRENT | ARDONLY | AHIDDEN | ASYSTEM)) continue;
        if (eng.is_open(parent.cluster(), e.slot)) continue;
        int gone = eng.remove_file(parent, e);
        if (gone == 0) deleted++;
        else if (failed == 0) failed = gone;
    }
    if (r < 0) return r;
    // A failure outranks success: with three matches of which one is damaged, two files are gone
    // and the call still returns the damaged one's code.
    if (failed) return failed;
    if (deleted) return NU_SUCCESS;
    return matched ? NUF_ACCES : NUF_NOFILE;
}

STATUS NU_Rename(const CHAR *name, const CHAR *newname) {
    Transfers transfers;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Stamp stamp;
    int slot;
    Parsed from, to;
    Mount *m;
    int r = prepare(name, slot, from, m);
    if (r != 0) return r;
    r = parse(newname, me(slot), to);
    if (r != 0) return r;
    // Engine::rename works inside one volume by moving the directory entry and copies no file
    // data, so both names must be on the same drive.
    if (to.drive != from.drive) return NUF_BADPARM;
    if (from.path.empty() || to.path.empty()) return NUF_ACCES;
    std::string target = trim_name(to.path.back());
    if (has_wildcard(from.path.back()) || has_wildcard(target)) return NUF_INVNAME;
    if (!valid_long_name(target, nullptr)) return NUF_INVNAME;
    Engine &eng = *m->engine;
    Dir src, dst;
    Entry e, other;
    r = eng.lookup(from.path, src, e);
    if (r < 0) return r;
    if (r == 0) return NUF_NOFILE;
    if (e.is_volume()) return NUF_ACCES;
    // An open Node remembers the sector and offset of its entry, and a rename may put the entry
    // elsewhere; later size updates would then land on the wrong record.
    if (eng.is_open(src.cluster(), e.slot)) return NUF_IN_USE;
    if (e.is_dir()) {
        Path parent_to(to.path.begin(), to.path.end() - 1);
        // A directory moved below itself would be cut off from the root. For A\B renamed to
        // A\B\C\D the new parent is A\B\C, which begins with A\B, so the call is refused.
        if (prefix_of(from.path, parent_to)) return NUF_BADPARM;
        if (current_below(from.drive, from.path)) return NUF_IN_USE;
    }
    r = eng.open_dir(Path(to.path.begin(), to.path.end() - 1), dst);
    if (r != 0) return r;
    r = dst.find(target, other);
    if (r < 0) return r;
    // Finding the source's own slot is no clash, so an entry may take a name that already leads to
    // it. Any other entry found under the target name blocks the rename; nothing is overwritten.
    if (r == 1 && !(dst.cluster() == src.cluster() && other.slot == e.slot)) return NUF_EXIST;
    return eng.rename(src, e, dst, target);
}

STATUS NU_Make_Dir(const CHAR *path) {
    Transfers transfers;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Stamp stamp;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(path, slot, p, m);
    if (r != 0) return r;
    if (p.path.empty()) return NUF_EXIST;
    std::string name = trim_name(p.path.back());
    if (has_wildcard(name) || !valid_long_name(name, nullptr)) return NUF_INVNAME;
    Engine &eng = *m->engine;
    Dir parent;
    Entry e;
    // A result of 0 is the wanted one here: the name is free and parent has been opened on the
    // directory that will hold it, ready for make_dir.
    r = eng.lookup(p.path, parent, e);
    if (r < 0) return r;
    if (r == 1) return NUF_EXIST;
    return eng.make_dir(parent, name);
}

STATUS NU_Remove_Dir(const CHAR *path) {
    Transfers transfers;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Target t;
    int r = locate(path, t, NUF_ACCES);
    if (r != 0) return r;
    if (!t.e.is_dir()) return NUF_NOT_DIR;
    if (current_below(t.p.drive, t.p.path)) return NUF_IN_USE;
    // Whether the directory is empty is checked inside Engine::remove_dir, which answers
    // NUF_NOEMPTY before anything is changed.
    return t.m->engine->remove_dir(t.parent, t.e);
}

// Nothing is written, so the write inhibit is not asked.
STATUS NU_Get_Attributes(UINT8 *attr, const CHAR *path) {
    if (!attr) return NUF_BADPARM;
    Target t;
    int r = locate(path, t, 1);
    if (r == 1) {
        *attr = ADIRENT;  // the root
        return NU_SUCCESS;
    }
    if (r != 0) return r;
    *attr = t.e.attr();
    return NU_SUCCESS;
}

STATUS NU_Set_Attributes(const CHAR *path, UINT8 attr) {
    Transfers transfers;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    if (attr & (ADIRENT | AVOLUME)) return NUF_BADPARM;
    Target t;
    int r = locate(path, t, NUF_ACCES);
    if (r != 0) return r;
    uint8_t raw[32];
    std::memcpy(raw, t.e.raw, 32);
    // The directory and volume bits come from the disk and the rest from the caller. Setting
    // AHIDDEN on a directory therefore leaves it a directory, and bits absent from attr are
    // cleared.
    raw[11] = uint8_t((raw[11] & (ADIRENT | AVOLUME)) | attr);
    r = t.m->engine->update_entry(t.parent, t.e, raw);
    if (r == 0) {
        // An open file keeps its attributes in step.
        for (auto &d : st().descs)
            if (d.used && d.drive == t.p.drive && d.node->dir_cluster == t.parent.cluster() && d.node->slot == t.e.slot)
                d.node->attr = raw[11];
    }
    return r;
}

// Works on the entry that the search in statobj returned last, not on a path. A value of 0xFFFF
// leaves its field as it is.
STATUS NU_Utime(DSTAT *statobj, UINT16 access_date, UINT16 access_time, UINT16 update_date,
                UINT16 update_time, UINT16 create_date, UINT16 create_time) {
    Transfers transfers;
    (void)access_time;  // FAT keeps no access time
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Search *s = search_of(statobj);
    if (!s || !s->have_last) return NUF_BADPARM;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, s->drive, m);
    if (r != 0) return r;
    Dir d;
    r = d.open(&m->engine->volume(), s->dir_cluster);
    if (r != 0) return r;
    uint8_t raw[32];
    // The record is read afresh instead of taken from last_raw, so a size or first cluster changed
    // since the search is not written back in its old state.
    r = d.read_slot(s->last_slot, raw);
    if (r != 0) return r;
    // The slot may have been freed or reused since the search. The first 11 bytes are the short
    // name, 0xE5 marks a deleted entry and 0 the end of the directory.
    if (std::memcmp(raw, s->last_raw, 11) != 0 || raw[0] == 0xE5 || raw[0] == 0) return NUF_NOFILE;
    if (raw[11] & (ARDONLY | AHIDDEN | ASYSTEM | AVOLUME)) return NUF_ACCES;
    if (access_date != 0xFFFF) st16(raw + 18, access_date);
    if (update_time != 0xFFFF) st16(raw + 22, update_time);
    if (update_date != 0xFFFF) st16(raw + 24, update_date);
    if (create_time != 0xFFFF) st16(raw + 14, create_time);
    if (create_date != 0xFFFF) st16(raw + 16, create_date);
    Entry e;
    // Only the slot is filled in, as update_entry finds the record again by it.
    e.slot = s->last_slot;
    r = m->engine->update_entry(d, e, raw);
    // Keeps the search's copy equal to the disk, so a further call on the same statobj compares
    // against the current record.
    if (r == 0) std::memcpy(s->last_raw, raw, 32);
    return r;
}

}  // extern "C"
