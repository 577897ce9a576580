// Kernel services as the system uses them: timers, semaphores, event groups, pipes,
// queues, memory and partition pools, the run-time heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness_kernel.h"
#include "hw.h"

namespace {

// Runs body as a task of priority 10 and the card until it has returned.
void in_task(std::function<void()> body, unsigned ticks = 1000) {
    // The static pair lets the captureless lambdas below reach the body and the flag. Nothing sets
    // done back to false, so the helper counts on one call per process.
    static bool done;
    static std::function<void()> b;
    b = std::move(body);
    // The comma sets done only after the body has returned. A body that stays suspended leaves it
    // false, the run ends at the tick limit and the assertion below reports it.
    harness::power_on_with([] { harness::spawn("TEST", 10, [] { b(), done = true; }); });
    harness::run_until([] { return done; }, ticks * host::kTick);
    ASSERT_TRUE(done) << "the test task did not finish";
}

// ---- timers ---------------------------------------------------------------------------

std::vector<UNSIGNED> fired;  // tick counts at which a routine ran
// At file scope so that the captureless routines can name the timer they act on.
NU_TIMER timer;

TEST(Timer, FirstAfterInitialThenEveryRescheduleTicks) {
    in_task([] {
        ASSERT_EQ(NU_Create_Timer(&timer, "T", [](UNSIGNED) { fired.push_back(UNSIGNED{TMD_System_Clock}); },
                                  0, 3, 5, NU_ENABLE_TIMER),
                  NU_SUCCESS);
        UNSIGNED start = TMD_System_Clock;
        // Twenty ticks hold the expiries at 3, 3 + 5 = 8, 13 and 18; the next would fall at 23.
        NU_Sleep(20);
        // The routine records absolute clock values. Taking off the tick of creation makes the
        // result independent of how long power-on took.
        for (auto &t : fired) t -= start;
    });
    EXPECT_EQ(fired, (std::vector<UNSIGNED>{3, 8, 13, 18}));
}

TEST(Timer, ZeroRescheduleRunsOnceAndCallsTheRoutineWithItsId) {
    static UNSIGNED seen_id;
    in_task([] {
        NU_Create_Timer(&timer, "ONCE", [](UNSIGNED id) { seen_id = id, fired.push_back(0); },
                        0x1234, 2, 0, NU_ENABLE_TIMER);
        // The only expiry is due at tick 2. The other eight ticks would reveal a repeat.
        NU_Sleep(10);
        OPTION enable = 0;
        UNSIGNED expirations = 0;
        // The null arguments are the values not asked for. A timer with no reschedule reads as
        // disabled once it has expired, though nobody called NU_Control_Timer.
        NU_Timer_Information(&timer, nullptr, &enable, &expirations, nullptr, nullptr, nullptr);
        EXPECT_EQ(enable, NU_DISABLE_TIMER);
        EXPECT_EQ(expirations, 1u);
    });
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(seen_id, 0x1234u);
}

// The lamp progress pattern: the routine disables its timer and re-arms it for one more
// expiry.
void rearm(UNSIGNED) {
    fired.push_back(UNSIGNED{TMD_System_Clock});
    // The reset below is accepted only for a disabled timer; an enabled one answers
    // NU_NOT_DISABLED.
    NU_Control_Timer(&timer, NU_DISABLE_TIMER);
    // The expiry is recorded before this test, so the first three re-arm and the fourth does not.
    // With four ticks each time that gives 4, 8, 12, 16.
    if (fired.size() < 4) {
        EXPECT_EQ(NU_Reset_Timer(&timer, rearm, 4, 0, NU_ENABLE_TIMER), NU_SUCCESS);
    }
}

TEST(Timer, RoutineResetsItsOwnTimer) {
    in_task([] {
        // Created disabled, so that the count begins only with the enable below, right after start
        // has been read.
        NU_Create_Timer(&timer, "INITTM", rearm, 0, 4, 0, NU_DISABLE_TIMER);
        UNSIGNED start = TMD_System_Clock;
        NU_Control_Timer(&timer, NU_ENABLE_TIMER);
        // Long enough for expiries at 20 and beyond, which would show if the routine failed to
        // stop.
        NU_Sleep(40);
        for (auto &t : fired) t -= start;
    });
    EXPECT_EQ(fired, (std::vector<UNSIGNED>{4, 8, 12, 16}));
}

TEST(Timer, RefusesSecondCreationZeroInitialTimeAndResetWhileEnabled) {
    in_task([] {
        auto routine = [](UNSIGNED) { fired.push_back(0); };
        // An initial time of 0 is refused and leaves the control block unused, which is why the
        // valid creation that follows can succeed with the same block.
        EXPECT_EQ(NU_Create_Timer(&timer, "T", routine, 0, 0, 1, NU_ENABLE_TIMER),
                  NU_INVALID_OPERATION);
        ASSERT_EQ(NU_Create_Timer(&timer, "T", routine, 0, 1, 1, NU_ENABLE_TIMER), NU_SUCCESS);
        EXPECT_NE(NU_Create_Timer(&timer, "T", routine, 0, 1, 1, NU_ENABLE_TIMER), NU_SUCCESS);
        // The refused creations before and after the good one must not be counted.
        EXPECT_EQ(NU_Established_Timers(), 1u);
        // The timer is still enabled from its creation, which is the state a reset refuses.
        EXPECT_EQ(NU_Reset_Timer(&timer, routine, 5, 0, NU_ENABLE_TIMER), NU_NOT_DISABLED);
        EXPECT_EQ(NU_Control_Timer(&timer, 99), NU_INVALID_OPERATION);
    });
}

TEST(Timer, RoutineMayDeleteItsOwnTimer) {
    in_task([] {
        NU_Create_Timer(&timer, "T", [](UNSIGNED) {
            fired.push_back(0);
            // The timer is deleted while its own routine is running. With a reschedule of 1 it
            // would otherwise keep firing through the sleep, so the single entry in fired shows
            // that the kernel does not re-arm it afterwards.
            EXPECT_EQ(NU_Delete_Timer(&timer), NU_SUCCESS);
        }, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Sleep(5);
        EXPECT_EQ(NU_Established_Timers(), 0u);
        EXPECT_EQ(NU_Create_Timer(&timer, "T", [](UNSIGNED) {}, 0, 1, 0, NU_ENABLE_TIMER),
                  NU_SUCCESS);  // the block can be used again
    });
    EXPECT_EQ(fired.size(), 1u);
}

TEST(Timer, DisabledTimerDoesNotFire) {
    in_task([] {
        NU_Create_Timer(&timer, "T", [](UNSIGNED) { fired.push_back(0); }, 0, 2, 2,
                        NU_ENABLE_TIMER);
        NU_Sleep(5);  // fires at 2 and 4
        NU_Control_Timer(&timer, NU_DISABLE_TIMER);
        // Had the timer stayed enabled, it would have fired again at 6, 8, 10, 12 and 14.
        NU_Sleep(10);
    });
    EXPECT_EQ(fired.size(), 2u);
}

// ---- semaphores ------------------------------------------------------------------------

NU_SEMAPHORE sem;

TEST(Semaphore, TimeOutAnswersNonZeroAfterExactlyTheTicks) {
    in_task([] {
        NU_Create_Semaphore(&sem, "S", 0, NU_FIFO);
        UNSIGNED start = TMD_System_Clock;
        // The count is 0 and nobody releases, so the second argument acts as the limit of the wait
        // in ticks. The clock difference checks that it is neither 6 nor 8.
        EXPECT_EQ(NU_Obtain_Semaphore(&sem, 7), NU_TIMEOUT);
        EXPECT_EQ(TMD_System_Clock - start, 7u);
        // Without suspension the same shortage is reported at once, with a status different from
        // the time-out.
        EXPECT_EQ(NU_Obtain_Semaphore(&sem, NU_NO_SUSPEND), NU_UNAVAILABLE);
        // Nobody is waiting, so the release raises the count to 1 and the next obtain takes it.
        // Had the timed-out wait stayed queued, the release could have gone to it instead.
        NU_Release_Semaphore(&sem);
        EXPECT_EQ(NU_Obtain_Semaphore(&sem, 7), NU_SUCCESS);
        // Starts at 1 so that the 0 checked below must come from the call.
        UNSIGNED waiting = 1;
        NU_Semaphore_Information(&sem, nullptr, nullptr, nullptr, &waiting, nullptr);
        EXPECT_EQ(waiting, 0u);  // the timed-out wait left no trace
    });
}

TEST(Semaphore, PriorityOrderWakesTheMostUrgentWaiterFirst) {
    static std::string woken;
    in_task([] {
        NU_Create_Semaphore(&sem, "S", 0, NU_PRIORITY);
        harness::spawn("W30", 30, [] { NU_Obtain_Semaphore(&sem, NU_SUSPEND), woken += "30."; });
        harness::spawn("W20", 20, [] { NU_Obtain_Semaphore(&sem, NU_SUSPEND), woken += "20."; });
        // The test task, at priority 10, is more urgent than both waiters, so they first run while
        // it sleeps, and each blocks on the zero count.
        NU_Sleep(1);  // both wait now
        NU_Release_Semaphore(&sem);
        NU_Release_Semaphore(&sem);
        // The two releases do not let the waiters run while the test task holds the processor.
        // They append their marks during this sleep.
        NU_Sleep(1);
    });
    EXPECT_EQ(woken, "20.30.");
}

TEST(Semaphore, DeletionWakesWaitersWithAnError) {
    static STATUS got = NU_SUCCESS;
    in_task([] {
        NU_Create_Semaphore(&sem, "S", 0, NU_FIFO);
        harness::spawn("W", 20, [] { got = NU_Obtain_Semaphore(&sem, NU_SUSPEND); });
        // Gives W the processor so that it is suspended on the semaphore when the deletion comes.
        NU_Sleep(1);
        // Deletion ends the wait with a status of its own. W returns from its obtain during the
        // next sleep, and the control block no longer counts as a semaphore.
        NU_Delete_Semaphore(&sem);
        NU_Sleep(1);
        EXPECT_EQ(NU_Release_Semaphore(&sem), NU_INVALID_SEMAPHORE);
    });
    EXPECT_EQ(got, NU_SEMAPHORE_DELETED);
}

// ---- event groups ----------------------------------------------------------------------

NU_EVENT_GROUP group;

TEST(EventGroup, RetrieveOperations) {
    in_task([] {
        NU_Create_Event_Group(&group, "EV");
        UNSIGNED got = 0;
        EXPECT_NE(NU_Retrieve_Events(&group, 1, NU_OR, &got, NU_NO_SUSPEND), NU_SUCCESS);
        NU_Set_Events(&group, 0x5, NU_OR);
        struct Case {
            UNSIGNED requested;
            OPTION op;
            STATUS status;
            UNSIGNED flags_after;
        };
        // The cases build on each other, each starting from the flags the one before left. From
        // 0x5, asking for 0x3 with AND fails because 0x2 is missing; OR with consume succeeds on
        // 0x1 and clears the requested bits, 0x5 & ~0x3 = 0x4; the last case takes that 0x4 and
        // leaves 0.
        for (Case c : {Case{0x1, NU_OR, NU_SUCCESS, 0x5}, Case{0x3, NU_AND, NU_NOT_PRESENT, 0x5},
                       Case{0x3, NU_OR_CONSUME, NU_SUCCESS, 0x4},
                       Case{0x4, NU_AND_CONSUME, NU_SUCCESS, 0x0}}) {
            EXPECT_EQ(NU_Retrieve_Events(&group, c.requested, c.op, &got, NU_NO_SUSPEND), c.status)
                << c.requested << "/" << int(c.op);
            UNSIGNED flags = 0;
            NU_Event_Group_Information(&group, nullptr, &flags, nullptr, nullptr);
            EXPECT_EQ(flags, c.flags_after);
        }
        // The group is empty after the cases, so this gives 0xF0 and the AND below leaves 0xF0 &
        // 0x30 = 0x30.
        NU_Set_Events(&group, 0xF0, NU_OR);
        NU_Set_Events(&group, 0x30, NU_AND);  // AND keeps only the given flags
        NU_Event_Group_Information(&group, nullptr, &got, nullptr, nullptr);
        EXPECT_EQ(got, 0x30u);
        // An AND with 0 clears every flag, so the retrieve that follows has nothing to find and
        // times out after three ticks.
        NU_Set_Events(&group, 0, NU_AND);
        EXPECT_EQ(NU_Retrieve_Events(&group, 0x1, NU_OR, &got, 3), NU_TIMEOUT);
    });
}

TEST(EventGroup, SetWakesAWaiterThatItSatisfies) {
    static UNSIGNED got;
    // Preset to a value that shows W has not returned yet.
    static STATUS status = -1;
    in_task([] {
        NU_Create_Event_Group(&group, "EV");
        // W, at 5, is more urgent than the creating task, so it is already waiting when the first
        // flag is set.
        harness::spawn("W", 5, [] {
            status = NU_Retrieve_Events(&group, 0x3, NU_AND_CONSUME, &got, NU_SUSPEND);
        });
        // 0x1 alone does not satisfy an AND on 0x3, so W stays suspended and status keeps its
        // preset.
        NU_Set_Events(&group, 0x1, NU_OR);
        EXPECT_EQ(status, -1);
        NU_Set_Events(&group, 0x6, NU_OR);  // the more urgent waiter runs at once
        EXPECT_EQ(status, NU_SUCCESS);
        UNSIGNED flags = 0;
        NU_Event_Group_Information(&group, nullptr, &flags, nullptr, nullptr);
        // The flags were 0x1 | 0x6 = 0x7 when W was satisfied. It is handed that full value, but
        // consuming removes only the requested 0x3 and leaves 0x4.
        EXPECT_EQ(flags, 0x4u);
    });
    EXPECT_EQ(got, 0x7u);
}

// ---- pipes and queues ------------------------------------------------------------------

NU_PIPE pipe;
// Storage for the pipes below, which use 128, 64 or 2 bytes of it.
uint8_t body[128];

TEST(Pipe, HundredTwentyEightBytePipeOfOneByteMessagesKeeps128Of129) {
    in_task([] {
        ASSERT_EQ(NU_Create_Pipe(&pipe, "LANDRx", body, 128, NU_FIXED_SIZE, 1, NU_PRIORITY),
                  NU_SUCCESS);
        int kept = 0;
        // Fixed messages of one byte carry no overhead in the pipe: all 128 bytes hold data and
        // the 129th send is refused without waiting.
        for (int i = 0; i < 129; i++) {
            uint8_t c = static_cast<uint8_t>(i);
            if (NU_Send_To_Pipe(&pipe, &c, 1, NU_NO_SUSPEND) == NU_SUCCESS) kept++;
        }
        EXPECT_EQ(kept, 128);
        for (int i = 0; i < 128; i++) {
            // 0xFF is outside the 0 to 127 that were sent, so a receive that stores nothing is
            // noticed.
            uint8_t c = 0xFF;
            UNSIGNED actual = 0;
            ASSERT_EQ(NU_Receive_From_Pipe(&pipe, &c, 1, &actual, NU_NO_SUSPEND), NU_SUCCESS);
            EXPECT_EQ(c, i);
            EXPECT_EQ(actual, 1u);
        }
        uint8_t c;
        UNSIGNED actual;
        EXPECT_NE(NU_Receive_From_Pipe(&pipe, &c, 1, &actual, NU_NO_SUSPEND), NU_SUCCESS);
    });
}

TEST(Pipe, VariableMessagesKeepTheirLengthAndRefuseWrongSizes) {
    in_task([] {
        ASSERT_EQ(NU_Create_Pipe(&pipe, "VAR", body, 64, NU_VARIABLE_SIZE, 16, NU_FIFO),
                  NU_SUCCESS);
        // Sixteen characters and the terminator, so the oversized send of 17 still reads inside
        // the array.
        char big[17] = "0123456789abcdef";
        // The limit is the 16 given at creation. Both 17 and 0 are refused and leave nothing in
        // the pipe, since the first message received later is the one of three bytes.
        EXPECT_EQ(NU_Send_To_Pipe(&pipe, big, 17, NU_NO_SUSPEND), NU_INVALID_SIZE);
        EXPECT_EQ(NU_Send_To_Pipe(&pipe, big, 0, NU_NO_SUSPEND), NU_INVALID_SIZE);
        EXPECT_EQ(NU_Send_To_Pipe(&pipe, big, 3, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(NU_Send_To_Pipe(&pipe, big + 3, 5, NU_NO_SUSPEND), NU_SUCCESS);
        char out[16] = {};
        UNSIGNED actual = 0;
        // Refused for its size without taking the message: the next receive still gets 012.
        EXPECT_EQ(NU_Receive_From_Pipe(&pipe, out, 2, &actual, NU_NO_SUSPEND), NU_INVALID_SIZE);
        EXPECT_EQ(NU_Receive_From_Pipe(&pipe, out, 16, &actual, NU_NO_SUSPEND), NU_SUCCESS);
        // The text in out is not terminated, so its length has to come from actual.
        EXPECT_EQ(std::string(out, actual), "012");
        EXPECT_EQ(NU_Receive_From_Pipe(&pipe, out, 16, &actual, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(std::string(out, actual), "34567");
    });
}

TEST(Pipe, SuspendedReceiverGetsTheNextMessageAndFullSenderWaits) {
    static std::string got;
    in_task([] {
        // Room for two messages only. RX is less urgent than the sender, so a and b fill the pipe,
        // and the send of c suspends the sender until RX has made room.
        NU_Create_Pipe(&pipe, "P", body, 2, NU_FIXED_SIZE, 1, NU_FIFO);
        harness::spawn("RX", 20, [] {
            for (int i = 0; i < 4; i++) {
                char c;
                UNSIGNED actual;
                if (NU_Receive_From_Pipe(&pipe, &c, 1, &actual, NU_SUSPEND) == NU_SUCCESS) got += c;
            }
        });
        for (char c : std::string("abcd")) {
            EXPECT_EQ(NU_Send_To_Pipe(&pipe, &c, 1, NU_SUSPEND), NU_SUCCESS);
        }
        // The last send may return before RX has read everything; the sleep gives it the processor
        // to finish.
        NU_Sleep(1);
    });
    EXPECT_EQ(got, "abcd");
}

TEST(Queue, WordMessagesAndInformation) {
    static NU_QUEUE queue;
    static UNSIGNED area[8];
    in_task([] {
        // Queue sizes count words, not bytes: eight words in messages of two hold four messages,
        // and the fifth send finds the queue full.
        ASSERT_EQ(NU_Create_Queue(&queue, "Q", area, 8, NU_FIXED_SIZE, 2, NU_FIFO), NU_SUCCESS);
        UNSIGNED msg[2] = {0xDEADBEEF, 7};
        for (int i = 0; i < 4; i++) EXPECT_EQ(NU_Send_To_Queue(&queue, msg, 2, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(NU_Send_To_Queue(&queue, msg, 2, NU_NO_SUSPEND), NU_QUEUE_FULL);
        // Each preset differs from the value expected below, so an output the call does not write
        // is caught.
        UNSIGNED size = 0, available = 1, messages = 0;
        NU_Queue_Information(&queue, nullptr, nullptr, &size, &available, &messages, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(available, 0u);
        EXPECT_EQ(messages, 4u);
        UNSIGNED out[2] = {};
        UNSIGNED actual = 0;
        EXPECT_EQ(NU_Receive_From_Queue(&queue, out, 2, &actual, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(out[0], 0xDEADBEEFu);
        EXPECT_EQ(actual, 2u);
    });
}

// ---- memory ----------------------------------------------------------------------------

TEST(Memory, SystemPoolsLiveInCardRamAboveTheLoader) {
    in_task([] {
        NU_MEMORY_POOL *pool = host::cached_pool();
        void *p = nullptr;
        ASSERT_EQ(NU_Allocate_Aligned_Memory(pool, &p, 0x202000, 0, NU_NO_SUSPEND), NU_SUCCESS);
        // The pool hands out host pointers, while the loader's bounds are card addresses, so the
        // pointer is converted before comparing. The range includes its begin and excludes its
        // end.
        uint32_t card = hw_card_address(p);
        EXPECT_GE(card, host::loader_begin());
        EXPECT_LT(card, host::loader_end());
        EXPECT_TRUE(host::overlaps_loader(card, 1));
        EXPECT_FALSE(host::overlaps_loader(0x100000, 0x1000));
        EXPECT_EQ(NU_Deallocate_Memory(p), NU_SUCCESS);
        EXPECT_EQ(NU_Deallocate_Memory(p), NU_INVALID_POINTER);  // a second free is refused
    });
}

TEST(Memory, AlignedBlocksFirstFitAndMergeOnFree) {
    static NU_MEMORY_POOL pool;
    static uint8_t area[4096];
    in_task([] {
        ASSERT_EQ(NU_Create_Memory_Pool(&pool, "P", area, sizeof area, 16, NU_FIFO), NU_SUCCESS);
        // Free bytes of the untouched pool, the figure that has to come back after both blocks are
        // freed.
        UNSIGNED before = 0;
        NU_Memory_Pool_Information(&pool, nullptr, nullptr, nullptr, nullptr, &before, nullptr,
                                   nullptr, nullptr);
        void *a = nullptr, *b = nullptr, *c = nullptr;
        ASSERT_EQ(NU_Allocate_Aligned_Memory(&pool, &a, 100, 256, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
        ASSERT_EQ(NU_Allocate_Memory(&pool, &b, 1, NU_NO_SUSPEND), NU_SUCCESS);
        // The pool has 4096 bytes in all, so 4000 cannot fit beside the two live blocks.
        ASSERT_EQ(NU_Allocate_Memory(&pool, &c, 4000, NU_NO_SUSPEND), NU_NO_MEMORY);
        EXPECT_EQ(NU_Allocate_Aligned_Memory(&pool, &c, 8, 3, NU_NO_SUSPEND), NU_INVALID_ALIGNMENT);
        NU_Deallocate_Memory(a);
        NU_Deallocate_Memory(b);
        UNSIGNED after = 0;
        NU_Memory_Pool_Information(&pool, nullptr, nullptr, nullptr, nullptr, &after, nullptr,
                                   nullptr, nullptr);
        // Equality means that block overhead and the gap left by the 256-byte alignment were
        // returned too. The allocation after it needs the space in one piece, which the total
        // alone would not prove.
        EXPECT_EQ(after, before);
        ASSERT_EQ(NU_Allocate_Memory(&pool, &c, 4000, NU_NO_SUSPEND), NU_SUCCESS);  // merged again
    });
}

TEST(Memory, RunTimeHeap) {
    in_task([] {
        EXPECT_EQ(RTL_malloc(0), nullptr);
        EXPECT_EQ(RTL_malloc(host::kCachedPoolSize), nullptr);
        auto *p = static_cast<char *>(RTL_calloc(4, 8));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 32; i++) EXPECT_EQ(p[i], 0);
        // Five bytes take the terminator along, so the string comparisons after each realloc are
        // valid.
        std::memcpy(p, "keep", 5);
        p = static_cast<char *>(RTL_realloc(p, 1000));
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, "keep");
        // The result is not stored in p: a failed growth answers null, and the old block must stay
        // reachable to be checked and freed.
        EXPECT_EQ(RTL_realloc(p, host::kCachedPoolSize), nullptr);
        EXPECT_STREQ(p, "keep");  // a failed growth keeps the block
        // The product does not fit in size_t. With 32 bits, 2147483647 * 4 would wrap to
        // 4294967292; the answer has to be null.
        EXPECT_EQ(RTL_calloc(SIZE_MAX / 2, 4), nullptr);
        RTL_free(p);
    });
}

TEST(Memory, HeapServesStaticConstructorsBeforePowerOn) {
    // Allocated before in_task powers the card on, so the heap has to work without a running
    // kernel, and power-on must keep the blocks already handed out.
    void *early = RTL_malloc(100);
    ASSERT_NE(early, nullptr);
    in_task([early] {
        EXPECT_GE(hw_card_address(early), host::loader_begin());
        RTL_free(early);
        EXPECT_EQ(NU_Deallocate_Memory(early), NU_INVALID_POINTER);  // it was freed above
    });
}

TEST(Memory, PartitionsAreHandedOutUntilNoneIsLeft) {
    static NU_PARTITION_POOL pool;
    static uint8_t area[1024];
    in_task([] {
        ASSERT_EQ(NU_Create_Partition_Pool(&pool, "PP", area, sizeof area, 48, NU_FIFO),
                  NU_SUCCESS);
        std::vector<void *> got;
        // Not suspending is what ends the loop below: when the pool is empty the call answers an
        // error, where a waiting call would never return.
        void *p;
        while (NU_Allocate_Partition(&pool, &p, NU_NO_SUSPEND) == NU_SUCCESS) got.push_back(p);
        // Each partition costs its 48 bytes plus 16 of overhead, so 1024 / 64 = 16 fit.
        EXPECT_EQ(got.size(), 1024u / (48 + 16));
        UNSIGNED available = 1, allocated = 0;
        NU_Partition_Pool_Information(&pool, nullptr, nullptr, nullptr, nullptr, &available,
                                      &allocated, nullptr, nullptr, nullptr);
        EXPECT_EQ(available, 0u);
        EXPECT_EQ(allocated, got.size());
        EXPECT_EQ(NU_Deallocate_Partition(got[0]), NU_SUCCESS);
        // The partition is free already, and a second return is refused, so it cannot be handed
        // out twice.
        EXPECT_EQ(NU_Deallocate_Partition(got[0]), NU_INVALID_POINTER);
        EXPECT_EQ(NU_Deallocate_Memory(got[1]), NU_INVALID_POINTER);  // not a pool block
    });
}

}  // namespace
