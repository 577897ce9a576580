// What every file call looks up: the calling user, its drive, its path text and the entry
// the path names.
#include "api.h"
#include "names.h"

#include <cctype>
#include <cstring>

namespace fs::api {

// Turns the text of a file call into what the call works on. prepare takes the caller's record
// from me, has parse split the text into a drive and a list of name parts, then asks ready for the
// drive's mount; locate goes on to look the parts up in that mount's engine. A step that answers
// nonzero ends the chain, and that code reaches the caller. Since paths are lists of parts without
// a drive, prefix_of and current_below compare whole names, never pieces of text.
int find_user_slot(NU_TASK *task) {
    if (!task) return -1;
    for (int i = 0; i < FS_USER_SLOTS; i++) {
        if (st().users[i].task == task) {
            last_user_slot = i;
            return i;
        }
    }
    return -1;
}

User &me(int &slot) {
    slot = user_slot(caller());
    return slot >= 0 ? st().users[slot] : st().default_user;
}

// Reads just the first two characters: "c:\X" gives 2, "\X" gives -1.
int drive_of_text(const char *path) {
    if (!path || !path[0] || path[1] != ':') return -1;
    int c = std::toupper(static_cast<unsigned char>(path[0]));
    return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

// With {"A","B"} current on C:, "C:..\X" loses "C:", starts from {"A","B"}, drops "B" at ".." and
// ends as {"A","X"} on drive 2. A ".." at the root is ignored.
int parse(const char *text, const User &u, Parsed &out) {
    if (!text) return NUF_BADPARM;
    size_t len = strnlen(text, kMaxPath + 1);
    if (len > kMaxPath) return NUF_LONGPATH;
    std::string s(text, len);
    out.drive = u.default_drive;
    if (s.size() >= 2 && s[1] == ':') {
        out.drive = drive_of_text(text);
        if (out.drive < 0) return NUF_BADDRIVE;
        s.erase(0, 2);
    }
    bool absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
    out.path = absolute ? Path{} : u.cwd[out.drive];
    size_t i = 0;
    // The test is <= so that empty text still gets one pass; its empty part is skipped, leaving
    // the current directory.
    while (i <= s.size()) {
        size_t j = s.find_first_of("\\/", i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part == "..") {
            if (!out.path.empty()) out.path.pop_back();
        } else if (!part.empty() && part != ".") {
            if (part.size() > FS_MAX_LONG_NAME) return NUF_LONGPATH;
            // "A.BIN." is "A.BIN", as the volume stores it: looked up in its stored form, it
            // finds the file and does not make a second entry beside it. A pattern keeps
            // its dots ("X*." means no extension).
            if (!has_wildcard(part)) {
                part = trim_name(part);
                if (part.empty()) return NUF_INVNAME;
            }
            out.path.push_back(part);
        }
        i = j + 1;
    }
    return 0;
}

int prepare(const char *text, int &slot, Parsed &p, Mount *&m) {
    User &u = me(slot);
    int r = parse(text, u, p);
    if (r != 0) return r;
    return ready(slot, p.drive, m);
}

int locate(const char *text, Target &t, int at_root) {
    int r = prepare(text, t.slot, t.p, t.m);
    if (r != 0) return r;
    // The root has no directory entry to look up, so the caller chooses the answer for it.
    if (t.p.path.empty()) return at_root;
    r = t.m->engine->lookup(t.p.path, t.parent, t.e);
    if (r < 0) return r;
    return r == 1 ? 0 : NUF_NOFILE;
}

bool prefix_of(const Path &a, const Path &b) {
    if (a.size() > b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same_name(a[i], b[i])) return false;
    return true;
}

bool current_below(int drive, const Path &path) {
    // A path is a prefix of itself, so a current directory equal to path counts too.
    if (prefix_of(path, st().default_user.cwd[drive])) return true;
    for (auto &u : st().users)
        if (u.task && prefix_of(path, u.cwd[drive])) return true;
    return false;
}

bool matches(const std::string &pattern, const Entry &e) {
    std::string short_name = short_display(e.raw, 0);
    if (has_wildcard(pattern)) return wildcard_match(pattern, e.name) || wildcard_match(pattern, short_name);
    return same_name(pattern, e.name) || same_name(pattern, short_name);
}

}  // namespace fs::api
