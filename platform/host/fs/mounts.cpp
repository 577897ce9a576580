// The mount table: mounting and unmounting, the lists of mounts and devices, and a drive's
// free space.
#include "api.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace fs::api {

// Ties a drive letter to a device, an engine and a disk handle, and takes the tie apart again.
// Mounting makes every check and brings the engine up before it writes to the tables, so a refused
// mount leaves them as they were. Unmounting first closes what is open on the drive, while its
// engine still exists, and then clears the handle, the mount and the current directories. The two
// list calls build chains on the heap that the caller gives back through NU_Free_List.
void close_descriptors_of(int drive) {
    Mount *m = mounted(drive);
    for (auto &d : st().descs) {
        if (!d.used || d.drive != drive) continue;
        if (m) m->engine->close_node(d.node);
        d.used = false;
        // The next use of this record carries another generation than the one closed here.
        d.gen++;
    }
    for (auto &s : st().searches)
        if (s.used && s.drive == drive) s.used = false;
}

// The drive must be mounted, as m.handle is used as an index unchecked. Whether anything is open
// is not asked here: NU_Unmount_File_System tests that beforehand, while the removal of a device
// closes everything regardless.
void unmount_drive(int drive) {
    Mount &m = st().mounts[drive];
    close_descriptors_of(drive);
    // Must come before the mount is cleared, which would lose the handle's number.
    st().handles[m.handle] = DiskHandle{};
    m = Mount{};
    st().default_user.cwd[drive].clear();
    for (auto &u : st().users) u.cwd[drive].clear();
}

namespace {

// Call it for a mounted drive only, since m is used without a test. An open descriptor or a
// registered user with the disk opened makes the drive busy; a running search does not, and is
// simply ended by the unmount.
bool drive_busy(int drive) {
    Mount *m = mounted(drive);
    for (auto &d : st().descs)
        if (d.used && d.drive == drive) return true;
    for (int i = 0; i < FS_USER_SLOTS; i++)
        if (st().users[i].task && st().handles[m->handle].state[i] == FS_DISK_OPENED) return true;
    return false;
}

}  // namespace
}  // namespace fs::api

using namespace fs;
using namespace fs::api;

extern "C" {

// Each result pointer may be null when the caller has no use for it. Free bytes are the product of
// the first three: 8 sectors of 512 bytes and 1000 free clusters make 4,096,000.
STATUS NU_FreeSpace(const CHAR *drive, UINT8 *secpcluster, UINT16 *bytepsec, UINT32 *freecluster,
                    UINT32 *totalcluster) {
    int slot = user_slot(caller());
    Mount *m;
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
    // tail points at the link to fill next, first the caller's pointer and then each entry's next,
    // so the list comes out in drive order.
    MNT_LIST_S **tail = list;
    for (int d = 0; d < kDrives; d++) {
        if (!st().mounts[d].used) continue;
        auto *e = static_cast<MNT_LIST_S *>(std::calloc(1, sizeof(MNT_LIST_S)));
        if (!e) {
            // A partly built list is released whole, and the caller's pointer is null again.
            NU_Free_List(reinterpret_cast<VOID **>(list));
            return NU_NO_MEMORY;
        }
        e->mnt_name[0] = char('A' + d);
        // calloc has zeroed the entry, so copying at most one byte less than the field keeps the
        // name terminated.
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
        Link *next;
    };
    Link *l = static_cast<Link *>(*list);
    while (l) {
        // The link has to be read before its entry is freed. An empty list skips the loop and
        // still answers NU_SUCCESS.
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
    // Accepts "C" and "C:" but not "C:\". An empty string fails on the letter range before its
    // second character is read.
    if (c < 'A' || c > 'Z' || (mount_point[1] && !(mount_point[1] == ':' && !mount_point[2])))
        return NUF_BADPARM;
    int drive = c - 'A';
    if (mounted(drive)) return NUF_MOUNT_IN_USE;
    // A device serves one drive at a time.
    for (auto &mt : st().mounts)
        if (mt.used && mt.device == dev_name) return NUF_MOUNT_IN_USE;
    int handle = -1;
    for (int i = 0; i < FS_DISK_HANDLES && handle < 0; i++)
        if (!st().handles[i].used) handle = i;
    if (handle < 0) return NUF_MOUNT_FULL;
    Device *dev = find_device(dev_name);
    if (!dev) return NUF_NO_DEVICE;
    // The engine stays local until its mount succeeds; on failure it is destroyed on return.
    auto eng = std::make_unique<Engine>();
    int r = eng->mount(dev);
    if (r != 0) return r;
    Mount &m = st().mounts[drive];
    m.used = true;
    m.device = dev_name;
    m.engine = std::move(eng);
    m.handle = handle;
    DiskHandle &h = st().handles[handle];
    h = DiskHandle{};
    h.used = true;
    h.drive = drive;
    h.name[0] = char('A' + drive);
    h.name[1] = ':';
    // Everyone starts at the root of the newly mounted volume.
    st().default_user.cwd[drive].clear();
    for (auto &u : st().users) u.cwd[drive].clear();
    return NU_SUCCESS;
}

STATUS NU_Unmount_File_System(const CHAR *mount_point) {
    if (!mount_point) return NUF_BADPARM;
    int c = std::toupper(static_cast<unsigned char>(mount_point[0]));
    // Only the first character counts here, so "C" and "C:" both give drive 2.
    int drive = (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
    if (!mounted(drive)) return NUF_BADDRIVE;
    if (drive_busy(drive)) return NUF_DRIVE_OPEN;
    unmount_drive(drive);
    return NU_SUCCESS;
}

}  // extern "C"
