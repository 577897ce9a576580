// Diagnostic dumps of the file system's task map, its file users and its disks.
#include <stdio.h>

#include "hw.h"
#include "runtime/fs_power.h"

namespace {

// The text ends in its own line feed and puts adds another, so a blank line follows the rule.
const char DASH_LINE[] = "-------------------------------------------------\n";

const char *statusText(DATA_ELEMENT status)
{
    // The position is the status value, so the order must not change. The null at 10 keeps
    // NU_FINISHED at 11 and NU_TERMINATED at 12; a status of 10 falls through to the unknown text,
    // as does 13 or above.
    static const char *const texts[] = {
        "NU_READY",           "NU_PURE_SUSPEND",      "NU_SLEEP_SUSPEND", "NU_MAILBOX_SUSPEND",
        "NU_QUEUE_SUSPEND",   "NU_PIPE_SUSPEND",      "NU_SEMAPHORE_SUSPEND", "NU_EVENT_SUSPEND",
        "NU_PARTITION_SUSPEND", "NU_MEMORY_SUSPEND", nullptr, "NU_FINISHED", "NU_TERMINATED"};
    if (status < sizeof texts / sizeof texts[0] && texts[status] != nullptr) return texts[status];
    return "(unknown status)";
}

struct TaskInfo {
    // One byte more than the kernel's name length, so that a name filling all of it still gets a
    // terminator.
    CHAR name[NU_MAX_NAME + 1];
    DATA_ELEMENT status;
    UNSIGNED scheduled;
    OPTION priority;
    OPTION preempt;
    UNSIGNED timeSlice;
    VOID *stackBase;
    UNSIGNED stackSize;
    UNSIGNED minimumStack;
};

// Reads the kernel's record of one task into info, cleared beforehand so that a failed call leaves
// no values of an earlier task. After false the caller must skip the task.
bool taskInfo(NU_TASK *task, TaskInfo &info)
{
    info = TaskInfo{};
    if (NU_Task_Information(task, info.name, &info.status, &info.scheduled, &info.priority, &info.preempt,
                            &info.timeSlice, &info.stackBase, &info.stackSize, &info.minimumStack) != NU_SUCCESS) {
        puts("NU_Task_Information error");
        return false;
    }
    info.name[NU_MAX_NAME] = '\0';
    return true;
}

// Calls show for every file user whose task information could be read (a failure is
// printed); answers the number of those.
template <typename Show>
unsigned int forEachFileUser(Show show)
{
    unsigned int count = 0;
    for (int slot = 0; slot < FS_USER_SLOTS; slot++) {
        NU_TASK *task = fs_user_task(slot);
        if (task == nullptr) continue;
        TaskInfo info;
        if (!taskInfo(task, info)) continue;
        // The name is printed without a line feed, so whatever show prints continues the same
        // line. The precision of 8 cuts longer names and keeps the columns straight.
        printf("%-8.8s ", info.name);
        show(slot, task, info);
        count++;
    }
    return count;
}

}  // namespace

void dump_file_user_info_id()
{
    puts("---File System Resource Info------------------------");
    for (int index = 0; index < FS_TASK_MAP_SIZE; index++) {
        printf("Task id index=%d id=%d\n", index, static_cast<int>(fs_task_map_entry(index)));
    }
    puts(DASH_LINE);
}

void dump_file_user_info()
{
    puts("---File System Task Info------------------------");
    printf("%-8s %-20s %9s %3s PE %3s %9s(%9s)\n", "Name", "Status", "Address", "Pri", "Ts", "Stack", "Size");
    // Prints the rest of the line begun by forEachFileUser. The casts give printf the exact
    // unsigned type its formats expect, whatever the width of the kernel's types; P is followed by
    // o for a preemptible task and x for any other.
    unsigned int count = forEachFileUser([](int, NU_TASK *task, const TaskInfo &info) {
        printf("%-20s ", statusText(info.status));
        printf("%08XH %3u P%c %3u %08XH(%08XH) %08XH\n", static_cast<unsigned int>(hw_card_address(task)),
               static_cast<unsigned int>(info.priority), info.preempt == NU_PREEMPT ? 'o' : 'x',
               static_cast<unsigned int>(info.timeSlice), static_cast<unsigned int>(hw_card_address(info.stackBase)),
               static_cast<unsigned int>(info.stackSize), static_cast<unsigned int>(info.minimumStack));
    });
    // Tasks whose information could not be read are left out of this total.
    printf("Total %u tasks are file user.\n", count);
    puts(DASH_LINE);
}

void dump_file_device_info()
{
    printf("---File Device Information-------------------------\n");
    for (int disk = 0; disk < FS_DISK_HANDLES; disk++) {
        const CHAR *name = fs_disk_handle_name(disk);
        // A handle with no name or an empty one is passed over, its open count included.
        if (name == nullptr || name[0] == '\0') continue;
        printf("Disk Name %s\n", name);
        forEachFileUser([disk](int slot, NU_TASK *, const TaskInfo &info) {
            switch (fs_disk_handle_user_state(disk, slot)) {
            case FS_DISK_CLOSED: printf("Task %-8.8s Closed\n", info.name); break;
            case FS_DISK_OPENED: printf("Task %-8.8s Opend\n", info.name); break;
            case FS_DISK_ABORTED: printf("Task %-8.8s Aborted\n", info.name); break;
            default: break;
            }
        });
        printf("Open Count %d\n", static_cast<int>(fs_disk_handle_open_count(disk)));
        printf("---End-------------------------\n");
    }
}
