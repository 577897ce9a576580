// The debug heap and the system's allocation operators.
#include "runtime/clibndc.h"

#include <new>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include "board/tarn.h"
#include "hw.h"
#include "nucleus.h"

namespace {

// Tag layout (32 bytes, big-endian fields).
constexpr uint32_t kTagSize = 32;
constexpr uint32_t kGuardSize = 8;
// A 10-byte request thus takes 50 bytes from malloc: the tag at 0 to 31, the data at 32 to 41 and
// the guard at 42 to 49.
constexpr uint32_t kOverhead = kTagSize + kGuardSize;
constexpr uint32_t kCaller = 0;
constexpr uint32_t kSize = 4;
constexpr uint32_t kNext = 8;
constexpr uint32_t kType = 12;
// The task name fills bytes 16 to 27 and the tick bytes 28 to 31, so the fields use up the tag
// exactly; a new field needs a larger kTagSize.
constexpr uint32_t kTask = 16;
constexpr uint32_t kTaskLength = 12;
constexpr uint32_t kTick = 28;

// Written directly behind the requested bytes, with no rounding up, so an overrun by a single byte
// already changes the guard unless it happens to write the same value.
const unsigned char FOOTER[kGuardSize] = {'F', 'O', 'O', 'T', 'E', 'R', 0, 0};

// tagNull is a static, not in card RAM; this aligned address at the top of the address
// space, where no heap block can lie, stands for it in the links.
constexpr uint32_t kTagNull = 0xFFFFFFFCu;
// Stays all zero, so its next link reads 0. That zero is how a walk knows it stands on the end of
// the list and not on a block.
unsigned char tagNull[kTagSize];

// Address of the newest tag. Blocks are pushed at this end, so the list runs from newest to oldest
// and then to kTagNull; an empty list is kTagNull, not 0.
uint32_t pTagTop = kTagNull;
// Sum of the requested sizes of the listed blocks; usingSize adds kOverhead for each. Both change
// only together with the list, under the interrupt guard.
uint32_t totalSize = 0;
uint32_t usingSize = 0;
// Listed blocks: bounds every walk, so a list damaged into a cycle is reported as broken
// instead of hanging with interrupts masked.
uint32_t listedCount = 0;
int debugMode = 0;
// Non-zero keeps a release of an unlisted pointer from reaching free; the message and the alarm
// are still produced.
int protectUnknownPtr = 0;
// Non-zero sends messages straight to tarn::comPuts; zero sends them through printf and its
// console lock.
int forceErrorMsg = 1;

uint32_t get32(const unsigned char *p)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted left by 24 as
    // a plain int would run into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t low32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The address to print for a data pointer: its card address, or the pointer itself when it
// is not in card RAM.
uint32_t shown(const void *p)
{
    uint32_t card = hw_card_address(p);
    return card != 0 ? card : low32(p);
}

// The tag's bytes at a card address; null when the address holds no tag we can read.
unsigned char *tag_bytes(uint32_t tag)
{
    // The end marker has an address but no card RAM behind it, so it is mapped to the static tag
    // here. That lets walks read its link like that of a block.
    if (tag == kTagNull)
        return tagNull;
    return static_cast<unsigned char *>(hw_ram_pointer(tag, kTagSize));
}

// The interrupt guard. It keeps the level in the object, so guards nest.
class Semaphore {
public:
    // An inner guard saves the already masked level and puts that back, so interrupts return to
    // the caller's level only when the outermost guard ends.
    Semaphore() : level_(NU_Control_Interrupts(NU_DISABLE_INTERRUPTS)) {}
    ~Semaphore() { NU_Control_Interrupts(level_); }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

private:
    int level_;
};

// The list is singly linked, so find_tag also hands back the tag before the match; unlinking has
// to rewrite that tag's next link.
struct TagPair {
    uint32_t tag;
    uint32_t prev;  // 0 when the tag is the newest
};

// The type is read back from the tag, which an overrun may have changed, so any other value must
// still give a printable string.
const char *alloc_str(uint32_t type)
{
    switch (type) {
    case ndc::TYPE_MALLOC: return "malloc";
    case ndc::TYPE_NEW: return "new";
    case ndc::TYPE_NEW_ARRAY: return "new[]";
    default: return "???";
    }
}

const char *dealloc_str(uint32_t type)
{
    switch (type) {
    case ndc::TYPE_MALLOC: return "free";
    case ndc::TYPE_NEW: return "delete";
    case ndc::TYPE_NEW_ARRAY: return "delete[]";
    default: return "???";
    }
}

void current_task_name(char (&name)[kTaskLength])
{
    // Zeroing first leaves no stale stack bytes behind the name when the whole field is copied
    // into a tag.
    memset(name, 0, sizeof name);
    const NU_THREAD_HEADER *thread = static_cast<const NU_THREAD_HEADER *>(TCD_Current_Thread);
    if (thread != nullptr)
        memcpy(name, thread->tc_name, NU_MAX_NAME);
    else
        strcpy(name, "*NULL*");
}

void msgout(const char *line)
{
    if (forceErrorMsg) {
        tarn::comPuts("\r\n");
        tarn::comPuts(line);
    } else {
        // The text goes in as an argument, so a percent sign in a task name is not taken as a
        // format.
        printf("%s", line);
    }
}

// The "[NDC]" lines. Every field has a bounded width, so 200 bytes hold any of them.
struct Line {
    char text[200];
    char task[kTaskLength];
    Line()
    {
        memset(text, 0, sizeof text);
        current_task_name(task);
    }
};

void error_msg_no_memory(uint32_t size, uint32_t type, const void *caller)
{
    Line m;
    sprintf(m.text, "[NDC] (W) Can't allocate %u bytes. %s(%XH) [%s]\r\n\a", size,
            alloc_str(type), low32(caller), m.task);
    msgout(m.text);
}

void error_msg_unknown_ptr(const void *data, uint32_t type, const void *caller)
{
    Line m;
    sprintf(m.text, "[NDC] (E) Unknown pointer(%XH). %s(%XH) [%s]\r\n\a", shown(data),
            dealloc_str(type), low32(caller), m.task);
    msgout(m.text);
}

// Names both ends of the fault: who allocated the block, read from its tag, and who is releasing
// it. The tag must still be readable, so call this before the block is freed.
void error_msg_pair(const char *what, const unsigned char *tag, uint32_t data, uint32_t type,
                    const void *caller)
{
    Line m;
    sprintf(m.text, "[NDC] %s(%XH). %s(%XH)->%s(%XH) [%s]\r\n\a", what, data,
            alloc_str(get32(tag + kType)), get32(tag + kCaller), dealloc_str(type), low32(caller),
            m.task);
    msgout(m.text);
}

void error_msg_type_mismatch(const unsigned char *tag, uint32_t data, uint32_t type,
                             const void *caller)
{
    error_msg_pair("(W) Type mismatch", tag, data, type, caller);
}

void error_msg_memory_broken(const unsigned char *tag, uint32_t data, uint32_t type,
                             const void *caller)
{
    error_msg_pair("(E) Memory broken", tag, data, type, caller);
}

void error_msg_list_broken(const void *data, uint32_t type, const void *caller)
{
    Line m;
    sprintf(m.text, "[NDC] (E) List broken(%XH). %s(%XH) [%s]\r\n\a", shown(data),
            dealloc_str(type), low32(caller), m.task);
    msgout(m.text);
}

// The end marker passes both tests: 0xFFFFFFFC is a multiple of 4 and tag_bytes maps it to the
// static tag.
bool is_address_error(uint32_t link) { return (link & 3u) != 0 || tag_bytes(link) == nullptr; }

// A block whose guard cannot be read counts as broken.
bool is_broken(uint32_t tag)
{
    // The tag must have passed is_address_error, since the pointer is read without a null test.
    // The guard is located from the size stored in the tag, so a damaged size normally shows up as
    // a broken block too.
    const unsigned char *t = tag_bytes(tag);
    uint32_t size = get32(t + kSize);
    const void *guard = hw_ram_pointer(tag + kTagSize + size, kGuardSize);
    return guard == nullptr || memcmp(guard, FOOTER, kGuardSize) != 0;
}

// 0 found, 1 not listed, 2 list broken.
int find_tag(const void *data, TagPair &pair)
{
    // The caller must hold the interrupt guard, as a list change during the walk could lead it
    // onto a freed tag.
    uint32_t card = hw_card_address(data);
    // A pointer outside card RAM gets target 0, which matches nothing; the walk still runs, so a
    // damaged list is reported as 2 rather than as an unlisted pointer.
    uint32_t target = card != 0 ? card - kTagSize : 0;
    uint32_t prev = 0;
    uint32_t current = pTagTop;
    for (uint32_t steps = 0;; ++steps) {
        // With two blocks listed, steps 0 and 1 are the blocks and step 2 is the end marker, where
        // the walk returns 1. Step 3 can only come from a damaged link or a cycle.
        if (is_address_error(current) || steps > listedCount)
            return 2;
        if (target != 0 && current == target) {
            pair.tag = current;
            pair.prev = prev;
            return 0;
        }
        uint32_t next = get32(tag_bytes(current) + kNext);
        if (next == 0)
            return 1;
        prev = current;
        current = next;
    }
}

void *memory_alloc(size_t size, uint32_t type, const void *caller)
{
    // A zero request becomes 4 bytes, so it still gets a block of its own, and the tag and the
    // totals record 4.
    if (size == 0)
        size = 4;
    // The size and the links are 32-bit words in the tag.
    void *block = size <= 0xFFFFFFFFu - kOverhead ? malloc(size + kOverhead) : nullptr;
    uint32_t tag = hw_card_address(block);
    // The links can only hold card addresses, so a block that has none cannot be listed. It is
    // given back and the request is treated as out of memory.
    if (block != nullptr && tag == 0) {
        free(block);
        block = nullptr;
    }
    if (block == nullptr) {
        error_msg_no_memory(static_cast<uint32_t>(size), type, caller);
        return nullptr;
    }
    unsigned char *t = static_cast<unsigned char *>(block);
    unsigned char *data = t + kTagSize;
    memcpy(data + size, FOOTER, kGuardSize);
    put32(t + kCaller, low32(caller));
    put32(t + kSize, static_cast<uint32_t>(size));
    // The new tag takes over the old head before pTagTop moves to it; in the other order the block
    // would link to itself and the older blocks would be lost.
    put32(t + kNext, pTagTop);
    put32(t + kType, type);
    char task[kTaskLength];
    current_task_name(task);
    memcpy(t + kTask, task, kTaskLength);
    put32(t + kTick, TMD_System_Clock);
    // From here on the block is listed. The totals and listedCount must follow under the same
    // guard, because walks use the count as their limit.
    pTagTop = tag;
    totalSize += static_cast<uint32_t>(size);
    usingSize += static_cast<uint32_t>(size) + kOverhead;
    ++listedCount;
    return data;
}

void memory_dealloc_unknown_ptr(void *data, uint32_t type, const void *caller,
                                ndc::AlarmReport &report)
{
    error_msg_unknown_ptr(data, type, caller);
    // There is no tag to step back over, so the pointer is handed to free exactly as the caller
    // gave it.
    if (!protectUnknownPtr)
        free(data);
    report.err_unknown_ptr(caller);
}

void memory_dealloc(void *data, uint32_t type, const void *caller, ndc::AlarmReport &report)
{
    if (data == nullptr)
        return;
    TagPair pair{};
    // The caller holds the interrupt guard. Faults are only noted in the report here, so that the
    // alarm hook can run after the guard has ended.
    switch (find_tag(data, pair)) {
    case 0: {
        unsigned char *t = tag_bytes(pair.tag);
        const uint32_t dataAddress = pair.tag + kTagSize;
        // A mismatch, such as new released by delete[], is only a warning: the block is released
        // as usual and no alarm is noted.
        if (get32(t + kType) != type)
            error_msg_type_mismatch(t, dataAddress, type, caller);
        const uint32_t next = get32(t + kNext);
        // With no earlier tag the block is the newest, so the head moves on; otherwise the earlier
        // tag is linked past it.
        if (pair.prev == 0)
            pTagTop = next;
        else
            put32(tag_bytes(pair.prev) + kNext, next);
        const uint32_t size = get32(t + kSize);
        totalSize -= size;
        // Must mirror memory_alloc: a 10-byte block takes 10 off totalSize and 50 off usingSize.
        usingSize -= size + kOverhead;
        --listedCount;
        // Tested while the tag and guard still belong to this block, as after free they may be
        // reused. A broken block is reported but freed all the same.
        if (is_broken(pair.tag)) {
            error_msg_memory_broken(t, dataAddress, type, caller);
            report.err_memory_broken(caller);
        }
        // The allocation began at the tag, 32 bytes before the caller's pointer, so the tag
        // address is what free must get.
        free(t);
        break;
    }
    case 1:
        memory_dealloc_unknown_ptr(data, type, caller, report);
        break;
    default:
        // With a damaged list it is unknown whether the pointer has a tag in front of it, so
        // nothing is freed and the block stays allocated.
        error_msg_list_broken(data, type, caller);
        report.err_memory_broken(caller);
        break;
    }
}

// Numbers blocks from 1, newest first, and prints those from from to to inclusive. Interrupts stay
// masked for the whole listing, so a long one holds up the system.
void dump_list(int from, int to, bool brokenOnly)
{
    Semaphore guard;
    uint32_t current = pTagTop;
    for (int number = 1; number <= to; ++number) {
        // Number listedCount + 1 is the end marker, which is allowed; with two blocks, number 4
        // means the links run in a cycle or past the end.
        if (is_address_error(current) || static_cast<uint32_t>(number) > listedCount + 1) {
            printf("Invalid pointer(%XH). List was broken.\n", current);
            return;
        }
        const unsigned char *t = tag_bytes(current);
        const uint32_t next = get32(t + kNext);
        if (next == 0)
            return;
        const bool broken = is_broken(current);
        if (number >= from && (broken || !brokenOnly)) {
            // One byte longer than the field, so the name is terminated even if all 12 stored
            // bytes are in use.
            char task[kTaskLength + 1] = {};
            memcpy(task, t + kTask, kTaskLength);
            printf("%4d:  %XH  %7u bytes  %8s(%08XH)[%08X]  %s  %s\n", number,
                   current + kTagSize, get32(t + kSize), alloc_str(get32(t + kType)),
                   get32(t + kCaller), get32(t + kTick), broken ? "*Broken*" : "", task);
        }
        current = next;
    }
}

}  // namespace

