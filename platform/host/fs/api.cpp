// The NU_ file services: users, drives opened per user, the mount table, descriptors and
// searches over the engine. The system's hooks (time stamp, lamp, write inhibit, the disk
// additions) may switch tasks, so they run before or after engine work, never inside it,
// and whatever a call found before a hook is looked up again after it.
#include "engine.h"
#include "le.h"
#include "names.h"
#include "registry.h"

#include "nu_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fs {

namespace {

// One drive for each letter: A is 0 and Z is 25.
constexpr int kDrives = 26;
constexpr int kDescriptors = 64;
// A search's index travels in the low 8 bits of DSTAT::search_id, so this may not grow past 256.
constexpr int kSearches = 32;
// Counted without the terminator, so a caller's buffer for NU_Current_Dir may need 256 bytes.
constexpr size_t kMaxPath = 255;

// A registered medium, owned here. Mounts refer to it by name, which is why register_device
// refuses a name twice.
struct DeviceRec {
    std::string name;
    std::unique_ptr<Device> dev;
    uint64_t busy_until = 0;  // the end of its last transfer, in virtual time
};

// The index in State::mounts is the drive number. While used is set, engine is present and handle
// is the index of the drive's record in State::handles.
struct Mount {
    bool used = false;
    std::string device;
    std::unique_ptr<Engine> engine;
    int handle = -1;
};

// Who has a mounted drive open. state is indexed by user slot; the default user has no slot, so
// its opens show in open_count only.
struct DiskHandle {
    bool used = false;
    char name[8] = {};
    int drive = -1;
    uint8_t state[FS_USER_SLOTS] = {};
    int open_count = 0;
};

// A null task marks a free slot; the default user's record has a null task as well. Each drive has
// its own current directory, kept as name parts from the root, and an empty one is the root.
struct User {
    NU_TASK *task = nullptr;
    uint16_t id = 0;
    int default_drive = 2;
    Path cwd[kDrives];
};

// An open file as one caller sees it. gen goes up at each open and close, so a call that let other
// tasks run can tell whether the number still means the same open file.
struct Desc {
    bool used = false;
    uint32_t gen = 0;
    int drive = 0;
    Node *node = nullptr;
    uint32_t pos = 0;
    uint16_t flags = 0;
};

// The state behind a caller's DSTAT. owner is the address of that DSTAT, so a copy of it at
// another address does not continue the search. last_slot and last_raw describe the latest match
// for NU_Utime, and the lowest age marks the record used longest ago.
struct Search {
    bool used = false;
    uint32_t gen = 0;
    const DSTAT *owner = nullptr;
    int drive = 0;
    uint32_t dir_cluster = 0;
    std::string pattern;
    uint32_t pos = 0;
    bool have_last = false;
    uint32_t last_slot = 0;
    uint8_t last_raw[32] = {};
    uint32_t age = 0;
};

// Everything the services remember between calls is held in this one object, so reset_file_system
// can start over by rebuilding it.
struct State {
    std::vector<DeviceRec> devices;
    Mount mounts[kDrives];
    DiskHandle handles[FS_DISK_HANDLES];
    User users[FS_USER_SLOTS];
    User default_user;
    uint16_t next_id = 1;
    Desc descs[kDescriptors];
    Search searches[kSearches];
    uint32_t search_clock = 0;
    UserSource source = nullptr;
    const TransferClock *clock = nullptr;
};

// Built on first use, so a call made during static initialisation already finds it constructed.
State &st() {
    static State s;
    return s;
}

// The running call's time stamp, taken before any engine work.
struct Stamp {
    // Taking the time is a hook that may switch tasks: a descriptor found before a Stamp is built
    // must be looked up again afterwards.
    Stamp() {
        FS_DATESTAMP ds{};
        pc_getsysdate(&ds);
        hold_stamp(&ds);
    }
    // Runs on every way out of the call, so an early return does not leave the stamp held.
    ~Stamp() { hold_stamp(nullptr); }
};

// A file call's transfers: the engine does its work at once; once it is done the caller
// waits until the medium has moved its sectors (each device's transfers follow those it
// already had to do), so no other task ever meets a half-done operation, and tasks of lower
// priority run during the wait as they do while the card's DMA runs. The system's hooks run
// before or after engine work, so a file call a hook makes waits at such a point too.
class Transfers {
public:
    // Needed because the deleted copy constructor below suppresses the implicit default one.
    Transfers() = default;
    ~Transfers() { settle(); }
    // Waits now (before the lamp goes off) rather than at the end.
    void settle() {
        // Without a clock until stays equal to now and nothing waits, but each device is still
        // asked for what it owes, so the debt is not left for a clock set later.
        const TransferClock *c = st().clock;
        uint64_t now = c ? c->now() : 0, until = now;
        for (DeviceRec &d : st().devices) {
            uint64_t owed = d.dev->take_owed();
            if (!owed || !c) continue;
            // Example: at now 1000 a device busy until 1400 that owes 300 ends at 1700; one idle
            // since 800 starts now and ends at 1300. The caller waits for the latest of the
            // devices it used, not for their sum.
            d.busy_until = std::max(d.busy_until, now) + owed;
            until = std::max(until, d.busy_until);
        }
        // The wait stands after the loop because other tasks run during it and may add or remove
        // devices. c cannot be null here, since until only passes now when there is a clock.
        if (until > now) c->wait_until(until);
    }
    Transfers(const Transfers &) = delete;
    Transfers &operator=(const Transfers &) = delete;
};

// The null test must come first: free slots hold a null task, so a null caller would otherwise
// match one of them.
int user_slot(NU_TASK *task) {
    if (!task) return -1;
    for (int i = 0; i < FS_USER_SLOTS; i++)
        if (st().users[i].task == task) return i;
    return -1;
}

// With no source set, or outside a task, the answer is null and the call runs as the default user.
NU_TASK *caller() { return st().source ? st().source() : nullptr; }

// The calling user: its slot (or -1 for the default user) and its record.
User &me(int &slot) {
    slot = user_slot(caller());
    return slot >= 0 ? st().users[slot] : st().default_user;
}

// Looks at the first two characters only, so "c:\LOG" gives 2. The cast is needed because toupper
// is undefined for negative char values.
int drive_of_text(const char *path) {
    if (!path || !path[0] || path[1] != ':') return -1;
    int c = std::toupper(static_cast<unsigned char>(path[0]));
    return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

// Takes any number, so the -1 of drive_of_text can be passed in unchecked and comes out as not
// mounted.
Mount *mounted(int drive) {
    if (drive < 0 || drive >= kDrives || !st().mounts[drive].used) return nullptr;
    return &st().mounts[drive];
}

// The disk record of a drive text ("X:") and the calling user's slot; null when the drive
// is not mounted.
DiskHandle *disk_of(const char *path, int &drive, int &slot) {
    drive = drive_of_text(path);
    Mount *m = mounted(drive);
    slot = user_slot(caller());
    return m ? &st().handles[m->handle] : nullptr;
}

// The drive is mounted and open for the user.
int ready(int slot, int drive, Mount *&m) {
    // The default user needs the drive mounted only. A user with a slot must have opened it, and
    // an aborted drive counts as not opened until NU_Open_Disk is called again.
    m = mounted(drive);
    if (!m) return NUF_BADDRIVE;
    if (slot >= 0 && st().handles[m->handle].state[slot] != FS_DISK_OPENED) return NUF_NOT_OPENED;
    return 0;
}

// path holds the parts from the root with "." and ".." already resolved, so it no longer depends
// on the current directory.
struct Parsed {
    int drive = 0;
    Path path;
};

// Works on the text alone and asks nothing of the volume. With the current directory \DATA\OLD,
// "..\NEW\A.BIN." starts as DATA, OLD, drops OLD, adds NEW and ends as DATA, NEW, A.BIN.
int parse(const char *text, const User &u, Parsed &out) {
    if (!text) return NUF_BADPARM;
    // Looks at 256 bytes at most, even if the text has no terminator: a length of 255 passes and
    // 256 is too long.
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
    // A relative path starts at the current directory of the drive it names, not of the default
    // drive: "D:A" is A below D's own current directory.
    out.path = absolute ? Path{} : u.cwd[out.drive];
    size_t i = 0;
    // Runs up to and including i == size, so an empty text or a closing separator gives one empty
    // part, which is skipped. For "A\B" i goes 0, 2, 4 and the loop ends.
    while (i <= s.size()) {
        size_t j = s.find_first_of("\\/", i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part == "..") {
            // At the root ".." has no effect, so a path cannot climb out of the drive.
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

// Parses a path for the calling user and checks its drive.
int prepare(const char *text, int &slot, Parsed &p, Mount *&m) {
    // On 0, m is set and the user may use the drive; on any other answer m may be unset or null.
    User &u = me(slot);
    int r = parse(text, u, p);
    if (r != 0) return r;
    return ready(slot, p.drive, m);
}

// The entry a path names, for the calling user: 0 found, NUF_NOFILE, at_root when the path
// is the root itself, or another code.
struct Target {
    // For a path that is the root, parent and e are not filled in, since the root has no entry of
    // its own.
    int slot = -1;
    Parsed p;
    Mount *m = nullptr;
    Dir parent;
    Entry e;
};

// The lookup's 1 for found becomes 0 here. That leaves 1 free for NU_Get_Attributes to pass as
// at_root and tell the root from a found entry.
int locate(const char *text, Target &t, int at_root) {
    int r = prepare(text, t.slot, t.p, t.m);
    if (r != 0) return r;
    if (t.p.path.empty()) return at_root;
    r = t.m->engine->lookup(t.p.path, t.parent, t.e);
    if (r < 0) return r;
    return r == 1 ? 0 : NUF_NOFILE;
}

// Compares whole parts, so \AB is not below \A. A path is a prefix of itself, and the root is a
// prefix of every path.
bool prefix_of(const Path &a, const Path &b) {
    if (a.size() > b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same_name(a[i], b[i])) return false;
    return true;
}

// Some user's current directory is at or below path on drive.
bool current_below(int drive, const Path &path) {
    // The default user's directory always counts. Free slots are skipped, and a user counts even
    // if it does not have the drive open.
    if (prefix_of(path, st().default_user.cwd[drive])) return true;
    for (auto &u : st().users)
        if (u.task && prefix_of(path, u.cwd[drive])) return true;
    return false;
}

// Must run while the drive is still mounted, because the nodes are given back to its engine.
// Raising gen makes a call that is waiting in a hook see that its descriptor is gone.
void close_descriptors_of(int drive) {
    Mount *m = mounted(drive);
    for (auto &d : st().descs) {
        if (!d.used || d.drive != drive) continue;
        if (m) m->engine->close_node(d.node);
        d.used = false;
        d.gen++;
    }
    // The record keeps its gen, so the next search placed in it gets a new number and the old
    // DSTAT does not match it.
    for (auto &s : st().searches)
        if (s.used && s.drive == drive) s.used = false;
}

// The drive must be mounted: m is used below without a test. An open by the default user leaves no
// slot state, so only its open files keep a drive busy.
bool drive_busy(int drive) {
    Mount *m = mounted(drive);
    for (auto &d : st().descs)
        if (d.used && d.drive == drive) return true;
    for (int i = 0; i < FS_USER_SLOTS; i++)
        if (st().users[i].task && st().handles[m->handle].state[i] == FS_DISK_OPENED) return true;
    return false;
}

// The order matters: descriptors need the engine to close, and the handle record must be cleared
// while m.handle still holds its index. Resetting the mount then destroys the engine.
void unmount_drive(int drive) {
    Mount &m = st().mounts[drive];
    close_descriptors_of(drive);
    st().handles[m.handle] = DiskHandle{};
    m = Mount{};
    // Stored directories are text and would otherwise be applied to whatever volume is mounted
    // here next.
    st().default_user.cwd[drive].clear();
    for (auto &u : st().users) u.cwd[drive].clear();
}

// The record stays in place but may change hands while a hook runs, so callers remember its gen
// and ask again after the hook.
Desc *descriptor(INT fd) {
    if (fd < 0 || fd >= kDescriptors || !st().descs[fd].used) return nullptr;
    return &st().descs[fd];
}

// Leaves search_id alone, so the DSTAT still belongs to its search afterwards.
void fill_dstat(DSTAT *ds, const Entry &e) {
    if (e.is_volume()) {
        // A volume label is one run of 11 characters, not a name and an extension, so its bytes
        // are taken over as they stand.
        std::memcpy(ds->sfname, e.raw, 8);
        ds->sfname[8] = 0;
        std::memcpy(ds->fext, e.raw + 8, 3);
        ds->fext[3] = 0;
    } else {
        short_parts(e.raw, ds->sfname, ds->fext);
    }
    std::memset(ds->lfname, 0, sizeof ds->lfname);
    std::memcpy(ds->lfname, e.name.data(), std::min<size_t>(e.name.size(), FS_MAX_LONG_NAME));
    ds->fattribute = e.attr();
    // From here the offsets are those of a FAT directory entry, whose 16-bit fields are
    // little-endian: creation at 13 to 17, last access date at 18, last write at 22 and 24.
    ds->fcrcmsec = e.raw[13];
    ds->fcrtime = ld16(e.raw + 14);
    ds->fcrdate = ld16(e.raw + 16);
    ds->faccdate = ld16(e.raw + 18);
    ds->fuptime = ld16(e.raw + 22);
    ds->fupdate = ld16(e.raw + 24);
    ds->fsize = entry_size(e.raw);
}

// A file can be asked for by its long or its short name, so a pattern that fits either one
// matches.
bool matches(const std::string &pattern, const Entry &e) {
    std::string short_name = short_display(e.raw, 0);
    if (has_wildcard(pattern)) return wildcard_match(pattern, e.name) || wildcard_match(pattern, short_name);
    return same_name(pattern, e.name) || same_name(pattern, short_name);
}

// The id holds the slot in its low 8 bits and the generation above: 0x503 is slot 3, generation 5.
// Slot, owner and generation must all agree, which turns away a DSTAT whose record was given to
// another search.
Search *search_of(const DSTAT *ds) {
    if (!ds) return nullptr;
    uint32_t i = ds->search_id & 0xFF;
    if (i >= kSearches) return nullptr;
    Search &s = st().searches[i];
    if (!s.used || s.owner != ds || s.gen != (ds->search_id >> 8)) return nullptr;
    return &s;
}

// Steps the search to its next match: 0, NUF_NOFILE at the end, or a code.
int advance(Search &s, DSTAT *ds) {
    // The directory is opened anew for each step and only s.pos carries over, so a search holds
    // nothing of the engine between calls. If the drive has gone, the search simply ends.
    Mount *m = mounted(s.drive);
    if (!m) return NUF_NOFILE;
    Dir d;
    int r = d.open(&m->engine->volume(), s.dir_cluster);
    if (r != 0) return r;
    Entry e;
    while ((r = d.next(s.pos, e)) == 1) {
        if (!matches(s.pattern, e)) continue;
        fill_dstat(ds, e);
        // Remembered for NU_Utime. When no further match is found these fields and ds keep the
        // previous one.
        s.have_last = true;
        s.last_slot = e.slot;
        std::memcpy(s.last_raw, e.raw, 32);
        return 0;
    }
    return r < 0 ? r : NUF_NOFILE;
}

}  // namespace

// ---- registry ---------------------------------------------------------------------------

int register_device(const std::string &name, std::unique_ptr<Device> dev) {
    if (find_device(name)) return NUF_MOUNT_IN_USE;
    // The "UMA" prefix marks a USB medium and every other name gets the SD timing. compare is
    // harmless on names shorter than three characters; they just do not match.
    dev->set_timing(name.compare(0, 3, "UMA") == 0 ? kUsbTiming : kSdTiming);
    st().devices.push_back({name, std::move(dev), 0});
    // The lamp is a hook that may switch tasks, so it comes after the device is fully registered.
    if (name.compare(0, 3, "UMA") == 0) usbLampOn();
    return 0;
}

int remove_device(const std::string &name) {
    auto &devs = st().devices;
    for (size_t i = 0; i < devs.size(); i++) {
        if (devs[i].name != name) continue;
        // The device is told first, before its drive is aborted and the engine closes the files on
        // it.
        devs[i].dev->remove();
        for (int d = 0; d < kDrives; d++) {
            if (!st().mounts[d].used || st().mounts[d].device != name) continue;
            char text[4] = {char('A' + d), ':', 0, 0};
            // Aborting needs the drive still mounted and calls a hook that may let another task
            // unmount it. The mount is therefore checked again before unmount_drive.
            NU_Disk_Abort(text);
            if (st().mounts[d].used && st().mounts[d].device == name) unmount_drive(d);
        }
        // The lamp hook may have switched tasks: find the record again.
        for (size_t k = 0; k < devs.size(); k++) {
            if (devs[k].name == name) {
                // Erasing destroys the Device, so it has to follow the unmounting of the engine
                // that was mounted on a pointer to it.
                devs.erase(devs.begin() + long(k));
                break;
            }
        }
        if (name.compare(0, 3, "UMA") == 0) usbLampOff();
        return 0;
    }
    return NUF_NO_DEVICE;
}

// The registry keeps ownership. The pointer survives the list growing, since the records hold the
// device by pointer, but not remove_device.
Device *find_device(const std::string &name) {
    for (auto &d : st().devices)
        if (d.name == name) return d.dev.get();
    return nullptr;
}

// Without a source every call runs as the default user.
void set_user_source(UserSource source) { st().source = source; }

// A null clock turns the waiting off; the clock is not owned and must outlive its use here.
void set_transfer_clock(const TransferClock *clock) { st().clock = clock; }

// The source and the clock survive the reset. Devices, users, descriptors and searches are lost,
// so devices must be registered again.
void reset_file_system() {
    UserSource keep = st().source;
    const TransferClock *clock = st().clock;
    for (int d = 0; d < kDrives; d++)
        if (st().mounts[d].used) unmount_drive(d);
    // Destroyed and rebuilt in the same storage, so st() goes on returning the same object.
    st().~State();
    new (&st()) State();
    st().source = keep;
    st().clock = clock;
}

}  // namespace fs

using namespace fs;

extern "C" {

// ---- users ------------------------------------------------------------------------------

STATUS NU_Become_File_User(VOID) {
    // A second call by the same task succeeds and changes nothing. A new user starts with every
    // drive closed and has to open those it needs.
    NU_TASK *task = caller();
    if (!task) return NUF_BAD_USER;
    if (user_slot(task) >= 0) return NU_SUCCESS;
    for (int i = 0; i < FS_USER_SLOTS; i++) {
        User &u = st().users[i];
        if (u.task) continue;
        u = User{};
        u.task = task;
        // The 16-bit counter wraps from 65535 to 0, and 0 means no user in fs_task_map_entry, so
        // it is skipped.
        if (st().next_id == 0) st().next_id = 1;
        u.id = st().next_id++;
        for (auto &h : st().handles) h.state[i] = FS_DISK_CLOSED;
        return NU_SUCCESS;
    }
    return NUF_NO_USERS;
}

STATUS NU_Check_File_User(VOID) { return user_slot(caller()) >= 0 ? NU_SUCCESS : NUF_BAD_USER; }

VOID NU_Release_File_User(VOID) {
    int slot = user_slot(caller());
    if (slot < 0) return;
    // Takes back this user's share of each drive's open count before the slot is freed.
    // Descriptors record no user, so files it opened stay open until closed or until the drive is
    // aborted or unmounted.
    for (auto &h : st().handles) {
        if (h.used && h.state[slot] == FS_DISK_OPENED && h.open_count > 0) h.open_count--;
        h.state[slot] = FS_DISK_CLOSED;
    }
    st().users[slot] = User{};
}

// ---- drives -----------------------------------------------------------------------------

STATUS NU_Open_Disk(const CHAR *path) {
    // Each user may open a drive once. The default user has no state to check, so its opens are
    // only counted.
    int drive, slot;
    DiskHandle *hp = disk_of(path, drive, slot);
    if (!hp) return NUF_BADDRIVE;
    DiskHandle &h = *hp;
    if (slot >= 0) {
        if (h.state[slot] == FS_DISK_OPENED) return NUF_ALREADY_OPEN;
        // Set before the current directory is changed below, because NU_Set_Current_Dir refuses a
        // drive that the user does not have open.
        h.state[slot] = FS_DISK_OPENED;
    }
    h.open_count++;
    STATUS r = fs_disk_open_addition(drive, path);
    if (r != 0) return r;
    char root[4] = {char('A' + drive), ':', '\\', 0};
    return NU_Set_Current_Dir(root);
}

STATUS NU_Close_Disk(const CHAR *path) {
    int drive, slot;
    DiskHandle *hp = disk_of(path, drive, slot);
    if (!hp) return NUF_BADDRIVE;
    DiskHandle &h = *hp;
    if (slot >= 0) {
        if (h.state[slot] != FS_DISK_OPENED) {
            // This turns an aborted drive into a closed one. The count is not touched, as the
            // abort has already set it to 0.
            h.state[slot] = FS_DISK_CLOSED;
            return NUF_NOT_OPENED;
        }
        h.state[slot] = FS_DISK_CLOSED;
    }
    if (h.open_count > 0) h.open_count--;
    fs_disk_close_addition(drive, path);
    return NU_SUCCESS;
}

// The drive stays mounted, but its files and searches are ended. A drive that is not mounted
// counts as success. Users must call NU_Open_Disk again before they can go on.
STATUS NU_Disk_Abort(const CHAR *path) {
    int drive = drive_of_text(path);
    Mount *m = mounted(drive);
    if (!m) return NU_SUCCESS;
    DiskHandle &h = st().handles[m->handle];
    for (int i = 0; i < FS_USER_SLOTS; i++)
        if (h.state[i] == FS_DISK_OPENED) h.state[i] = FS_DISK_ABORTED;
    h.open_count = 0;
    close_descriptors_of(drive);
    // The hook runs last, when no descriptor of the drive is left for a task it switches to.
    fs_disk_abort_addition(drive, path);
    return NU_SUCCESS;
}

STATUS NU_Set_Default_Drive(INT drive) {
    if (drive < 0 || drive >= kDrives) return NUF_BADDRIVE;
    int slot;
    // The drive must already be open for the user, so it cannot be made the default before
    // NU_Open_Disk.
    User &u = me(slot);
    Mount *m;
    int r = ready(slot, drive, m);
    if (r != 0) return r;
    u.default_drive = drive;
    return NU_SUCCESS;
}

INT NU_Get_Default_Drive(VOID) {
    int slot;
    return me(slot).default_drive;
}

STATUS NU_Set_Current_Dir(const CHAR *path) {
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(path, slot, p, m);
    if (r != 0) return r;
    Dir d;
    // The directory is opened only to prove that it can be; the stored path is the parsed text, in
    // the letters the caller used.
    r = m->engine->open_dir(p.path, d);
    if (r != 0) return r;
    int s2;
    me(s2).cwd[p.drive] = p.path;
    return NU_SUCCESS;
}

STATUS NU_Current_Dir(const CHAR *drive, CHAR *path) {
    if (!path) return NUF_BADPARM;
    int slot;
    User &u = me(slot);
    // A null or empty drive text means the user's default drive.
    int d = drive && drive[0] ? drive_of_text(drive) : u.default_drive;
    Mount *m;
    int r = ready(slot, d, m);
    if (r != 0) return r;
    std::string s = "\\";
    // The answer has no drive letter and always ends in a backslash: DATA, LOG gives "\DATA\LOG\"
    // and the root gives "\".
    for (auto &c : u.cwd[d]) s += c + "\\";
    if (s.size() > kMaxPath) return NUF_LONGPATH;
    std::memcpy(path, s.c_str(), s.size() + 1);
    return NU_SUCCESS;
}

// ---- files ------------------------------------------------------------------------------

INT NU_Open(const CHAR *path, UINT16 flag, UINT16 mode) {
    // Declared before the Stamp and so destroyed after it: the stamp is given back before the wait
    // in which other tasks run.
    Transfers transfers;
    // A create or a truncate writes the disk: the write inhibit answers first.
    if (flag & (PO_CREAT | PO_TRUNC)) {
        INT inhibit = readInhibitDisk();
        if (inhibit != 0) return inhibit;
    }
    Stamp stamp;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(path, slot, p, m);
    if (r != 0) return r;
    // The low two bits are the access: 0 reads only, 1 and 2 write, and 3 is refused.
    unsigned access = flag & 3;
    if (access == 3) return NUF_BADPARM;
    bool writing = access != 0;
    if ((flag & PO_TRUNC) && !writing) return NUF_ACCES;
    if (p.path.empty()) return NUF_ACCES;
    std::string name = trim_name(p.path.back());
    if (has_wildcard(name)) return NUF_INVNAME;
    // The number is found before the engine creates anything, so a full table does not leave a new
    // empty file behind. No hook runs from here on, so the slot is still free when it is filled
    // in.
    int fd = -1;
    for (int i = 0; i < kDescriptors && fd < 0; i++)
        if (!st().descs[i].used) fd = i;
    if (fd < 0) return NUF_PEMFILE;
    Engine &eng = *m->engine;
    Dir parent;
    Entry e;
    r = eng.lookup(p.path, parent, e);
    if (r < 0) return r;
    if (r == 1) {
        if (e.is_dir() || e.is_volume()) return NUF_ACCES;
        if ((flag & PO_CREAT) && (flag & PO_EXCL)) return NUF_EXIST;
        if (writing && (e.attr() & ARDONLY)) return NUF_ACCES;
    } else {
        if (!(flag & PO_CREAT)) return NUF_NOFILE;
        uint8_t attr = ARCHIVE;
        // Read permission without write permission makes the new file read-only. The descriptor
        // being opened may still write to it, since the read-only test applies to files that
        // already exist.
        if ((mode & PS_IREAD) && !(mode & PS_IWRITE)) attr |= ARDONLY;
        r = eng.create_file(parent, name, attr, e);
        if (r != 0) return r;
    }
    // Must be asked before open_node, which itself makes the file open. A file is identified by
    // its directory's cluster and its slot there.
    bool shared = eng.is_open(parent.cluster(), e.slot);
    Node *n = eng.open_node(parent, e, r);
    if (!n) return r;
    // Refused both ways: when an earlier opener wants the file alone, and when this one does but
    // others have it open.
    if ((shared && (n->exclusive || (flag & PO_NOSHAREANY)))) {
        eng.close_node(n);
        return NUF_SHARE;
    }
    if (flag & PO_NOSHAREANY) n->exclusive = true;
    // Cut only after the sharing test, so a refused open leaves the contents alone.
    if (flag & PO_TRUNC) {
        r = eng.truncate(n, 0);
        if (r != 0) {
            eng.close_node(n);
            return r;
        }
    }
    Desc &d = st().descs[fd];
    d.used = true;
    // Together with the step at close this gives each opening its own number, even when the slot
    // is used again at once.
    d.gen++;
    d.drive = p.drive;
    d.node = n;
    d.pos = 0;
    d.flags = flag;
    return fd;
}

INT32 NU_Read(INT fd, CHAR *buffer, INT32 count) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_WRONLY) return NUF_ACCES;
    if (!buffer || count < 0) return NUF_BADPARM;
    // Kept across the lamp hook, during which another task may close this file and open another
    // under the same number.
    uint32_t gen = d->gen;
    access_lamp(1);
    int64_t n = NUF_BADFILE;
    d = descriptor(fd);
    // If the file has gone meanwhile, n keeps NUF_BADFILE and the code still runs on to switch the
    // lamp off.
    if (d && d->gen == gen && (m = mounted(d->drive)) != nullptr) {
        n = m->engine->read(d->node, d->pos, reinterpret_cast<uint8_t *>(buffer), uint32_t(count));
        // Moves by what was really read; a negative n is an error code and leaves the position
        // alone.
        if (n > 0) d->pos += uint32_t(n);
    }
    transfers.settle();
    access_lamp(0);
    return INT32(n);
}

INT32 NU_Write(INT fd, const CHAR *buffer, INT32 count) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    // The inhibit, lamp and stamp hooks may all switch tasks, so the descriptor is checked against
    // this number after each group of them.
    uint32_t gen = d->gen;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    d = descriptor(fd);
    if (!d || d->gen != gen) return NUF_BADFILE;
    int slot = user_slot(caller());
    Mount *m;
    int r = ready(slot, d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_RDONLY) return NUF_ACCES;
    if (!buffer || count < 0) return NUF_BADPARM;
    access_lamp(1);
    int64_t n = NUF_BADFILE;
    {
        // The block ends the stamp before settle, so it is not held while other tasks run during
        // the wait.
        Stamp stamp;
        d = descriptor(fd);
        if (d && d->gen == gen && (m = mounted(d->drive)) != nullptr) {
            // Done at every write, so appended data goes to the present end even after a seek or
            // when another descriptor has made the file longer.
            if (d->flags & PO_APPEND) d->pos = d->node->size;
            n = m->engine->write(d->node, d->pos, reinterpret_cast<const uint8_t *>(buffer), uint32_t(count));
            if (n > 0) d->pos += uint32_t(n);
        }
    }
    transfers.settle();
    access_lamp(0);
    return INT32(n);
}

INT32 NU_Seek(INT fd, INT32 offset, INT16 origin) {
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    if (d->node->damaged) return NUF_IO_ERROR;
    // 64 bits, so that adding the offset cannot overflow before the range test.
    int64_t base;
    switch (origin) {
    case PSEEK_SET: base = 0; break;
    case PSEEK_CUR: base = d->pos; break;
    case PSEEK_END: base = d->node->size; break;
    default: return NUF_BADPARM;
    }
    int64_t to = base + offset;
    // A position may be at the end but not past it. With size 100, PSEEK_END and -10 give 90,
    // while +1 gives 101 and is refused. INT32_MAX limits it too, as the answer is an INT32.
    if (to < 0 || to > int64_t(d->node->size) || to > INT32_MAX) return NUF_BADPARM;
    d->pos = uint32_t(to);
    return INT32(to);
}

// Does not ask whether the user has the drive open, so a file can still be closed after
// NU_Close_Disk.
STATUS NU_Close(INT fd) {
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    Mount *m = mounted(d->drive);
    if (m) {
        // The exclusive mark goes with the last reference, so it does not outlast the opener that
        // asked for it.
        if (d->node->exclusive && d->node->refs == 1) d->node->exclusive = false;
        m->engine->close_node(d->node);
    }
    d->used = false;
    d->gen++;
    return NU_SUCCESS;
}

// Only checks the descriptor; nothing is written here.
STATUS NU_Flush(INT fd) { return descriptor(fd) ? NU_SUCCESS : NUF_BADFILE; }

STATUS NU_Truncate(INT fd, INT32 offset) {
    Transfers transfers;
    Desc *d = descriptor(fd);
    if (!d) return NUF_BADFILE;
    uint32_t gen = d->gen;
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    Stamp stamp;
    // The hooks may have let another task close the file or open another one.
    d = descriptor(fd);
    if (!d || d->gen != gen) return NUF_BADFILE;
    Mount *m;
    int r = ready(user_slot(caller()), d->drive, m);
    if (r != 0) return r;
    if ((d->flags & 3) == PO_RDONLY) return NUF_ACCES;
    // Can shorten a file but not lengthen it; an offset equal to the size is allowed.
    if (offset < 0 || uint32_t(offset) > d->node->size) return NUF_BADPARM;
    r = m->engine->truncate(d->node, uint32_t(offset));
    // Pulls this descriptor's position back to the new end if it lay beyond: position 80 in a file
    // cut to 50 becomes 50.
    if (r == 0 && d->pos > uint32_t(offset)) d->pos = uint32_t(offset);
    return r;
}

// ---- names ------------------------------------------------------------------------------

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
    // A plain name must be deletable, and the reason it is not is answered at once. The pattern
    // branch passes over such files instead.
    if (!has_wildcard(name)) {
        Target t;
        r = locate(pattern, t, NUF_ACCES);
        if (r != 0) return r;
        if (t.e.is_dir() || t.e.is_volume() || (t.e.attr() & ARDONLY)) return NUF_ACCES;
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
        // Dot entries and volume labels do not count as matches, so a directory holding nothing
        // else answers NUF_NOFILE for "*".
        if (e.is_dot() || e.is_volume() || !matches(name, e)) continue;
        matched++;
        // These do count as matches but are left alone, as are open files.
        if (e.attr() & (ADIRENT | ARDONLY | AHIDDEN | ASYSTEM)) continue;
        if (eng.is_open(parent.cluster(), e.slot)) continue;
        int gone = eng.remove_file(parent, e);
        if (gone == 0) deleted++;
        else if (failed == 0) failed = gone;
    }
    if (r < 0) return r;
    // The first failure outranks any success: with three files deleted and one damaged, the answer
    // is the damaged one's code. With nothing deleted, NUF_ACCES says that matches were there and
    // NUF_NOFILE that there were none.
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
    // The new name is resolved on its own, from the default drive. With C as default, renaming
    // "D:A" to "B" names two drives and is refused.
    r = parse(newname, me(slot), to);
    if (r != 0) return r;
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
    if (eng.is_open(src.cluster(), e.slot)) return NUF_IN_USE;
    if (e.is_dir()) {
        Path parent_to(to.path.begin(), to.path.end() - 1);
        // A directory cannot move below itself, which would cut it off from the tree: \A to \A\B\C
        // is refused because \A is a prefix of \A\B. Renaming \A to \a passes, since its new
        // parent is the root.
        if (prefix_of(from.path, parent_to)) return NUF_BADPARM;
        // Current directories are stored as text and would point to a name that is no longer
        // there.
        if (current_below(from.drive, from.path)) return NUF_IN_USE;
    }
    r = eng.open_dir(Path(to.path.begin(), to.path.end() - 1), dst);
    if (r != 0) return r;
    r = dst.find(target, other);
    if (r < 0) return r;
    // Finding the entry itself is no clash, so a name can be changed in upper and lower case only.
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
    // The root always exists and has no name to create.
    if (p.path.empty()) return NUF_EXIST;
    std::string name = trim_name(p.path.back());
    if (has_wildcard(name) || !valid_long_name(name, nullptr)) return NUF_INVNAME;
    Engine &eng = *m->engine;
    Dir parent;
    Entry e;
    // An answer of 0 leaves parent open on the directory that is to hold the new name.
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
    // Every user's current directory counts, not just the caller's, and so does one further down
    // the tree.
    if (current_below(t.p.drive, t.p.path)) return NUF_IN_USE;
    return t.m->engine->remove_dir(t.parent, t.e);
}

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
    // Whether an entry is a directory or a label cannot be changed by a caller; the bits are kept
    // from the old entry below.
    if (attr & (ADIRENT | AVOLUME)) return NUF_BADPARM;
    Target t;
    int r = locate(path, t, NUF_ACCES);
    if (r != 0) return r;
    uint8_t raw[32];
    std::memcpy(raw, t.e.raw, 32);
    // Byte 11 of the entry is its attributes. A directory, 0x10, given hidden, 0x02, becomes 0x12.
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

