// INFO: one table per kind of kernel object, read through the kernel's information services
// while the other tasks run on, and the devices the file system knows.
#include "monitor/minfo.h"

#include <stdio.h>
#include <string.h>

#include "hw.h"
#include "monitor/monitor.h"
#include "nu_file.h"

namespace {

// A kernel name may fill the whole NU_MAX_NAME field and leave no room for a terminator. The extra
// byte supplies one, and the buffers that the tables clear beforehand end in '\0' whatever the
// kernel writes into the field.
constexpr int kNameSize = NU_MAX_NAME + 1;

// The mark a task's stack base holds while the stack has not overrun it.
const char kStackMark[NU_MAX_NAME] = {'S', 't', 'a', 'c', 'k', 'T', 'o', 'p'};

// Narrowed to unsigned int so that the result matches the %08X of the rows.
unsigned int address(const void *pointer) { return static_cast<unsigned int>(hw_card_address(pointer)); }

const char *taskStatusText(DATA_ELEMENT status)
{
    // The position in the list is the status code, so entries can't be reordered or closed up. The
    // null at position 10 holds a gap open: without it, code 11 would no longer read NU_FINISHED.
    static const char *const texts[] = {
        "NU_READY", "NU_PURE_SUSPEND", "NU_SLEEP_SUSPEND", "NU_MAILBOX_SUSPEND", "NU_QUEUE_SUSPEND",
        "NU_PIPE_SUSPEND", "NU_SEMAPHORE_SUSPEND", "NU_EVENT_SUSPEND", "NU_PARTITION_SUSPEND",
        "NU_MEMORY_SUSPEND", nullptr, "NU_FINISHED", "NU_TERMINATED",
    };
    // The range is tested before the entry is read. Code 12 gives NU_TERMINATED, while 10 (the
    // gap) and 13 (past the end) both fall through to the unknown text.
    if (status < sizeof texts / sizeof texts[0] && texts[status] != nullptr) return texts[status];
    return "(unknown status)";
}

// The pointer list of one kind of object; null, after its line, when it cannot be had.
template <class Block>
Block **objectList(UNSIGNED count, UNSIGNED (*pointers)(Block **, UNSIGNED), UNSIGNED &filled)
{
    // The caller owns the array and releases it with delete[]. The objects it points to still
    // belong to the kernel.
    Block **list = new Block *[count];
    if (list == nullptr) {
        puts("Not enough memories");
        return nullptr;
    }
    // The kernel is told how many pointers fit, so objects created since the count was taken can't
    // run past the array. If some were deleted meanwhile, filled comes back smaller than count,
    // and the entries beyond it must not be read.
    filled = pointers(list, count);
    return list;
}

// The lines that frame one kind of object's table.
struct TableTexts {
    const char *none;       // nothing established
    const char *noneAfter;  // nothing listed after all; null: the total is printed with 0
    const char *total;      // format of the total, with the count
};

// The course of most tables: the count, the pointer list, the header, a row for each object
// the kernel still answers for, the total. Answers how many objects were listed, -1 when the
// table ended early.
template <class Block, class Header, class Row>
int objectTable(UNSIGNED (*established)(), UNSIGNED (*pointers)(Block **, UNSIGNED), const TableTexts &texts,
                Header header, Row row)
{
    // This count is a snapshot that sizes the array. The other tasks may create or delete objects
    // before the pointers are fetched, so n is replaced by the number really listed.
    UNSIGNED n = established();
    if (n == 0) {
        puts(texts.none);
        return -1;
    }
    // n is passed twice, as the size wanted and as the place for the number filled. That works
    // because the size is taken by value before the reference is written.
    Block **list = objectList(n, pointers, n);
    if (list == nullptr) return -1;
    // The header comes after the list has been obtained, so a failed allocation prints its own
    // line without a heading above it. It is given the final n, which may be 0 by now.
    header(n);
    // A row prints nothing when the kernel no longer answers for its object. The total below
    // counts listed pointers, so it can be higher than the number of rows: with 5 listed and 1
    // deleted before its turn, 4 rows stand above a total of 5.
    for (UNSIGNED i = 0; i < n; i++) row(list[i]);
    delete[] list;
    // This is reached with n at 0 when the last objects vanished between the count and the list. A
    // table with a noneAfter text prints that, the others print a total of 0.
    if (n == 0 && texts.noneAfter != nullptr) {
        puts(texts.noneAfter);
    } else {
        printf(texts.total, static_cast<unsigned int>(n));
    }
    // Zero is a completed table with nothing in it and differs from the -1 of an early end.
    // infoPipe relies on that difference for its closing line.
    return static_cast<int>(n);
}

// The first waiting task's name after a row, when there is one.
void waitingTask(NU_TASK *first)
{
    // With nobody waiting the row simply ends here. The caller prints the newline, so the name
    // stays on the object's own row.
    if (first == NU_NULL) return;
    char name[kNameSize];
    taskName(first, name);
    printf(" %s", name);
}

// PIPE and FLAG show only the objects named by the words after the sub-command, if any.
bool selected(const char *name, int argc, char **argv)
{
    // argv[0] is the command and argv[1] the sub-command, so names begin at argv[2]. INFO PIPE A B
    // has argc 4 and shows the pipes A and B, while INFO PIPE has argc 2 and shows them all.
    if (argc <= 2) return true;
    for (int i = 2; i < argc; i++) {
        // The match is exact and depends on case. The command lookup upper-cases the sub-command
        // word but leaves these names as they were typed.
        if (strcmp(name, argv[i]) == 0) return true;
    }
    return false;
}

// Tasks don't go through objectTable: the heading is printed before the list is fetched, there is
// no line for an empty table, and a failed allocation answers 1 instead of 0.
int infoProc(int, char **)
{
    printf("%-8s %-20s %9s %3s PE %3s %9s(%9s) %9s %6s %s\n", "Name", "Status", "Address", "Pri", "Ts", "Stack",
           "Size", "Min.Stack", "Status", "Count");
    UNSIGNED n = 0;
    // The count passed in sizes the array, and n receives the number of pointers the kernel
    // delivered. The loop and the total both use n.
    NU_TASK **list = objectList(NU_Established_Tasks(), NU_Task_Pointers, n);
    if (list == nullptr) return 1;
    for (UNSIGNED i = 0; i < n; i++) {
        char name[kNameSize] = {};
        DATA_ELEMENT status = 0;
        UNSIGNED scheduled = 0, slice = 0, size = 0, minimum = 0;
        OPTION priority = 0, preempt = 0;
        VOID *base = NU_NULL;
        // A task may be deleted after the list was made. The call then fails and the row is
        // skipped, though the total still counts that pointer.
        if (NU_Task_Information(list[i], name, &status, &scheduled, &priority, &preempt, &slice, &base, &size,
                                &minimum) != NU_SUCCESS) {
            continue;
        }
        // The null test must come first, because memcmp would read through the pointer. The whole
        // mark is compared, without a terminator since it has none. A task without a stack base is
        // therefore shown as ERROR too.
        bool intact = base != NU_NULL && memcmp(base, kStackMark, sizeof kStackMark) == 0;
        printf("%-8.8s ", name);
        printf("%-20s ", taskStatusText(status));
        // Po marks a task that can be preempted and Px one that can't. The figure in brackets is
        // the stack size, and the one after it is the smallest amount of stack the kernel has seen
        // left.
        printf("%08XH %3u P%c %3u %08XH(%08XH) %08XH %-6s %u\n", address(list[i]), static_cast<unsigned int>(priority),
               preempt == NU_PREEMPT ? 'o' : 'x', static_cast<unsigned int>(slice), address(base),
               static_cast<unsigned int>(size), static_cast<unsigned int>(minimum), intact ? "NORMAL" : "ERROR",
               static_cast<unsigned int>(scheduled));
    }
    delete[] list;
    printf("Total %u tasks are established.\n", static_cast<unsigned int>(n));
    return 0;
}

int infoHISR(int, char **)
{
    // Both empty cases use the same words, so the operator can't tell whether the HISRs were
    // missing from the start or went away while the table was being built.
    const TableTexts texts = {"No HISRs are established", "No HISRs are established",
                              "Total %u HISRs are established\n"};
    objectTable(
        NU_Established_HISRs, NU_HISR_Pointers, texts,
        [](UNSIGNED) { printf("%8s %9s P %9s(%9s) %9s %s\n", "NAME", "Address", "Stack", "size", "Min.Stack", "Count"); },
        [](NU_HISR *hisr) {
            char name[kNameSize] = {};
            UNSIGNED scheduled = 0, size = 0, minimum = 0;
            DATA_ELEMENT priority = 0;
            VOID *base = NU_NULL;
            // Returning from the row function drops this HISR and lets objectTable go on with the
            // next one.
            if (NU_HISR_Information(hisr, name, &scheduled, &priority, &base, &size, &minimum) != NU_SUCCESS) return;
            printf("%-8.8s %08XH %u %08XH(%08XH) %08XH %u\n", name, address(hisr), static_cast<unsigned int>(priority),
                   address(base), static_cast<unsigned int>(size), static_cast<unsigned int>(minimum),
                   static_cast<unsigned int>(scheduled));
        });
    return 0;
}

int infoDrivers(int, char **) { return 0; }

// The message size of a queue or pipe row, and what it holds.
void messageSize(OPTION type, UNSIGNED size)
{
    // Either format gives at least seven characters and a blank, which fits the %7s heading of the
    // callers. A fixed size of 16 shows as " 16fix. ", and a variable one with that limit as "
    // 16max. ".
    printf(type == NU_FIXED_SIZE ? "%3ufix. " : "%3umax. ", static_cast<unsigned int>(size));
}

int infoQueue(int, char **)
{
    const TableTexts texts = {"No queues are established", "No queues are established.",
                              "Total %u queues are established.\n"};
    objectTable(
        NU_Established_Queues, NU_Queue_Pointers, texts,
        [](UNSIGNED) { printf("%-8s %4s %7s %4s %2s (task)\n", "Name", "Len", "Type", "Msg.", "wt"); },
        [](NU_QUEUE *queue) {
            char name[kNameSize] = {};
            VOID *start = NU_NULL;
            UNSIGNED size = 0, available = 0, messages = 0, length = 0, waiting = 0;
            OPTION type = 0, suspend = 0;
            NU_TASK *first = NU_NULL;
            // The locals are set to zero or null beforehand, but nothing from them is printed
            // unless the call succeeds. A queue deleted since the listing leaves no half-filled
            // row.
            if (NU_Queue_Information(queue, name, &start, &size, &available, &messages, &type, &length, &suspend,
                                     &waiting, &first) != NU_SUCCESS) {
                return;
            }
            // The Len column shows the size of the queue, not the messages in it. Those come later
            // under Msg., followed by the number of waiting tasks.
            printf("%-8.8s %4u ", name, static_cast<unsigned int>(size));
            messageSize(type, length);
            printf("%4u %2u", static_cast<unsigned int>(messages), static_cast<unsigned int>(waiting));
            waitingTask(first);
            putchar('\n');
        });
    return 0;
}

int infoPipe(int argc, char **argv)
{
    // The null for noneAfter means that pipes which all vanish after the first count are reported
    // as a total of 0.
    const TableTexts texts = {"No pipes are established", nullptr, "Total %u pipes are established.\n"};
    // Counts the rows really printed, after both the kernel's answer and the name filter. The
    // table's own total ignores the filter: with 6 pipes and one name that matches one of them,
    // the lines read 6 established and 1 found.
    unsigned int shown = 0;
    int listed = objectTable(
        NU_Established_Pipes, NU_Pipe_Pointers, texts,
        [](UNSIGNED n) {
            // The heading is left out when the list came back empty, so the total of 0 doesn't
            // stand under column titles.
            if (n != 0) {
                printf("%-8s %5s %5s %4s %7s %4s %4s %s\n", "NAME", "SIZE", "FREE", "nMsg", "Type", "Susp", "Wait",
                       "(task)");
            }
        },
        [&](NU_PIPE *pipe) {
            char name[kNameSize] = {};
            VOID *start = NU_NULL;
            UNSIGNED size = 0, available = 0, messages = 0, length = 0, waiting = 0;
            OPTION type = 0, suspend = 0;
            NU_TASK *first = NU_NULL;
            // The kernel has to be asked first because the filter needs the name it fills in. The
            // || keeps that order and skips the comparison when the call failed.
            if (NU_Pipe_Information(pipe, name, &start, &size, &available, &messages, &type, &length, &suspend,
                                    &waiting, &first) != NU_SUCCESS ||
                !selected(name, argc, argv)) {
                return;
            }
            printf("%-8.8s %5u %5u %4u ", name, static_cast<unsigned int>(size), static_cast<unsigned int>(available),
                   static_cast<unsigned int>(messages));
            messageSize(type, length);
            // This is the order in which suspended tasks are served, by arrival or by priority. It
            // doesn't say whether a task is waiting; the next column does.
            printf("%s", suspend == NU_FIFO ? "FIFO " : "PRI. ");
            printf("%4u", static_cast<unsigned int>(waiting));
            waitingTask(first);
            putchar('\n');
            shown++;
        });
    // Left out when the table ended early (-1), since its own message has already been printed. A
    // finished table that listed nothing still gets the line, with 0.
    if (listed >= 0) printf("%u pipes are found.\n", shown);
    return 0;
}

int infoSemaphore(int, char **)
{
    const TableTexts texts = {"No semaphores are established", "No semaphores are established.",
                              "Total %u semaphores are established.\n"};
    objectTable(
        NU_Established_Semaphores, NU_Semaphore_Pointers, texts,
        [](UNSIGNED) { printf("%-8s %-9s %-8s %4s %s\n", "NAME", "Address", "TYPE", "Cnt", " # (1st task)"); },
        [](NU_SEMAPHORE *semaphore) {
            char name[kNameSize] = {};
            UNSIGNED count = 0, waiting = 0;
            OPTION suspend = 0;
            NU_TASK *first = NU_NULL;
            if (NU_Semaphore_Information(semaphore, name, &count, &suspend, &waiting, &first) != NU_SUCCESS) return;
            printf("%-8.8s %08XH %-8s %4u %2u", name, address(semaphore), suspend == NU_FIFO ? "FIFO" : "PRIORITY",
                   static_cast<unsigned int>(count), static_cast<unsigned int>(waiting));
            // Here the waiting count decides whether a name follows, where the other tables test
            // the task pointer through waitingTask.
            if (waiting != 0) {
                char task[kNameSize];
                taskName(first, task);
                printf(" %s", task);
            }
            putchar('\n');
        });
    return 0;
}

int infoEvent(int argc, char **argv)
{
    const TableTexts texts = {"No event groups are established", "No event groups are established.",
                              "Total %u event groups are established.\n"};
    unsigned int shown = 0;
    // The row function captures by reference, so it can compare the command's words and raise
    // shown in this frame. That holds because objectTable calls it before returning and doesn't
    // keep it.
    int listed = objectTable(
        NU_Established_Event_Groups, NU_Event_Group_Pointers, texts,
        [](UNSIGNED) { printf("%-8s %9s %9s %2s (task)\n", "NAME", "FLAG", "Address", "# (1st task)"); },
        [&](NU_EVENT_GROUP *group) {
            char name[kNameSize] = {};
            UNSIGNED flags = 0, waiting = 0;
            NU_TASK *first = NU_NULL;
            // As with the pipes, the call fills in the name that the filter then compares, so the
            // two tests can't change places.
            if (NU_Event_Group_Information(group, name, &flags, &waiting, &first) != NU_SUCCESS ||
                !selected(name, argc, argv)) {
                return;
            }
            printf("%-8.8s %08XH %08XH %2u", name, static_cast<unsigned int>(flags), address(group),
                   static_cast<unsigned int>(waiting));
            waitingTask(first);
            putchar('\n');
            shown++;
        });
    // Unlike the pipe table, an empty listing gets no closing line here, because its noneAfter
    // text has already said that there are none. If groups were listed but the filter matched
    // none, the line shows 0.
    if (listed > 0) printf("%u event groups are found.\n", shown);
    return 0;
}

const char *poolType(OPTION suspend) { return suspend == NU_FIFO ? "FIFO" : "PRI"; }

// Prints two separate tables. The result of the first is not looked at, so a system without memory
// pools, or a failed allocation there, still goes on to the partition pools.
int infoPool(int, char **)
{
    const TableTexts memory = {"No memory pools are established", "No memory pools are established.",
                               "Total %u memory pools are established.\n"};
    objectTable(
        NU_Established_Memory_Pools, NU_Memory_Pool_Pointers, memory,
        [](UNSIGNED) {
            printf("Memory pools\n%8s %9s(%9s) %3s %8s %4s # (task)\n", "NAME", "BASE", "SIZE", "Min", "Free", "Type");
        },
        [](NU_MEMORY_POOL *pool) {
            char name[kNameSize] = {};
            VOID *start = NU_NULL;
            UNSIGNED size = 0, minimum = 0, available = 0, waiting = 0;
            OPTION suspend = 0;
            NU_TASK *first = NU_NULL;
            if (NU_Memory_Pool_Information(pool, name, &start, &size, &minimum, &available, &suspend, &waiting,
                                           &first) != NU_SUCCESS) {
                return;
            }
            // Base and size are in hexadecimal, the minimum and free amounts in decimal. A pool
            // with 256 bytes free therefore shows 256 under Free, but a size of 256 shows as
            // 00000100H.
            printf("%-8.8s %08XH(%08XH) %3u %8u %-4s %d", name, address(start), static_cast<unsigned int>(size),
                   static_cast<unsigned int>(minimum), static_cast<unsigned int>(available), poolType(suspend),
                   static_cast<int>(waiting));
            waitingTask(first);
            putchar('\n');
        });
    const TableTexts partition = {"No partition pools are established", "No partition pools are established.",
                                  "Total %u partition pools are established.\n"};
    objectTable(
        NU_Established_Partition_Pools, NU_Partition_Pool_Pointers, partition,
        [](UNSIGNED) {
            printf("Partition Pools\n%-8s %8s (%8s ) %8s  %4s %4s Type # (task)\n", "NAME", "BASE", "SIZE", "P.SIZE",
                   "FREE", "USED");
        },
        [](NU_PARTITION_POOL *pool) {
            char name[kNameSize] = {};
            VOID *start = NU_NULL;
            UNSIGNED size = 0, length = 0, available = 0, allocated = 0, waiting = 0;
            OPTION suspend = 0;
            NU_TASK *first = NU_NULL;
            if (NU_Partition_Pool_Information(pool, name, &start, &size, &length, &available, &allocated, &suspend,
                                              &waiting, &first) != NU_SUCCESS) {
                return;
            }
            // FREE and USED count partitions, whereas SIZE and P.SIZE are in bytes and
            // hexadecimal.
            printf("%-8.8s %08XH(%08XH) %08XH %4u %4u %-4s %d", name, address(start), static_cast<unsigned int>(size),
                   static_cast<unsigned int>(length), static_cast<unsigned int>(available),
                   static_cast<unsigned int>(allocated), poolType(suspend), static_cast<int>(waiting));
            waitingTask(first);
            putchar('\n');
        });
    return 0;
}

int infoTimer(int, char **)
{
    const TableTexts texts = {"No times are established", "No timers are established.",
                              "Total %u timers are established.\n"};
    objectTable(
        NU_Established_Timers, NU_Timer_Pointers, texts,
        [](UNSIGNED) {
            printf("%-9s %-8s %-7s %6s %6s %9s %s\n", "Address", "Name", "Status", "Init.", "Intval", "ID", "Expired");
        },
        [](NU_TIMER *timer) {
            char name[kNameSize] = {};
            OPTION enable = 0;
            UNSIGNED expirations = 0, id = 0, initial = 0, reschedule = 0;
            // The two times come back in ticks, the first for the initial expiry and the second
            // for the following ones. They are converted below, after the call is known to have
            // worked.
            if (NU_Timer_Information(timer, name, &enable, &expirations, &id, &initial, &reschedule) != NU_SUCCESS) {
                return;
            }
            // Ticks of 10 ms shown in seconds.
            float initialSeconds = static_cast<float>(initial) * 0.01f;
            // A reschedule value of 250 ticks becomes 2.5. The %6G below prints that without
            // trailing zeros, and its six significant digits hide the rounding of 0.01f.
            float rescheduleSeconds = static_cast<float>(reschedule) * 0.01f;
            printf("%08XH %-8.8s %-7s %6G %6G %08XH %u\n", address(timer), name,
                   enable == NU_ENABLE_TIMER ? "Enable" : "Disable", static_cast<double>(initialSeconds),
                   static_cast<double>(rescheduleSeconds), static_cast<unsigned int>(id),
                   static_cast<unsigned int>(expirations));
        });
    return 0;
}

int infoDevice(int, char **)
{
    // Starting from null lets a head that the call leaves untouched read as an empty list, so the
    // loop and the release are both skipped.
    DEV_LIST_S *devices = NU_NULL;
    NU_List_Device(&devices);
    printf("\n\n\rRegistered Devices:\n\r");
    // The precision stops the output after eight characters, even when a name fills its field with
    // no terminator.
    for (DEV_LIST_S *d = devices; d != NU_NULL; d = d->next) printf("\t%.8s\n\r", d->dev_name);
    // The list was built for this call and has to be given back. It is released after the loop,
    // because the loop reads each node's next pointer.
    if (devices != NU_NULL) NU_Free_List(reinterpret_cast<VOID **>(&devices));
    return 0;
}

// runSubCommand calls the handler it finds without testing it, so a record needs one even if that
// does nothing. The null record must stay last: the lookup stops at its null name and the usage
// list at its null help.
const CommandInfo subCommands[] = {
    {"PROC", "Process info", infoProc},
    {"HISR", "HISR info", infoHISR},
    {"DRIVER", "Driver info", infoDrivers},
    {"QUEUE", "Queue info", infoQueue},
    {"PIPE", "Pipe info", infoPipe},
    {"SEMAPHORE", "Semaphore info", infoSemaphore},
    {"FLAG", "Flag info", infoEvent},
    {"POOL", "Pool info", infoPool},
    {"TIMER", "Timer info", infoTimer},
    {"DEVICE", "Device info", infoDevice},
    {nullptr, nullptr, nullptr},
};

}  // namespace

void taskName(NU_TASK *task, char *buffer)
{
    // The terminator is set before the kernel fills in the name, so callers may pass an
    // uninitialised buffer. The buffer must hold NU_MAX_NAME + 1 characters.
    buffer[NU_MAX_NAME] = '\0';
    DATA_ELEMENT status;
    UNSIGNED scheduled, slice, size, minimum;
    OPTION priority, preempt;
    VOID *base;
    // The kernel returns everything in one call, so the other values need somewhere to go although
    // just the name is used.
    if (NU_Task_Information(task, buffer, &status, &scheduled, &priority, &preempt, &slice, &base, &size, &minimum) !=
        NU_SUCCESS) {
        strcpy(buffer, "????????");
    }
}

// The format receives the command word, the sub-command and its help, in that order. Handlers get
// the full argument list, which is why their own words start at argv[2].
int cmdInfo(int argc, char **argv) { return runSubCommand(argc, argv, subCommands, "\t%s %-10s %s\n"); }
