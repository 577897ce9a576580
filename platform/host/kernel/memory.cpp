// Dynamic memory pools (first fit, address-ordered free list, neighbours merged on free)
// and the record of handed-out blocks that lets a free find its pool.
//
// The pool's bytes are the caller's (card RAM for the system pools); the kernel keeps its
// bookkeeping on the host, so a block overrun in the system cannot corrupt the free list.
// Each block still costs a header's worth of pool space, as on the card.
#include "core.h"
#include "host/bus.h"

namespace host::kernel {
namespace {

// Every block gives up these 16 bytes in front of the address its caller gets. The code here never
// writes to them; they only count against the pool.
constexpr uintptr_t kHeader = 16;
constexpr uintptr_t kGrain = 8;

// free holds address-ordered chunks, and no two entries touch, because give_back merges
// neighbours. available is the sum of their lengths, headers included, so a 100-byte request from
// an 8-byte aligned chunk lowers it by 120: 104 after rounding plus the 16-byte header.
struct Pool : Object {
    uint8_t *start = nullptr;
    UNSIGNED size = 0;
    UNSIGNED min_allocation = 0;
    OPTION suspend_type = NU_FIFO;
    std::map<uintptr_t, uintptr_t> free;  // start -> length
    UNSIGNED available = 0;
    WaitQueue waiters;
    Pool() : Object(Kind::MemoryPool) {}
};

// One table for memory pools and partition pools, keyed by the address the caller holds. The map
// is never destroyed, so it can still be used while static objects are torn down at exit.
std::map<uintptr_t, BlockOwner> &blocks() {
    static auto *b = new std::map<uintptr_t, BlockOwner>;
    return *b;
}

Pool *pool_of(NU_MEMORY_POOL *p) { return find<Pool>(p, Kind::MemoryPool); }

// Aligns as a card address where the pointer is in card RAM.
uintptr_t align_up(uintptr_t p, uintptr_t a) {
    // For a pointer in card RAM the offset from the start of RAM is aligned, not the host address:
    // offset 0x1010 aligned to 0x100 gives offset 0x1100 wherever the host mapped the RAM.
    uintptr_t base = 0;
    auto ram = reinterpret_cast<uintptr_t>(host::bus::ram());
    if (ram && p >= ram && p - ram < host::bus::ram_size()) base = ram;
    return base + (p - base + a - 1) / a * a;
}

// Returns the user address, or 0 when no chunk can hold header, alignment gap and size together.
// With a free chunk at 0x1000 of length 0x200, a request for 100 bytes aligned to 0x100 gets user
// 0x1100. The block then covers 0x10F0 to 0x1168, and the pieces 0x1000 to 0x10F0 and 0x1168 to
// 0x1200 stay free.
uintptr_t fit(Pool *pool, UNSIGNED size, uintptr_t alignment) {
    uintptr_t need = std::max<uintptr_t>(size, pool->min_allocation);
    need = (need + kGrain - 1) / kGrain * kGrain;
    for (auto it = pool->free.begin(); it != pool->free.end(); ++it) {
        uintptr_t s = it->first, e = s + it->second;
        uintptr_t user = align_up(s + kHeader, alignment);
        // The second test catches an address sum that wrapped around.
        if (user + need > e || user + need < user) continue;
        uintptr_t chunk = user - kHeader;
        uintptr_t chunk_end = user + need;
        // A tail below 24 bytes could not hold a header and one grain, so it joins the block, and
        // block_capacity then reports more than was asked for.
        if (e - chunk_end < kHeader + kGrain) chunk_end = e;  // no slivers
        // The erase invalidates the iterator, which is why the bounds were copied to s and e
        // first. The front piece goes back under the same key s.
        pool->free.erase(it);
        if (chunk > s) pool->free[s] = chunk - s;
        if (e > chunk_end) pool->free[chunk_end] = e - chunk_end;
        pool->available -= static_cast<UNSIGNED>(chunk_end - chunk);
        add_block(user, BlockOwner{pool, chunk, chunk_end - chunk});
        return user;
    }
    return 0;
}

void give_back(Pool *pool, uintptr_t chunk, uintptr_t length) {
    // Counted before length grows by the neighbour's bytes, which are already in available.
    pool->available += static_cast<UNSIGNED>(length);
    auto &f = pool->free;
    auto next = f.lower_bound(chunk);
    // Merging with the following chunk comes first, so that the preceding one can take in the sum.
    // Freeing 0x1100 to 0x1180 between free chunks 0x1000 to 0x1100 and 0x1180 to 0x11C0 leaves a
    // single entry at 0x1000 of length 0x1C0.
    if (next != f.end() && chunk + length == next->first) {
        length += next->second;
        next = f.erase(next);
    }
    if (next != f.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == chunk) {
            prev->second += length;
            return;
        }
    }
    f[chunk] = length;
}

// Zero stands for no special alignment; otherwise a single bit must be set. 12 fails, since 12 &
// 11 is 8.
bool alignment_ok(UNSIGNED a) { return a == 0 || (a & (a - 1)) == 0; }

// Waiting callers whose request now fits, in queue order; the first that does not fit
// keeps its place and those behind it wait too.
void serve_waiters(Pool *pool) {
    while (Waiter *w = pool->waiters.front()) {
        uintptr_t user = fit(pool, w->size, w->alignment);
        if (!user) break;
        *w->result = reinterpret_cast<void *>(user);
        // Takes w off the queue, so front() yields the next waiter. The result has to be stored
        // before this. No switch happens here, so the loop finishes with the pool consistent.
        resume(w, NU_SUCCESS);
    }
}

}  // namespace

