// Drives per user: disk open, close and abort with the system's additions, the default
// drive and the current directories, and the disk records the diagnostic dumps read.
#include "api.h"

#include <cstring>

using namespace fs;
using namespace fs::api;

namespace {

// The disk record of a drive text ("X:") and the calling user's slot; null when the drive
// is not mounted.
DiskHandle *disk_of(const char *path, int &drive, int &slot) {
    // Both outputs are filled in even when the result is null; slot may be negative for a caller
    // without one, so test it before indexing state.
    drive = drive_of_text(path);
    Mount *m = mounted(drive);
    slot = user_slot(caller());
    return m ? &st().handles[m->handle] : nullptr;
}

}  // namespace

extern "C" {

STATUS NU_Open_Disk(const CHAR *path) {
    int drive, slot;
    DiskHandle *hp = disk_of(path, drive, slot);
    if (!hp) return NUF_BADDRIVE;
    DiskHandle &h = *hp;
    // A slot that already has the drive open is turned away before the count goes up, so it counts
    // once until it closes. A caller without a slot skips this check and only adds to the count.
    if (slot >= 0) {
        if (h.state[slot] == FS_DISK_OPENED) return NUF_ALREADY_OPEN;
        h.state[slot] = FS_DISK_OPENED;
    }
    h.open_count++;
    STATUS r = fs_disk_open_addition(drive, path);
    if (r != 0) return r;
    // Drive 2 gives "C:\"; the opener starts in the root, and the result of that step is the
    // result of the open.
    char root[4] = {char('A' + drive), ':', '\\', 0};
    return NU_Set_Current_Dir(root);
}

STATUS NU_Close_Disk(const CHAR *path) {
    int drive, slot;
    DiskHandle *hp = disk_of(path, drive, slot);
    if (!hp) return NUF_BADDRIVE;
    DiskHandle &h = *hp;
    if (slot >= 0) {
        // After an abort the slot is no longer open and the count was already zeroed, so this path
        // leaves the count alone.
        if (h.state[slot] != FS_DISK_OPENED) {
            h.state[slot] = FS_DISK_CLOSED;
            return NUF_NOT_OPENED;
        }
        h.state[slot] = FS_DISK_CLOSED;
    }
    // Callers without a slot have no state to check and could close more often than they opened;
    // the count stops at zero.
    if (h.open_count > 0) h.open_count--;
    fs_disk_close_addition(drive, path);
    return NU_SUCCESS;
}

STATUS NU_Disk_Abort(const CHAR *path) {
    int drive = drive_of_text(path);
    Mount *m = mounted(drive);
    if (!m) return NU_SUCCESS;
    DiskHandle &h = st().handles[m->handle];
    // Slots that were not open keep their state. An aborted slot can open the drive again, since
    // only FS_DISK_OPENED is refused there.
    for (int i = 0; i < FS_USER_SLOTS; i++)
        if (h.state[i] == FS_DISK_OPENED) h.state[i] = FS_DISK_ABORTED;
    h.open_count = 0;
    close_descriptors_of(drive);
    fs_disk_abort_addition(drive, path);
    return NU_SUCCESS;
}

STATUS NU_Set_Default_Drive(INT drive) {
    if (drive < 0 || drive >= kDrives) return NUF_BADDRIVE;
    int slot;
    User &u = me(slot);
    Mount *m;
    // Checked before the store, so a drive that is not ready leaves the old default in place.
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
    // Opened only to prove that the directory exists; d is dropped, and a failure keeps the old
    // current directory.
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
    // Null or empty text means the default drive.
    int d = drive && drive[0] ? drive_of_text(drive) : u.default_drive;
    Mount *m;
    int r = ready(slot, d, m);
    if (r != 0) return r;
    std::string s = "\\";
    // Parts "A" and "B" give "\A\B\", and the root stays "\".
    for (auto &c : u.cwd[d]) s += c + "\\";
    // The limit leaves out the terminator: path must have room for kMaxPath + 1 bytes.
    if (s.size() > kMaxPath) return NUF_LONGPATH;
    std::memcpy(path, s.c_str(), s.size() + 1);
    return NU_SUCCESS;
}

const CHAR *fs_disk_handle_name(INT index) {
    if (index < 0 || index >= FS_DISK_HANDLES) return "";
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

INT fs_disk_handle_of_drive(INT drive) {
    Mount *m = mounted(drive);
    // The -1 can go straight into the record readers above, which answer it with "" or 0.
    return m ? m->handle : -1;
}

}  // extern "C"
