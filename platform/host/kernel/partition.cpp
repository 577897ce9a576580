// Partition pools: equal partitions carved from the caller's area.
#include "core.h"

namespace host::kernel {
namespace {

// Room in front of each partition that is counted in the stride but never written here.
constexpr uintptr_t kHeader = 16;
constexpr uintptr_t kGrain = 8;

// free holds user addresses and is used as a ring: allocation takes the front, a free appends at
// the back. allocated plus the length of free stays equal to the number of partitions carved at
// creation.
struct PartitionPool : Object {
    uint8_t *start = nullptr;
    UNSIGNED size = 0;
    UNSIGNED partition_size = 0;
    OPTION suspend_type = NU_FIFO;
    std::deque<uintptr_t> free;
    UNSIGNED allocated = 0;
    WaitQueue waiters;
    PartitionPool() : Object(Kind::PartitionPool) {}
};

PartitionPool *pool_of(NU_PARTITION_POOL *p) {
    return find<PartitionPool>(p, Kind::PartitionPool);
}

}  // namespace
}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Partition_Pool(NU_PARTITION_POOL *pool, const CHAR *name, VOID *start_address,
                                UNSIGNED pool_size, UNSIGNED partition_size,
                                OPTION suspend_type) {
    if (!pool) return NU_INVALID_POOL;
    if (already_created(pool)) return NU_OBJECT_EXISTS;
    if (!start_address) return NU_INVALID_MEMORY;
    if (suspend_type != NU_FIFO && suspend_type != NU_PRIORITY) return NU_INVALID_SUSPEND;
    // A partition size of 20 rounds up to 24 and takes a stride of 40 with its header, so a
    // 1000-byte area yields 25 partitions. Bytes left over at the end are unused.
    uintptr_t stride = (partition_size + kGrain - 1) / kGrain * kGrain + kHeader;
    if (partition_size == 0 || pool_size / stride == 0) return NU_INVALID_SIZE;
    auto *p = new PartitionPool;
    p->cb = pool;
    set_name(p, pool->pm_name, name);
    p->start = static_cast<uint8_t *>(start_address);
    p->size = pool_size;
    p->partition_size = partition_size;
    p->suspend_type = suspend_type;
    p->waiters.by_priority = suspend_type == NU_PRIORITY;
    auto base = reinterpret_cast<uintptr_t>(start_address);
    // User addresses start one header into each stride: with the area at 0x1000 and a stride of 40
    // they are 0x1010, 0x1038 and so on. The start address is not rounded, so the partitions are
    // only as well aligned as the caller's area.
    for (uintptr_t i = 0; i < pool_size / stride; i++) p->free.push_back(base + i * stride + kHeader);
    publish(p, pool->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Delete_Partition_Pool(NU_PARTITION_POOL *pool) {
    PartitionPool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    // Waiters are released while their queue still exists, then the records that point to the pool
    // are dropped, and only then is the pool deleted.
    resume_all(p->waiters, NU_POOL_DELETED);
    drop_blocks_of(p);
    retire(p, pool->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Allocate_Partition(NU_PARTITION_POOL *pool, VOID **return_pointer, UNSIGNED suspend) {
    PartitionPool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    if (!return_pointer) return NU_INVALID_POINTER;
    // No look at the queue is needed: tasks wait only when free is empty, and a returned partition
    // goes to a waiter before it could reach free. So a free partition means that nobody is
    // waiting.
    if (!p->free.empty()) {
        uintptr_t user = p->free.front();
        p->free.pop_front();
        p->allocated++;
        // The length stays 0 because a partition goes back by its user address alone; there is
        // nothing to merge.
        add_block(user, BlockOwner{p, user - kHeader, 0});
        *return_pointer = reinterpret_cast<void *>(user);
        return NU_SUCCESS;
    }
    *return_pointer = nullptr;
    if (suspend == NU_NO_SUSPEND) return NU_NO_PARTITION;
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    // Lives on the suspended caller's stack. NU_Deallocate_Partition writes the address through
    // w.result before it resumes the task.
    Waiter w;
    w.result = return_pointer;
    return host::kernel::suspend(NU_PARTITION_SUSPEND, &p->waiters, &w, suspend);
}

STATUS NU_Deallocate_Partition(VOID *partition) {
    BlockOwner o;
    auto user = reinterpret_cast<uintptr_t>(partition);
    if (!partition || !take_block(user, Kind::PartitionPool, &o)) return NU_INVALID_POINTER;
    auto *p = static_cast<PartitionPool *>(o.pool);
    if (Waiter *w = p->waiters.front()) {
        // take_block has just removed the record, so it is entered again for the new owner, who
        // could not free the partition otherwise. allocated stays as it is, since the partition
        // never became free.
        add_block(user, o);  // straight to the first waiter
        *w->result = partition;
        resume(w, NU_SUCCESS);
    } else {
        p->allocated--;
        p->free.push_back(user);
    }
    // The waiter was only made ready above; if it is more urgent it takes over here, with the
    // pool's state complete.
    sim_point();
    return NU_SUCCESS;
}

UNSIGNED NU_Established_Partition_Pools(VOID) { return established(Kind::PartitionPool); }

UNSIGNED NU_Partition_Pool_Pointers(NU_PARTITION_POOL **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::PartitionPool, reinterpret_cast<void **>(pointer_list),
                         maximum_pointers);
}

STATUS NU_Partition_Pool_Information(NU_PARTITION_POOL *pool, CHAR *name, VOID **start_address,
                                     UNSIGNED *pool_size, UNSIGNED *partition_size,
                                     UNSIGNED *available, UNSIGNED *allocated,
                                     OPTION *suspend_type, UNSIGNED *tasks_waiting,
                                     NU_TASK **first_task) {
    PartitionPool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    copy_name(name, p);
    if (start_address) *start_address = p->start;
    if (pool_size) *pool_size = p->size;
    if (partition_size) *partition_size = p->partition_size;
    if (available) *available = static_cast<UNSIGNED>(p->free.size());
    if (allocated) *allocated = p->allocated;
    if (suspend_type) *suspend_type = p->suspend_type;
    if (tasks_waiting) *tasks_waiting = p->waiters.size();
    if (first_task) *first_task = p->waiters.first_task();
    return NU_SUCCESS;
}

}  // extern "C"
