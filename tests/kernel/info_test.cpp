// The information services list every object created, with the fields the INFO command
// prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness_kernel.h"

namespace {

// Creates one object of every kind during start-up, then asks the kernel to list them and to
// report their fields. The blocks and areas are static because the kernel goes on using them after
// the creating function has returned. The tests share one set-up function, and most of the
// expected numbers follow from its arguments and from running two ticks after the boot.
NU_HISR hisr;
NU_SEMAPHORE sem;
NU_EVENT_GROUP group;
NU_PIPE pipe;
NU_QUEUE queue;
NU_TIMER timer;
NU_MEMORY_POOL pool;
NU_PARTITION_POOL partitions;
uint8_t hisr_stack[4096], pipe_area[64], pool_area[1024], partition_area[512];
UNSIGNED queue_area[16];

// The length is bounded because a name that fills all NU_MAX_NAME characters may have no
// terminating zero.
std::string name_of(const CHAR *n) { return std::string(n, strnlen(n, NU_MAX_NAME)); }

// Works for any kind of object by taking its count and pointer services as arguments. It reads the
// name straight from the start of the control block, so it depends on the name being the first
// thing stored there.
template <class CB>
std::vector<std::string> names(UNSIGNED (*established)(), UNSIGNED (*pointers)(CB **, UNSIGNED)) {
    // One place more than needed, so that a service listing one object too many shows up in the
    // count; it also keeps the list from being empty when nothing exists.
    std::vector<CB *> list(established() + 1);
    UNSIGNED n = pointers(list.data(), static_cast<UNSIGNED>(list.size()));
    EXPECT_EQ(n, established());
    std::vector<std::string> out;
    for (UNSIGNED i = 0; i < n; i++) out.push_back(name_of(reinterpret_cast<CHAR *>(list[i])));
    return out;
}

// The lists are checked in creation order, so moving a task here changes the expected names and
// the positions used in the field test. WATCHDOG must stay before boot.
void create_one_of_each() {
    NU_Create_HISR(&hisr, "CPLD_HI", [] {}, 0, hisr_stack, sizeof hisr_stack);
    NU_Create_Semaphore(&sem, "CPLDSEM", 2, NU_PRIORITY);
    NU_Create_Event_Group(&group, "LANDRx");
    NU_Create_Pipe(&pipe, "LANDRx", pipe_area, sizeof pipe_area, NU_FIXED_SIZE, 1, NU_PRIORITY);
    NU_Create_Queue(&queue, "QUEUE", queue_area, 16, NU_VARIABLE_SIZE, 4, NU_FIFO);
    // Id 7, due after 1 tick and then every 20: tick 1 and next tick 21, so two ticks of running
    // show exactly one expiration.
    NU_Create_Timer(&timer, "POWERSW", [](UNSIGNED) {}, 7, 1, 20, NU_ENABLE_TIMER);
    NU_Create_Memory_Pool(&pool, "POOL", pool_area, sizeof pool_area, 32, NU_FIFO);
    NU_Create_Partition_Pool(&partitions, "PARTS", partition_area, sizeof partition_area, 40,
                             NU_FIFO);
    harness::spawn("WATCHDOG", 255, [] {
        for (;;) NU_Sleep(1);
    }, NU_NO_PREEMPT);
    // The semaphore starts at 2, so the first two calls succeed and the third suspends the task
    // for good. That gives the field test a count of 0 and one waiting task.
    harness::spawn("boot", 1, [] { NU_Obtain_Semaphore(&sem, NU_SUSPEND), NU_Obtain_Semaphore(&sem, NU_SUSPEND), NU_Obtain_Semaphore(&sem, NU_SUSPEND); });
}

TEST(Information, EveryKindListsWhatWasCreated) {
    harness::power_on_with(create_one_of_each);
    harness::run_ticks(2);
    using V = std::vector<std::string>;
    // RUNLEVEL comes first because the kernel made it before the application's set-up ran;
    // TIMER_HI and the two system pools lead their lists for the same reason.
    EXPECT_EQ(names(NU_Established_Tasks, NU_Task_Pointers), (V{"RUNLEVEL", "WATCHDOG", "boot"}));
    EXPECT_EQ(names(NU_Established_HISRs, NU_HISR_Pointers), (V{"TIMER_HI", "CPLD_HI"}));
    EXPECT_EQ(names(NU_Established_Semaphores, NU_Semaphore_Pointers), V{"CPLDSEM"});
    EXPECT_EQ(names(NU_Established_Event_Groups, NU_Event_Group_Pointers), V{"LANDRx"});
    EXPECT_EQ(names(NU_Established_Pipes, NU_Pipe_Pointers), V{"LANDRx"});
    EXPECT_EQ(names(NU_Established_Queues, NU_Queue_Pointers), V{"QUEUE"});
    EXPECT_EQ(names(NU_Established_Timers, NU_Timer_Pointers), V{"POWERSW"});
    EXPECT_EQ(names(NU_Established_Memory_Pools, NU_Memory_Pool_Pointers),
              (V{"SYSMEM", "USYSMEM", "POOL"}));
    EXPECT_EQ(names(NU_Established_Partition_Pools, NU_Partition_Pool_Pointers), V{"PARTS"});

    NU_TASK *one = nullptr;
    EXPECT_EQ(NU_Task_Pointers(&one, 1), 1u);  // never more than asked for
}

TEST(Information, FieldsOfTasksAndTheObjectsTheyWaitOn) {
    harness::power_on_with(create_one_of_each);
    harness::run_ticks(2);
    NU_TASK *list[3];
    ASSERT_EQ(NU_Task_Pointers(list, 3), 3u);

    struct Expect {
        const char *name;
        DATA_ELEMENT status;
        OPTION priority, preempt;
        UNSIGNED stack_size;
    };
    // In list order. RUNLEVEL has finished its work, WATCHDOG is between two one-tick sleeps, and
    // boot hangs on its third obtain.
    const Expect expect[] = {{"RUNLEVEL", NU_FINISHED, 0, NU_PREEMPT, 64 * 1024},
                             {"WATCHDOG", NU_SLEEP_SUSPEND, 255, NU_NO_PREEMPT, 16384},
                             {"boot", NU_SEMAPHORE_SUSPEND, 1, NU_PREEMPT, 16384}};
    for (int i = 0; i < 3; i++) {
        CHAR name[NU_MAX_NAME];
        // Status 99, slice 9 and the zero size and run count are values the checks below reject,
        // so a field the service leaves unwritten is noticed.
        DATA_ELEMENT status = 99;
        UNSIGNED scheduled = 0, slice = 9, size = 0, minimum = 0;
        OPTION priority = 0, preempt = 0;
        VOID *base = nullptr;
        ASSERT_EQ(NU_Task_Information(list[i], name, &status, &scheduled, &priority, &preempt,
                                      &slice, &base, &size, &minimum),
                  NU_SUCCESS);
        EXPECT_EQ(name_of(name), expect[i].name);
        EXPECT_EQ(status, expect[i].status) << expect[i].name;
        EXPECT_EQ(priority, expect[i].priority);
        EXPECT_EQ(preempt, expect[i].preempt);
        EXPECT_EQ(slice, 0u);
        EXPECT_EQ(size, expect[i].stack_size);
        EXPECT_NE(base, nullptr);
        EXPECT_GE(scheduled, 1u);
        // A task that has run has used some of its stack, so the least amount left free must be
        // below the full size.
        EXPECT_LT(minimum, size);
    }

    UNSIGNED count = 0, waiting = 0;
    OPTION type = 0;
    NU_TASK *first = nullptr;
    ASSERT_EQ(NU_Semaphore_Information(&sem, nullptr, &count, &type, &waiting, &first), NU_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(type, NU_PRIORITY);
    EXPECT_EQ(waiting, 1u);
    // The third task in creation order is boot, the one left waiting.
    EXPECT_EQ(first, list[2]);

    VOID *start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 9, message_size = 0;
    OPTION message_type = 0, suspend = 0;
    // The variable first still points to boot from the semaphore call, so the null expected below
    // proves that this call wrote it; messages starts at 9 for the same reason.
    ASSERT_EQ(NU_Pipe_Information(&pipe, nullptr, &start, &size, &available, &messages,
                                  &message_type, &message_size, &suspend, &waiting, &first),
              NU_SUCCESS);
    EXPECT_EQ(start, pipe_area);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(available, 64u);
    EXPECT_EQ(messages, 0u);
    EXPECT_EQ(message_type, NU_FIXED_SIZE);
    EXPECT_EQ(message_size, 1u);
    EXPECT_EQ(suspend, NU_PRIORITY);
    EXPECT_EQ(first, nullptr);

    OPTION enable = 0;
    UNSIGNED expirations = 0, id = 0, initial = 0, reschedule = 0;
    ASSERT_EQ(NU_Timer_Information(&timer, nullptr, &enable, &expirations, &id, &initial,
                                   &reschedule),
              NU_SUCCESS);
    EXPECT_EQ(enable, NU_ENABLE_TIMER);
    EXPECT_EQ(expirations, 1u);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(initial, 1u);
    EXPECT_EQ(reschedule, 20u);

    UNSIGNED partition_size = 0, allocated = 9;
    ASSERT_EQ(NU_Partition_Pool_Information(&partitions, nullptr, &start, &size, &partition_size,
                                            &available, &allocated, &suspend, &waiting, &first),
              NU_SUCCESS);
    EXPECT_EQ(partition_size, 40u);
    // A partition costs its 40 bytes plus 16 of overhead: 512 / 56 = 9, with 8 bytes left over.
    EXPECT_EQ(available, 512u / (40 + 16));
    EXPECT_EQ(allocated, 0u);
}

TEST(Information, DeletedObjectsDisappearAndTheirInformationFails) {
    harness::power_on_with(create_one_of_each);
    EXPECT_EQ(NU_Delete_Pipe(&pipe), NU_SUCCESS);
    EXPECT_EQ(NU_Delete_Timer(&timer), NU_SUCCESS);
    EXPECT_EQ(NU_Established_Pipes(), 0u);
    EXPECT_EQ(NU_Established_Timers(), 0u);
    // The block's memory still exists after the deletion, so the refusal must come from the
    // kernel's own check of the block.
    EXPECT_EQ(NU_Pipe_Information(&pipe, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
              NU_INVALID_PIPE);
    // A zeroed block that was never created must be refused like a deleted one.
    NU_TIMER never{};
    EXPECT_EQ(NU_Timer_Information(&never, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              NU_INVALID_TIMER);
}

}  // namespace
