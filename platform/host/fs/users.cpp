// File users: a task's registration, its release, and the task map the diagnostic dumps
// read.
#include "api.h"

using namespace fs::api;

extern "C" {

// Gives each registered task a slot, whose index also picks that user's entry in the state array
// of every disk handle. Registering sets those entries to closed and releasing returns them to
// closed, so a slot's next user inherits no open disk. Registering twice succeeds and changes
// nothing.
STATUS NU_Become_File_User(VOID) {
    NU_TASK *task = caller();
    if (!task) return NUF_BAD_USER;
    if (user_slot(task) >= 0) return NU_SUCCESS;
    for (int i = 0; i < FS_USER_SLOTS; i++) {
        User &u = st().users[i];
        if (u.task) continue;
        u = User{};
        u.task = task;
        // Id 0 means "no user" in fs_task_map_entry, so the counter skips it.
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
    for (auto &h : st().handles) {
        // Only a disk this user still has open is counted down, and never below zero.
        if (h.used && h.state[slot] == FS_DISK_OPENED && h.open_count > 0) h.open_count--;
        h.state[slot] = FS_DISK_CLOSED;
    }
    st().users[slot] = User{};
}

UINT16 fs_task_map_entry(INT index) {
    if (index < 0 || index >= FS_TASK_MAP_SIZE) return 0;
    return st().users[index].task ? st().users[index].id : 0;
}

NU_TASK *fs_user_task(INT slot) {
    if (slot < 0 || slot >= FS_USER_SLOTS) return nullptr;
    return st().users[slot].task;
}

}  // extern "C"