int debug() { return debugMode; }

namespace ndc {

void set_debug_mode(int mode)
{
    Semaphore guard;
    // The modes are compared as zero or non-zero, so going from 1 to 2 is accepted with blocks
    // listed; only switching tagging on or off needs an empty list.
    if ((mode != 0) != (debugMode != 0) && pTagTop != kTagNull) {
        Line m;
        sprintf(m.text, "[NDC] (W) Debug mode kept: %u blocks listed. [%s]\r\n\a", listedCount,
                m.task);
        msgout(m.text);
        return;
    }
    debugMode = mode;
}

int debug_mode() { return debug(); }
void set_unknown_ptr_protection(int on) { protectUnknownPtr = on; }
int unknown_ptr_protection() { return protectUnknownPtr; }
void set_error_msg_force(int on) { forceErrorMsg = on; }
int error_msg_force() { return forceErrorMsg; }

Info::Info(int entries, int broken, int effective, int totalUsing, int listIsBroken)
    : entryCount(entries), brokenCount(broken), effectiveSize(effective),
      totalUsingSize(totalUsing), listBroken(listIsBroken)
{
}

void Info::dump() const
{
    // Keeps the lines together on the console; the figures themselves were taken when the Info was
    // built.
    Semaphore guard;
    puts("ndc::Info");
    printf("\tNumber of entry = %d\n", entryCount);
    printf("\tNumber of broken memory = %d\n", brokenCount);
    printf("\tEffective allocate size = %d bytes\n", effectiveSize);
    printf("\tTotal (include NDC module using) size = %d bytes\n", totalUsingSize);
    if (listBroken)
        puts("*** Some (or many) entries are discarded for list broken ***");
}

Info information()
{
    Semaphore guard;
    int entries = 0;
    int broken = 0;
    int listIsBroken = 0;
    uint32_t current = pTagTop;
    for (;;) {
        // The end marker is reached with entries equal to listedCount, so only a larger count
        // shows a damaged list.
        if (is_address_error(current) || static_cast<uint32_t>(entries) > listedCount) {
            listIsBroken = 1;
            break;
        }
        const uint32_t next = get32(tag_bytes(current) + kNext);
        if (next == 0)
            break;
        ++entries;
        if (is_broken(current))
            ++broken;
        current = next;
    }
    // The sizes come from the running totals, not from the walk, so they still cover all listed
    // blocks when a damaged link cuts the counts short.
    return Info(entries, broken, static_cast<int>(totalSize), static_cast<int>(usingSize),
                listIsBroken);
}

bool is_entried(const void *data)
{
    Semaphore guard;
    TagPair pair{};
    // A damaged list also answers false if the walk fails before reaching the block, so false does
    // not prove that the block is unlisted.
    return find_tag(data, pair) == 0;
}

bool free_manual(void *data)
{
    Semaphore guard;
    TagPair pair{};
    if (find_tag(data, pair) != 0)
        return false;
    // This report is dropped without send, so a broken guard found here is printed but raises no
    // alarm.
    AlarmReport unsent;
    // Passing the tag's own type rules out a mismatch warning. The null caller prints as 0H in a
    // broken-guard message.
    memory_dealloc(data, get32(tag_bytes(pair.tag) + kType), nullptr, unsent);
    return true;
}

void entry_list(int from, int to) { dump_list(from, to, false); }

// The upper limit is never reached in practice; the end marker or the listedCount test stops the
// walk.
void broken_list() { dump_list(0, 0x7FFFFFFF, true); }

void pointer_list()
{
    Semaphore guard;
    printf("Start = %XH", pTagTop);
    uint32_t current = pTagTop;
    for (uint32_t printed = 0;; ++printed) {
        // Starts a new line before entries 0, 5, 10 and so on, giving five addresses to a line.
        if (printed % 5 == 0)
            printf("\n");
        printf("%XH -> ", current);
        if (is_address_error(current) || printed > listedCount) {
            printf("Invalid pointer");
            break;
        }
        current = get32(tag_bytes(current) + kNext);
        if (current == 0)
            break;
    }
    // An intact list ends with 0H, the link read from the end marker; a damaged one ends with the
    // address at which the walk gave up.
    printf("\nEnd = %XH\n", current);
}

void AlarmReport::send() const
{
    // A null caller means that no such fault was noted, so a release without faults sends nothing.
    if (unknownPtrCaller != nullptr)
        mail(942, unknownPtrCaller);
    if (memoryBrokenCaller != nullptr)
        mail(943, memoryBrokenCaller);
}

// Weak so that a test can watch the alarms.
__attribute__((weak)) void AlarmReport::mail(unsigned, const void *) const {}

void *alloc(size_t size, Type type, const void *caller)
{
    // Masks interrupts in both modes, so the allocator and the list are not entered by another
    // task halfway through a change.
    Semaphore guard;
    return debugMode ? memory_alloc(size, type, caller) : malloc(size);
}

void dealloc(void *data, Type type, const void *caller)
{
    if (!debugMode) {
        Semaphore guard;
        free(data);
        return;
    }
    // The report lives outside the inner block: the guard ends with that block, and send then runs
    // at the caller's interrupt level.
    AlarmReport report;
    {
        Semaphore guard;
        memory_dealloc(data, type, caller, report);
    }
    report.send();
}

uint32_t tag_null_address() { return kTagNull; }

}  // namespace ndc