// Overwrites a record already held for the same address.
void add_block(uintptr_t user, BlockOwner owner) { blocks()[user] = owner; }

bool take_block(uintptr_t user, Kind kind, BlockOwner *owner) {
    auto it = blocks().find(user);
    // The kind test keeps a partition from being freed as pool memory and the reverse. As the
    // record is erased below, freeing the same address twice fails the second time.
    if (it == blocks().end() || it->second.pool->kind != kind) return false;
    *owner = it->second;
    blocks().erase(it);
    return true;
}

// Must run before the pool object is deleted: the records point to it, and lookups read its kind.
void drop_blocks_of(Object *pool) {
    for (auto it = blocks().begin(); it != blocks().end();) {
        it = it->second.pool == pool ? blocks().erase(it) : std::next(it);
    }
}

// The bytes a block of a memory pool can hold (0: not a block).
size_t block_capacity(const void *memory) {
    auto it = blocks().find(reinterpret_cast<uintptr_t>(memory));
    if (it == blocks().end() || it->second.pool->kind != Kind::MemoryPool) return 0;
    // Counts from the user address to the end of the chunk, so rounding and an absorbed tail are
    // included.
    return it->second.chunk + it->second.length - it->first;
}

}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Memory_Pool(NU_MEMORY_POOL *pool, const CHAR *name, VOID *start_address,
                             UNSIGNED pool_size, UNSIGNED min_allocation, OPTION suspend_type) {
    if (!pool) return NU_INVALID_POOL;
    if (already_created(pool)) return NU_OBJECT_EXISTS;
    if (!start_address) return NU_INVALID_MEMORY;
    if (min_allocation == 0 || pool_size < min_allocation + kHeader) return NU_INVALID_SIZE;
    if (suspend_type != NU_FIFO && suspend_type != NU_PRIORITY) return NU_INVALID_SUSPEND;
    auto *p = new Pool;
    p->cb = pool;
    set_name(p, pool->dm_name, name);
    p->start = static_cast<uint8_t *>(start_address);
    p->size = pool_size;
    p->min_allocation = min_allocation;
    p->suspend_type = suspend_type;
    p->waiters.by_priority = suspend_type == NU_PRIORITY;
    p->free[reinterpret_cast<uintptr_t>(start_address)] = pool_size;
    p->available = pool_size;
    publish(p, pool->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Delete_Memory_Pool(NU_MEMORY_POOL *pool) {
    Pool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    // The queue lives inside the pool, so the waiters are released first. They only become ready
    // here; a switch can come at the earliest in retire, after the pool has gone.
    resume_all(p->waiters, NU_POOL_DELETED);
    drop_blocks_of(p);
    retire(p, pool->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Allocate_Aligned_Memory(NU_MEMORY_POOL *pool, VOID **return_pointer, UNSIGNED size,
                                  UNSIGNED alignment, UNSIGNED suspend) {
    Pool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    if (!return_pointer) return NU_INVALID_POINTER;
    if (size == 0 || size > p->size) return NU_INVALID_SIZE;
    if (!alignment_ok(alignment)) return NU_INVALID_ALIGNMENT;
    uintptr_t a = std::max<uintptr_t>(alignment, kGrain);
    // While others wait, a new request does not overtake them, even if it would fit.
    if (p->waiters.size() == 0) {
        if (uintptr_t user = fit(p, size, a)) {
            *return_pointer = reinterpret_cast<void *>(user);
            return NU_SUCCESS;
        }
    }
    *return_pointer = nullptr;
    if (suspend == NU_NO_SUSPEND) return NU_NO_MEMORY;
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    // The record lives on this caller's stack, which stays valid because suspend returns only
    // after the wait is over. serve_waiters stores the address through w.result; on a timeout the
    // pointer keeps the null set above.
    Waiter w;
    w.size = size;
    w.alignment = static_cast<UNSIGNED>(a);
    w.result = return_pointer;
    return host::kernel::suspend(NU_MEMORY_SUSPEND, &p->waiters, &w, suspend);
}

STATUS NU_Allocate_Memory(NU_MEMORY_POOL *pool, VOID **return_pointer, UNSIGNED size,
                          UNSIGNED suspend) {
    return NU_Allocate_Aligned_Memory(pool, return_pointer, size, 0, suspend);
}

STATUS NU_Deallocate_Memory(VOID *memory) {
    BlockOwner o;
    if (!memory || !take_block(reinterpret_cast<uintptr_t>(memory), Kind::MemoryPool, &o)) {
        return NU_INVALID_POINTER;
    }
    auto *p = static_cast<Pool *>(o.pool);
    give_back(p, o.chunk, o.length);
    serve_waiters(p);
    // A waiter made ready above may preempt the caller here, once the free list and the records
    // are up to date.
    sim_point();
    return NU_SUCCESS;
}

UNSIGNED NU_Established_Memory_Pools(VOID) { return established(Kind::MemoryPool); }

UNSIGNED NU_Memory_Pool_Pointers(NU_MEMORY_POOL **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::MemoryPool, reinterpret_cast<void **>(pointer_list),
                         maximum_pointers);
}

STATUS NU_Memory_Pool_Information(NU_MEMORY_POOL *pool, CHAR *name, VOID **start_address,
                                  UNSIGNED *pool_size, UNSIGNED *min_allocation,
                                  UNSIGNED *available, OPTION *suspend_type,
                                  UNSIGNED *tasks_waiting, NU_TASK **first_task) {
    Pool *p = pool_of(pool);
    if (!p) return NU_INVALID_POOL;
    copy_name(name, p);
    if (start_address) *start_address = p->start;
    if (pool_size) *pool_size = p->size;
    if (min_allocation) *min_allocation = p->min_allocation;
    if (available) *available = p->available;
    if (suspend_type) *suspend_type = p->suspend_type;
    if (tasks_waiting) *tasks_waiting = p->waiters.size();
    if (first_task) *first_task = p->waiters.first_task();
    return NU_SUCCESS;
}

}  // extern "C"