STATUS NU_Utime(DSTAT *statobj, UINT16 access_date, UINT16 access_time, UINT16 update_date,
                UINT16 update_time, UINT16 create_date, UINT16 create_time) {
    Transfers transfers;
    (void)access_time;  // FAT keeps no access time
    INT inhibit = readInhibitDisk();
    if (inhibit != 0) return inhibit;
    // The file is named by the latest match of a search, not by a path, so NU_Get_First must have
    // succeeded and NU_Done must not have been called yet.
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
    r = d.read_slot(s->last_slot, raw);
    if (r != 0) return r;
    // The slot may have been freed or given to another file since the match. The 11 bytes of the
    // short name must still agree; a first byte of 0xE5 marks a deleted entry and 0 an unused one.
    if (std::memcmp(raw, s->last_raw, 11) != 0 || raw[0] == 0xE5 || raw[0] == 0) return NUF_NOFILE;
    if (raw[11] & (ARDONLY | AHIDDEN | ASYSTEM | AVOLUME)) return NUF_ACCES;
    // 0xFFFF leaves a field as it is, here and in the four lines below.
    if (access_date != 0xFFFF) st16(raw + 18, access_date);
    if (update_time != 0xFFFF) st16(raw + 22, update_time);
    if (update_date != 0xFFFF) st16(raw + 24, update_date);
    if (create_time != 0xFFFF) st16(raw + 14, create_time);
    if (create_date != 0xFFFF) st16(raw + 16, create_date);
    Entry e;
    e.slot = s->last_slot;
    r = m->engine->update_entry(d, e, raw);
    if (r == 0) std::memcpy(s->last_raw, raw, 32);
    return r;
}