// ---- the operators ----------------------------------------------------------------------
// They answer null when no memory is left and never throw (the system is built with
// -fcheck-new, so a new-expression tests the answer before constructing).

#define NDC_CALLER __builtin_return_address(0)

// The return address is taken in the entry function itself, so it points into the code that asked
// for memory; taken inside ndc::alloc it would point here. The same holds for the operators below.
extern "C" void *ndc_malloc(size_t size) { return ndc::alloc(size, ndc::TYPE_MALLOC, NDC_CALLER); }
extern "C" void ndc_free(void *data) { ndc::dealloc(data, ndc::TYPE_MALLOC, NDC_CALLER); }

void *operator new(size_t size) { return ndc::alloc(size, ndc::TYPE_NEW, NDC_CALLER); }
void *operator new[](size_t size) { return ndc::alloc(size, ndc::TYPE_NEW_ARRAY, NDC_CALLER); }
// Plain new already answers null on failure, so the nothrow form takes the same path and its
// blocks carry the same type.
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return ndc::alloc(size, ndc::TYPE_NEW, NDC_CALLER);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return ndc::alloc(size, ndc::TYPE_NEW_ARRAY, NDC_CALLER);
}
void operator delete(void *data) noexcept { ndc::dealloc(data, ndc::TYPE_NEW, NDC_CALLER); }
void operator delete[](void *data) noexcept
{
    ndc::dealloc(data, ndc::TYPE_NEW_ARRAY, NDC_CALLER);
}
// The compiler's size is ignored; in debug mode the size comes from the tag, which is what the
// totals were raised by.
void operator delete(void *data, size_t) noexcept
{
    ndc::dealloc(data, ndc::TYPE_NEW, NDC_CALLER);
}
void operator delete[](void *data, size_t) noexcept
{
    ndc::dealloc(data, ndc::TYPE_NEW_ARRAY, NDC_CALLER);
}
// A new-expression calls this form itself when a constructor throws after nothrow new, so it must
// release with the same type as that new.
void operator delete(void *data, const std::nothrow_t &) noexcept
{
    ndc::dealloc(data, ndc::TYPE_NEW, NDC_CALLER);
}
void operator delete[](void *data, const std::nothrow_t &) noexcept
{
    ndc::dealloc(data, ndc::TYPE_NEW_ARRAY, NDC_CALLER);
}
