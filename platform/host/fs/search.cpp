// Searches: the first and next entries of a directory that match a pattern, into the
// caller's search record.
#include "api.h"
#include "le.h"
#include "names.h"

#include <cstring>

namespace fs::api {

// Runs searches from a fixed table of records, each tied to the caller's DSTAT by its address and
// by the id stored in it. NU_Get_First sets a record up, NU_Get_Next finds it again through
// search_of and goes on from the stored position, and NU_Done frees it. When another search takes
// a record over, its owner and generation change, so the earlier DSTAT no longer finds it and its
// next step answers NUF_NOFILE.
Search *search_of(const DSTAT *ds) {
    if (!ds) return nullptr;
    uint32_t i = ds->search_id & 0xFF;
    if (i >= kSearches) return nullptr;
    Search &s = st().searches[i];
    if (!s.used || s.owner != ds || s.gen != (ds->search_id >> 8)) return nullptr;
    return &s;
}

namespace {

void fill_dstat(DSTAT *ds, const Entry &e) {
    // A volume label is 11 plain characters, so it is copied unchanged in runs of 8 and 3.
    if (e.is_volume()) {
        std::memcpy(ds->sfname, e.raw, 8);
        ds->sfname[8] = 0;
        std::memcpy(ds->fext, e.raw + 8, 3);
        ds->fext[3] = 0;
    } else {
        short_parts(e.raw, ds->sfname, ds->fext);
    }
    std::memset(ds->lfname, 0, sizeof ds->lfname);
    // Name bytes beyond FS_MAX_LONG_NAME are dropped.
    std::memcpy(ds->lfname, e.name.data(), std::min<size_t>(e.name.size(), FS_MAX_LONG_NAME));
    ds->fattribute = e.attr();
    ds->fcrcmsec = e.raw[13];
    ds->fcrtime = ld16(e.raw + 14);
    ds->fcrdate = ld16(e.raw + 16);
    ds->faccdate = ld16(e.raw + 18);
    ds->fuptime = ld16(e.raw + 22);
    ds->fupdate = ld16(e.raw + 24);
    ds->fsize = entry_size(e.raw);
}

// Steps the search to its next match: 0, NUF_NOFILE at the end, or a code.
int advance(Search &s, DSTAT *ds) {
    Mount *m = mounted(s.drive);
    if (!m) return NUF_NOFILE;
    Dir d;
    // No directory stays open between calls: it is opened anew from its cluster, and s.pos tells
    // where to go on.
    int r = d.open(&m->engine->volume(), s.dir_cluster);
    if (r != 0) return r;
    Entry e;
    while ((r = d.next(s.pos, e)) == 1) {
        if (!matches(s.pattern, e)) continue;
        fill_dstat(ds, e);
        s.have_last = true;
        s.last_slot = e.slot;
        std::memcpy(s.last_raw, e.raw, 32);
        return 0;
    }
    return r < 0 ? r : NUF_NOFILE;
}


}  // namespace
}  // namespace fs::api

using namespace fs;
using namespace fs::api;

extern "C" {

STATUS NU_Get_First(DSTAT *statobj, const CHAR *pattern) {
    if (!statobj) return NUF_BADPARM;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(pattern, slot, p, m);
    if (r != 0) return r;
    std::string pat = "*";
    std::string text(pattern);
    // "C:" and "C:\X\" name a directory and list all of it with "*". "C:\X\*.BIN" splits into the
    // directory {"X"} and the pattern "*.BIN".
    bool dir_only = text.empty() || text.back() == '\\' || text.back() == '/' ||
                    (text.size() == 2 && text[1] == ':');
    if (!dir_only) {
        // Text such as "\.." leaves no part to serve as a pattern.
        if (p.path.empty()) return NUF_NOFILE;
        pat = p.path.back();
        p.path.pop_back();
    }
    Dir d;
    r = m->engine->open_dir(p.path, d);
    if (r != 0) return r;
    // A DSTAT whose search is still running gets its own record again, not a second one.
    Search *s = search_of(statobj);
    if (!s) {
        // A free record, else the one used longest ago.
        Search *oldest = &st().searches[0];
        for (auto &c : st().searches) {
            if (!c.used) {
                oldest = &c;
                break;
            }
            if (c.age < oldest->age) oldest = &c;
        }
        s = oldest;
    }
    // Kept to 24 bits, so it survives the shift into the id; after 0xFFFFFF comes 0.
    uint32_t gen = (s->gen + 1) & 0xFFFFFF;
    *s = Search{};
    s->used = true;
    s->gen = gen;
    s->owner = statobj;
    s->drive = p.drive;
    s->dir_cluster = d.cluster();
    s->pattern = pat;
    s->age = ++st().search_clock;
    // Generation 5 in record 3 gives 0x503, from which search_of takes 3 out of the low byte and 5
    // out of the rest.
    statobj->search_id = (gen << 8) | uint32_t(s - st().searches);
    r = advance(*s, statobj);
    // Without a first match the record is free at once. A search that runs out later keeps its
    // record until NU_Done, an unmount or a takeover.
    if (r != 0) s->used = false;
    return r;
}

STATUS NU_Get_Next(DSTAT *statobj) {
    Search *s = search_of(statobj);
    if (!s) return NUF_NOFILE;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, s->drive, m);
    if (r != 0) return r;
    // Each step renews the age, so a search in use is not the first to be taken over.
    s->age = ++st().search_clock;
    return advance(*s, statobj);
}

VOID NU_Done(DSTAT *statobj) {
    Search *s = search_of(statobj);
    if (s) s->used = false;
}

}  // extern "C"