// ---- search -----------------------------------------------------------------------------

STATUS NU_Get_First(DSTAT *statobj, const CHAR *pattern) {
    if (!statobj) return NUF_BADPARM;
    int slot;
    Parsed p;
    Mount *m;
    int r = prepare(pattern, slot, p, m);
    if (r != 0) return r;
    std::string pat = "*";
    std::string text(pattern);
    // A text that names only a directory, such as "D:" or "\LOG\", lists all of it. Otherwise the
    // last part is the pattern: "C:\LOG\*.TXT" looks for "*.TXT" in \LOG.
    bool dir_only = text.empty() || text.back() == '\\' || text.back() == '/' ||
                    (text.size() == 2 && text[1] == ':');
    if (!dir_only) {
        if (p.path.empty()) return NUF_NOFILE;
        pat = p.path.back();
        p.path.pop_back();
    }
    Dir d;
    r = m->engine->open_dir(p.path, d);
    if (r != 0) return r;
    // A DSTAT whose search is still live gets its own record back, so starting again without
    // NU_Done uses up no further one.
    Search *s = search_of(statobj);
    if (!s) {
        // A free record, else the one used longest ago.
        Search *oldest = &st().searches[0];
        for (auto &c : st().searches) {
            if (!c.used) {
                oldest = &c;
                break;
            }
            // A search that loses its record this way ends quietly: its owner's next NU_Get_Next
            // answers NUF_NOFILE.
            if (c.age < oldest->age) oldest = &c;
        }
        s = oldest;
    }
    // Taken before the record is cleared, and cut to the 24 bits that fit above the slot in
    // search_id.
    uint32_t gen = (s->gen + 1) & 0xFFFFFF;
    *s = Search{};
    s->used = true;
    s->gen = gen;
    s->owner = statobj;
    s->drive = p.drive;
    s->dir_cluster = d.cluster();
    s->pattern = pat;
    s->age = ++st().search_clock;
    statobj->search_id = (gen << 8) | uint32_t(s - st().searches);
    r = advance(*s, statobj);
    // A search without a first match frees its record at once and needs no NU_Done.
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
    // Renewed at each step, so searches in use are the last to lose their record. One that has
    // reached its end keeps its record until NU_Done or until it is displaced.
    s->age = ++st().search_clock;
    return advance(*s, statobj);
}

