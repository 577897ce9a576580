// The debug heap: the system's allocation operators and ndc_malloc/ndc_free all pass through
// it. Plain mode (the default) is malloc/free under an interrupt guard; debug mode puts a
// 32-byte tag in front of every block and an 8-byte guard behind it, keeps the blocks in a
// list and checks every release against it.
//
// Tags live in card RAM with the card's layout (big-endian fields; the pointer fields are
// 32-bit card addresses), so the heap answers and prints card addresses.
#ifndef TARN_RUNTIME_CLIBNDC_H
#define TARN_RUNTIME_CLIBNDC_H

#include <stddef.h>
#include <stdint.h>

extern "C" void *ndc_malloc(size_t size);
extern "C" void ndc_free(void *data);

// The debug-mode switch.
int debug();

namespace ndc {

// The kind of an allocation.
enum Type : unsigned int { TYPE_MALLOC = 1, TYPE_NEW = 2, TYPE_NEW_ARRAY = 3 };

struct Info {
    int entryCount;      // listed blocks
    int brokenCount;     // listed blocks whose guard is overwritten
    int effectiveSize;   // sum of the requested sizes
    int totalUsingSize;  // the same with the heap's 40 bytes per block
    int listBroken;      // 1 when the walk met a damaged link
    Info(int entries, int broken, int effective, int totalUsing, int listIsBroken);
    void dump() const;
};

// Changing the mode while tagged blocks are listed is refused (a tagged block released in
// plain mode would reach the platform's free at its data address).
void set_debug_mode(int mode);
int debug_mode();
void set_unknown_ptr_protection(int on);
int unknown_ptr_protection();
void set_error_msg_force(int on);
int error_msg_force();

Info information();
bool is_entried(const void *data);
bool free_manual(void *data);
void entry_list(int from, int to);
void broken_list();
void pointer_list();

// Faults found by one release, sent to the alarm hook after the guard is released:
// 942 for an unknown pointer, 943 for an overwritten guard or a damaged list.
class AlarmReport {
public:
    AlarmReport() : unknownPtrCaller(nullptr), memoryBrokenCaller(nullptr) {}
    void err_unknown_ptr(const void *caller) { unknownPtrCaller = caller; }
    void err_memory_broken(const void *caller) { memoryBrokenCaller = caller; }
    void send() const;
    // The alarm hook; empty in this system.
    void mail(unsigned code, const void *caller) const;

private:
    const void *unknownPtrCaller;
    const void *memoryBrokenCaller;
};

// The allocation and release steps behind the operators, with the caller they report.
void *alloc(size_t size, Type type, const void *caller);
void dealloc(void *data, Type type, const void *caller);

// The card address that stands for the end of the list (tagNull lies outside card RAM).
uint32_t tag_null_address();

}  // namespace ndc

#endif
