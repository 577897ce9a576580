// The NU_ file services' shared tables and helpers, for the files that hold the calls
// (users, disks, mounts, files, entries, search): internal to the file system.
//
// The system's hooks (time stamp, lamp, write inhibit, the disk additions) may switch tasks,
// so they run before or after engine work, never inside it, and whatever a call found before
// a hook is looked up again after it.
#ifndef TARN_FS_API_H
#define TARN_FS_API_H

#include "engine.h"
#include "registry.h"

#include "nu_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fs::api {

constexpr int kDrives = 26;
constexpr int kDescriptors = 64;
constexpr int kSearches = 32;
constexpr size_t kMaxPath = 255;

struct DeviceRec {
    std::string name;
    std::unique_ptr<Device> dev;
    uint64_t busy_until = 0;  // the end of its last transfer, in virtual time
};

struct Mount {
    bool used = false;
    std::string device;
    std::unique_ptr<Engine> engine;
    int handle = -1;
};

struct DiskHandle {
    bool used = false;
    char name[8] = {};
    int drive = -1;
    uint8_t state[FS_USER_SLOTS] = {};
    int open_count = 0;
};

struct User {
    NU_TASK *task = nullptr;
    uint16_t id = 0;
    int default_drive = 2;
    Path cwd[kDrives];
};

struct Desc {
    bool used = false;
    uint32_t gen = 0;
    int drive = 0;
    Node *node = nullptr;
    uint32_t pos = 0;
    uint16_t flags = 0;
};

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

inline State &st() {
    static State s;
    return s;
}

// The running call's time stamp, taken before any engine work.
struct Stamp : HeldStamp {
    Stamp();
};

// A file call's transfers: the engine does its work at once; once it is done the caller
// waits until the medium has moved its sectors (each device's transfers follow those it
// already had to do), so no other task ever meets a half-done operation, and tasks of lower
// priority run during the wait as they do while the card's DMA runs. The system's hooks run
// before or after engine work, so a file call a hook makes waits at such a point too.
class Transfers {
public:
    Transfers() = default;
    ~Transfers() {
        if (!settled_) settle();
    }
    // Waits now (before the lamp goes off) rather than at the end; what follows in the call
    // (the lamp hook) moves no sectors of this call.
    void settle();
    Transfers(const Transfers &) = delete;
    Transfers &operator=(const Transfers &) = delete;

private:
    bool settled_ = false;
};

// The file user's slot of a task (-1: none). A copy asks hundreds of thousands of times for
// the same user: the slot found last is looked at first (a task holds one slot at most).
int find_user_slot(NU_TASK *task);
inline int last_user_slot = 0;
inline int user_slot(NU_TASK *task) {
    if (task && st().users[last_user_slot].task == task) return last_user_slot;
    return find_user_slot(task);
}
inline NU_TASK *caller() { return st().source ? st().source() : nullptr; }
// The calling user: its slot (or -1 for the default user) and its record.
User &me(int &slot);
// The drive of a text beginning "X:", -1 when it has none.
int drive_of_text(const char *path);
inline Mount *mounted(int drive) {
    if (drive < 0 || drive >= kDrives || !st().mounts[drive].used) return nullptr;
    return &st().mounts[drive];
}
// The drive is mounted and open for the user.
inline int ready(int slot, int drive, Mount *&m) {
    m = mounted(drive);
    if (!m) return NUF_BADDRIVE;
    if (slot >= 0 && st().handles[m->handle].state[slot] != FS_DISK_OPENED) return NUF_NOT_OPENED;
    return 0;
}
inline Desc *descriptor(INT fd) {
    if (fd < 0 || fd >= kDescriptors || !st().descs[fd].used) return nullptr;
    return &st().descs[fd];
}

// A path text read for a user: its drive and its components, "." and ".." resolved.
struct Parsed {
    int drive = 0;
    Path path;
};
int parse(const char *text, const User &u, Parsed &out);
// Parses a path for the calling user and checks its drive.
int prepare(const char *text, int &slot, Parsed &p, Mount *&m);

// The entry a path names, for the calling user: 0 found, NUF_NOFILE, at_root when the path
// is the root itself, or another code.
struct Target {
    int slot = -1;
    Parsed p;
    Mount *m = nullptr;
    Dir parent;
    Entry e;
};
int locate(const char *text, Target &t, int at_root);

bool prefix_of(const Path &a, const Path &b);
// Some user's current directory is at or below path on drive.
bool current_below(int drive, const Path &path);
// A search or delete pattern (or a plain name) matches the entry's long or short name.
bool matches(const std::string &pattern, const Entry &e);

// Closes the drive's descriptors and ends its searches.
void close_descriptors_of(int drive);
void unmount_drive(int drive);

// The search a record runs, null when it runs none (or a stale one).
Search *search_of(const DSTAT *ds);

}  // namespace fs::api

#endif