VOID NU_Done(DSTAT *statobj) {
    // A DSTAT whose search has already ended or been displaced is ignored, so this cannot end
    // another caller's search.
    Search *s = search_of(statobj);
    if (s) s->used = false;
}

// ---- space, mounts and devices ----------------------------------------------------------

STATUS NU_FreeSpace(const CHAR *drive, UINT8 *secpcluster, UINT16 *bytepsec, UINT32 *freecluster,
                    UINT32 *totalcluster) {
    int slot = user_slot(caller());
    Mount *m;
    // A missing or malformed drive text gives -1 and so NUF_BADDRIVE; the default drive is not
    // used here. Result pointers may be null.
    int r = ready(slot, drive_of_text(drive), m);
    if (r != 0) return r;
    const Volume &v = m->engine->volume();
    if (secpcluster) *secpcluster = UINT8(v.geometry().sectors_per_cluster);
    if (bytepsec) *bytepsec = UINT16(kSectorSize);
    // What a write can still get: on FAT12 the few free clusters we never allocate (their
    // FAT entry straddles two sectors) do not count, so a full disk reads 0 here.
    if (freecluster) *freecluster = v.usable_free_clusters();
    if (totalcluster) *totalcluster = v.geometry().clusters;
    return NU_SUCCESS;
}

STATUS NU_List_Mount(MNT_LIST_S **list) {
    if (!list) return NUF_BADPARM;
    *list = nullptr;
    // tail points to the link to fill next, which keeps the list in drive order. The caller owns
    // the entries and gives them back with NU_Free_List.
    MNT_LIST_S **tail = list;
    for (int d = 0; d < kDrives; d++) {
        if (!st().mounts[d].used) continue;
        // Zeroed memory gives the last entry its null next, and keeps dev_name terminated when
        // strncpy cuts a long name.
        auto *e = static_cast<MNT_LIST_S *>(std::calloc(1, sizeof(MNT_LIST_S)));
        if (!e) {
            // Frees the entries made so far and leaves the caller's pointer null.
            NU_Free_List(reinterpret_cast<VOID **>(list));
            return NU_NO_MEMORY;
        }
        e->mnt_name[0] = char('A' + d);
        std::strncpy(e->dev_name, st().mounts[d].device.c_str(), sizeof e->dev_name - 1);
        std::strcpy(e->fs_name, "FAT");
        *tail = e;
        tail = &e->next;
    }
    return NU_SUCCESS;
}

STATUS NU_List_Device(DEV_LIST_S **list) {
    if (!list) return NUF_BADPARM;
    *list = nullptr;
    DEV_LIST_S **tail = list;
    // In order of registration, whether or not a device is mounted.
    for (auto &dev : st().devices) {
        auto *e = static_cast<DEV_LIST_S *>(std::calloc(1, sizeof(DEV_LIST_S)));
        if (!e) {
            NU_Free_List(reinterpret_cast<VOID **>(list));
            return NU_NO_MEMORY;
        }
        std::strncpy(e->dev_name, dev.name.c_str(), sizeof e->dev_name - 1);
        *tail = e;
        tail = &e->next;
    }
    return NU_SUCCESS;
}

STATUS NU_Free_List(VOID **list) {
    if (!list) return NUF_BADPARM;
    // Both list kinds start with their next pointer.
    struct Link {
        // Must stay the first member in both MNT_LIST_S and DEV_LIST_S, as the entries are walked
        // through this type.
        Link *next;
    };
    Link *l = static_cast<Link *>(*list);
    while (l) {
        // Read before the entry is freed, since it lies inside it.
        Link *n = l->next;
        std::free(l);
        l = n;
    }
    *list = nullptr;
    return NU_SUCCESS;
}

STATUS NU_Mount_File_System(const CHAR *fs_name, const CHAR *mount_point, const CHAR *dev_name,
                            VOID *config) {
    (void)config;
    if (!fs_name || !mount_point || !dev_name) return NUF_BADPARM;
    if (std::strcmp(fs_name, "FAT") != 0) return NUF_NO_FS;
    int c = std::toupper(static_cast<unsigned char>(mount_point[0]));
    // Accepts "C" and "C:" in either case but not "C:\".
    if (c < 'A' || c > 'Z' || (mount_point[1] && !(mount_point[1] == ':' && !mount_point[2])))
        return NUF_BADPARM;
    int drive = c - 'A';
    if (mounted(drive)) return NUF_MOUNT_IN_USE;
    // A device can be mounted on one drive at a time.
    for (auto &mt : st().mounts)
        if (mt.used && mt.device == dev_name) return NUF_MOUNT_IN_USE;
    int handle = -1;
    for (int i = 0; i < FS_DISK_HANDLES && handle < 0; i++)
        if (!st().handles[i].used) handle = i;
    if (handle < 0) return NUF_MOUNT_FULL;
    Device *dev = find_device(dev_name);
    if (!dev) return NUF_NO_DEVICE;
    // The engine mounts the device before any table is changed, so a failed mount leaves no trace
    // and the engine is destroyed on return.
    auto eng = std::make_unique<Engine>();
    int r = eng->mount(dev);
    if (r != 0) return r;
    Mount &m = st().mounts[drive];
    m.used = true;
    m.device = dev_name;
    m.engine = std::move(eng);
    m.handle = handle;
    DiskHandle &h = st().handles[handle];
    // No user has the new drive open yet; each has to call NU_Open_Disk first.
    h = DiskHandle{};
    h.used = true;
    h.drive = drive;
    h.name[0] = char('A' + drive);
    h.name[1] = ':';
    st().default_user.cwd[drive].clear();
    for (auto &u : st().users) u.cwd[drive].clear();
    return NU_SUCCESS;
}

STATUS NU_Unmount_File_System(const CHAR *mount_point) {
    if (!mount_point) return NUF_BADPARM;
    // Only the first letter counts here; the rest of the text is not looked at.
    int c = std::toupper(static_cast<unsigned char>(mount_point[0]));
    int drive = (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
    if (!mounted(drive)) return NUF_BADDRIVE;
    // Refused while a file or a user has the drive open. The test relies on the mounted check just
    // above.
    if (drive_busy(drive)) return NUF_DRIVE_OPEN;
    unmount_drive(drive);
    return NU_SUCCESS;
}

// ---- tables for the diagnostic dumps ----------------------------------------------------

UINT16 fs_task_map_entry(INT index) {
    if (index < 0 || index >= FS_TASK_MAP_SIZE) return 0;
    // Ids are never 0, so 0 stands for a free slot.
    return st().users[index].task ? st().users[index].id : 0;
}

NU_TASK *fs_user_task(INT slot) {
    if (slot < 0 || slot >= FS_USER_SLOTS) return nullptr;
    return st().users[slot].task;
}

const CHAR *fs_disk_handle_name(INT index) {
    if (index < 0 || index >= FS_DISK_HANDLES) return "";
    // Points into the live table, so the text changes when the record is freed or given to another
    // drive.
    return st().handles[index].name;
}

UINT8 fs_disk_handle_user_state(INT index, INT slot) {
    if (index < 0 || index >= FS_DISK_HANDLES || slot < 0 || slot >= FS_USER_SLOTS) return 0;
    return st().handles[index].state[slot];
}

INT fs_disk_handle_open_count(INT index) {
    if (index < 0 || index >= FS_DISK_HANDLES) return 0;
    return st().handles[index].open_count;
}

// Handles are given out as the first free record, not by letter: if D is mounted first it has
// handle 0.
INT fs_disk_handle_of_drive(INT drive) {
    Mount *m = mounted(drive);
    return m ? m->handle : -1;
}

}  // extern "C"
